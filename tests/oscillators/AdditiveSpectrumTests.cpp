// The Additive spectrum model: the partial list below Nyquist, each gain stage from its edge
// values, quantised dissonance rounded half to even, the unison frequencies and the filter shapes.

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "engine/oscillators/synth/AdditiveSpectrum.h"

namespace
{

using qel::AdditiveSpectrum;

constexpr float kRate = 48000.0f;

/** A spectrum at 48 kHz with its defaults, fundamental f0 (cycles per sample). */
std::unique_ptr<AdditiveSpectrum> MakeSpectrum(float f0 = 440.0f / kRate)
{
    auto s = std::make_unique<AdditiveSpectrum>();
    s->sampleRate = kRate;
    s->fundamental = f0;
    return s;
}

float Butterworth(float f, float fc, float order)
{
    return 1.0f / std::sqrt(1.0f + std::pow(f / fc, 2.0f * order));
}

TEST(AdditiveSpectrum, DefaultsGiveTheHarmonicsBelowNyquistAtOneOverKTimesTheLowPass)
{
    auto s = MakeSpectrum();
    s->Update();
    ASSERT_EQ(s->partialCount, 54); // harmonic 55 would lie at 24,200 Hz
    for (int k = 0; k < 54; ++k)
    {
        const float f = static_cast<float>(k + 1) * 440.0f / kRate;
        EXPECT_NEAR(s->base[k], f, 1e-7f) << k;
        const float expected = Butterworth(f, 20000.0f / kRate, 4.0f) / static_cast<float>(k + 1);
        EXPECT_NEAR(s->amplitude[k], expected, 1e-6f * (1.0f + expected)) << k;
    }
}

TEST(AdditiveSpectrum, EachStageFollowsItsEdgeValues)
{
    struct Case
    {
        const char* what;
        std::function<void(AdditiveSpectrum&)> set;
        std::function<float(const AdditiveSpectrum&, int)> stage;
        std::function<float(int)> expected; // over partial index k
    };
    const auto slopeOf = [](const AdditiveSpectrum& s, int k) { return s.slopeGain[k]; };
    const auto evenOddOf = [](const AdditiveSpectrum& s, int k) { return s.evenOddGain[k]; };
    const auto combOf = [](const AdditiveSpectrum& s, int k) { return s.combGain[k]; };
    const auto filterOf = [](const AdditiveSpectrum& s, int k) { return s.filterGain[k]; };
    const auto amplitudeOf = [](const AdditiveSpectrum& s, int k) { return s.amplitude[k]; };
    const float invSqrt2 = 1.0f / std::sqrt(2.0f);
    const Case cases[] = {
        {"Slope 1 is flat", [](AdditiveSpectrum& s) { s.slope = 1.0f; }, slopeOf, [](int) { return 1.0f; }},
        {"Slope -1 falls with the square", [](AdditiveSpectrum& s) { s.slope = -1.0f; }, slopeOf,
         [](int k) { return 1.0f / static_cast<float>((k + 1) * (k + 1)); }},
        {"EvenOdd +1 keeps the odd harmonics", [](AdditiveSpectrum& s) { s.evenOdd = 1.0f; }, evenOddOf,
         [](int k) { return k % 2 == 0 ? 1.0f : 0.0f; }},
        {"EvenOdd -1 keeps the even harmonics", [](AdditiveSpectrum& s) { s.evenOdd = -1.0f; }, evenOddOf,
         [](int k) { return k % 2 == 0 ? 0.0f : 1.0f; }},
        {"CombDepth 0 is flat", [](AdditiveSpectrum& s) { s.combFreq = 0.3f; }, combOf, [](int) { return 1.0f; }},
        {"CombFreq 0 with depth -0.5 halves", [](AdditiveSpectrum& s) { s.combDepth = -0.5f; }, combOf,
         [](int) { return 0.5f; }},
        {"CombDepth 1 is the cosine comb",
         [](AdditiveSpectrum& s)
         {
             s.combDepth = 1.0f;
             s.combFreq = 0.3f;
         },
         combOf, [](int k) { return std::abs(std::cos(static_cast<float>(k + 1) * 0.3f * 1.5707964f)); }},
        {"FilterOrder 0 gives the Butterworth shapes 1/sqrt 2", [](AdditiveSpectrum& s) { s.filterOrder = 0.0f; },
         filterOf, [invSqrt2](int) { return invSqrt2; }},
        {"FilterOrder 0 high-pass", [](AdditiveSpectrum& s) { s.filterOrder = 0.0f; s.filterType = 2; },
         filterOf, [invSqrt2](int) { return invSqrt2; }},
        {"FilterType 6 silences", [](AdditiveSpectrum& s) { s.filterType = 6; }, amplitudeOf,
         [](int) { return 0.0f; }},
        {"FilterType -1 keeps only a held bass",
         [](AdditiveSpectrum& s)
         {
             s.filterType = -1;
             s.safeBass = true;
         },
         amplitudeOf, [](int k) { return k == 0 ? 1.0f : 0.0f; }},
    };
    for (const Case& c : cases)
    {
        auto s = MakeSpectrum();
        c.set(*s);
        s->Update();
        ASSERT_GT(s->partialCount, 10) << c.what;
        for (int k = 0; k < s->partialCount; ++k)
            EXPECT_NEAR(c.stage(*s, k), c.expected(k), 1e-5f) << c.what << ", partial " << k;
    }
}

TEST(AdditiveSpectrum, HarmonicShiftMovesTheUnitWeightsOverTheWholeTable)
{
    for (const float shift : {0.0f, 12.0f})
    {
        auto s = MakeSpectrum();
        s->harmShift = shift;
        s->Update();
        for (int i = 0; i < AdditiveSpectrum::maxPartials; ++i)
        {
            // Unshifted, harmonic 256 has no upper neighbour; an octave up, the even harmonics
            // land on the odd entries 1 to 253.
            const float expected = shift == 0.0f ? (i < 255 ? 1.0f : 0.0f) : (i % 2 == 1 && i <= 253 ? 1.0f : 0.0f);
            EXPECT_NEAR(s->shiftGain[i], expected, 1e-5f) << "shift " << shift << ", entry " << i;
        }
    }
}

TEST(AdditiveSpectrum, QuantisedDissonanceTakesTheNearerQuarterOrSixthRoundingHalfToEven)
{
    struct Case
    {
        float dissonance;
        float expected;
    };
    const Case cases[] = {{0.1f, 1.0f / 6.0f}, {0.125f, 1.0f / 6.0f}, {0.5f, 0.5f}, {0.375f, 0.3333333f},
                          {1.0f, 1.0f},       {2.1f, 2.1666667f}};
    for (const Case& c : cases)
    {
        auto s = MakeSpectrum(0.001f);
        s->dissonance = c.dissonance;
        s->quantizeDissonance = true;
        EXPECT_NEAR(s->EffectiveDissonance(), c.expected, 1e-6f) << c.dissonance;
        s->Update();
        EXPECT_NEAR(s->base[3], 0.001f * (1.0f + 3.0f * c.expected), 1e-8f) << c.dissonance;
        EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    }
}

TEST(AdditiveSpectrum, PartialListEdges)
{
    struct Case
    {
        const char* what;
        std::function<void(AdditiveSpectrum&)> set;
        int count;
        std::function<float(int)> frequency; // of partial k, over f0 = 0.001
    };
    const Case cases[] = {
        {"harmonic series up to MaxHarmonics", [](AdditiveSpectrum& s) { s.maxHarmonics = 100; }, 100,
         [](int k) { return 0.001f * static_cast<float>(k + 1); }},
        {"MaxHarmonics above 256 counts as 256", [](AdditiveSpectrum& s) { s.maxHarmonics = 100000; }, 256,
         [](int k) { return 0.001f * static_cast<float>(k + 1); }},
        {"MaxHarmonics 0 or less gives none", [](AdditiveSpectrum& s) { s.maxHarmonics = -3; }, 0, nullptr},
        {"Dissonance 0 stacks every partial on the fundamental", [](AdditiveSpectrum& s) { s.dissonance = 0.0f; },
         256, [](int) { return 0.001f; }},
        {"Stretch 1 raises partial 10 by sqrt 1.1", [](AdditiveSpectrum& s) { s.stretch = 1.0f; }, 124,
         [](int k) { return 0.001f * static_cast<float>(k + 1) * std::sqrt(1.0f + 0.001f * static_cast<float>(k * k)); }},
        {"FreqShift adds hertz", [](AdditiveSpectrum& s) { s.freqShift = 48.0f; }, 256,
         [](int k) { return 0.001f * static_cast<float>(k + 2); }},
        {"a fundamental at Nyquist gives none", [](AdditiveSpectrum& s) { s.fundamental = 0.5f; }, 0, nullptr},
        {"no sample rate yet gives none",
         [](AdditiveSpectrum& s)
         {
             s.sampleRate = 0.0f;
             s.fundamental = 440.0f / s.sampleRate;
         },
         0, nullptr},
    };
    for (const Case& c : cases)
    {
        auto s = MakeSpectrum(0.001f);
        c.set(*s);
        s->Update();
        EXPECT_EQ(s->partialCount, c.count) << c.what;
        for (int k = 0; k < s->partialCount && c.frequency; ++k)
            EXPECT_NEAR(s->base[k], c.frequency(k), 2e-6f * c.frequency(k)) << c.what << ", partial " << k;
    }
    auto s = MakeSpectrum(0.001f);
    s->stretch = 1.0f;
    s->Update();
    EXPECT_NEAR(s->base[10] / (11.0f * s->base[0]), std::sqrt(1.1f), 1e-5f);
}

TEST(AdditiveSpectrum, ALowerCountKeepsTheArraysAndAHigherOneRecomputesEveryStage)
{
    auto s = MakeSpectrum(0.0101f); // 49 partials
    s->Update();
    ASSERT_EQ(s->partialCount, 49);
    const float kept = s->amplitude[40];

    s->fundamental = 0.0202f; // 24 partials
    s->MarkFrequencies();
    s->Update();
    ASSERT_EQ(s->partialCount, 24);
    EXPECT_EQ(s->amplitude[40], kept);

    // Slope was changed while only 24 partials lived; the new ones must carry it too.
    s->slope = 1.0f;
    s->Mark(AdditiveSpectrum::slopeGains);
    s->Mark(AdditiveSpectrum::amplitudes);
    s->Update();
    s->fundamental = 0.0101f;
    s->MarkFrequencies();
    s->Update();
    ASSERT_EQ(s->partialCount, 49);
    EXPECT_FLOAT_EQ(s->slopeGain[40], 1.0f);
}

TEST(AdditiveSpectrum, UnisonCopiesSpreadByDetuneAndBeating)
{
    struct Case
    {
        int copies;
        float offsets[3]; // in cents-factor units m and beating units
    };
    const Case cases[] = {{1, {0, 0, 0}}, {2, {-1, 1, 0}}, {3, {-1, 0, 1}}};
    const float lambda = 0.00057762265f;
    for (const Case& c : cases)
    {
        auto s = MakeSpectrum();
        s->copies = c.copies;
        s->detune = 10.0f;
        s->beating = 4.8f;
        const float f = 0.01f;
        for (int j = 0; j < c.copies; ++j)
        {
            const float m = c.offsets[j];
            const float beat = c.copies == 2 ? 0.5f * m * 4.8f / kRate : m * 4.8f / kRate;
            const float expected = c.copies == 1 ? f : f + f * (10.0f * m * lambda) + beat;
            EXPECT_NEAR(s->VoiceFrequency(j, f), expected, 1e-9f) << c.copies << " copies, copy " << j;
        }
    }
}

TEST(AdditiveSpectrum, ResonantShapesMatchTheTwoPoleResponsesAtOrderTwo)
{
    const float q = 4.0f;
    for (const float x : {0.25f, 0.9f, 1.0f, 1.7f, 4.0f})
    {
        const float fc = 0.01f;
        const float d = (1.0f - x * x) * (1.0f - x * x) + x * x / (q * q);
        EXPECT_NEAR(AdditiveSpectrum::FilterGain(3, x * fc, fc, q, 2.0f), 1.0f / std::sqrt(d), 1e-4f) << x;
        EXPECT_NEAR(AdditiveSpectrum::FilterGain(4, x * fc, fc, q, 2.0f), x / std::sqrt(d), 1e-4f) << x;
        EXPECT_NEAR(AdditiveSpectrum::FilterGain(5, x * fc, fc, q, 2.0f), x * x / std::sqrt(d), 1e-4f) << x;
    }
}

} // namespace
