// The vowel filter: formant peaks where the vowel table and the morph put them, in Hz at every
// rate, the band-pass sum and the divided low- and high-pass sums, indexes outside the tables,
// and a tail that lets the slowest ring fall away.

#include "EffectTestKit.h"

#include "effects/filters/VowelFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qel::vowel_filter_tests
{

using namespace effect_test;

struct VowelSetting
{
    int filterA = 0;
    int filterB = 1;
    float morph = 0.0f;
    float formant = 0.0f;
    int count = 3;
    int mode = 1;
    float q = 10.0f;
};

std::shared_ptr<VowelFilter> MakeVowel(const VowelSetting& s)
{
    const auto& ids = VowelFilter::Ids();
    auto filter = std::make_shared<VowelFilter>();
    filter->SetIntParameter(ids.filterA, s.filterA);
    filter->SetIntParameter(ids.filterB, s.filterB);
    filter->SetFloatParameter(ids.morph, s.morph);
    filter->SetFloatParameter(ids.formant, s.formant);
    filter->SetIntParameter(ids.numFormants, s.count);
    filter->SetIntParameter(ids.mode, s.mode);
    filter->SetFloatParameter(ids.q, s.q);
    return filter;
}

/** The magnitude response of an impulse response, zero-padded to bins of at most 0.25 Hz. */
struct VowelSpectrum
{
    VowelSpectrum(std::vector<float> impulse, double rate)
    {
        impulse.resize(std::max(impulse.size(), static_cast<std::size_t>(4.0 * rate)), 0.0f);
        magnitudes = MagnitudeSpectrum(impulse);
        binHz = rate / (2.0 * static_cast<double>(magnitudes.size() - 1));
    }

    /** The frequency of the largest magnitude within 15 % of the guess. */
    [[nodiscard]] double PeakNear(double guess) const
    {
        const auto first = static_cast<std::size_t>(guess * 0.85 / binHz);
        std::size_t best = first;
        for (std::size_t k = first; k <= static_cast<std::size_t>(guess * 1.15 / binHz); ++k)
            if (magnitudes[k] > magnitudes[best])
                best = k;
        return static_cast<double>(best) * binHz;
    }

    std::vector<double> magnitudes;
    double binHz = 1.0;
};

TEST(VowelFilter, FormantPeaksSitWhereTheVowelsPutThem)
{
    struct Case
    {
        const char* what;
        VowelSetting setting;
        std::vector<double> peaks;
    };
    const Case cases[] = {
        { "a fresh element: vowel A", {}, { 700.0, 1100.0, 2450.0 } },
        { "Morph 1 reaches the state's vowel B, E", { .morph = 1.0f }, { 500.0, 1350.0, 1700.0 } },
        { "Morph 0.5 between A and I", { .filterB = 2, .morph = 0.5f, .count = 2 }, { 475.0, 1400.0 } },
        { "Formant 1 doubles", { .formant = 1.0f, .count = 2 }, { 1400.0, 2200.0 } },
        { "Formant -1 halves", { .formant = -1.0f, .count = 2 }, { 350.0, 550.0 } },
        { "four formants of /iy/ at Q 20",
          { .filterA = 10, .count = 4, .q = 20.0f },
          { 270.0, 2290.0, 3010.0, 3500.0 } },
    };
    for (const auto& c : cases)
        for (const float rate : kRates)
        {
            SCOPED_TRACE(testing::Message() << c.what << " at " << RateName(rate));
            EffectRig rig(MakeVowel(c.setting), rate, 1);
            const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate / 8));
            const VowelSpectrum spectrum(impulse, rate);
            for (const double expected : c.peaks)
                EXPECT_NEAR(spectrum.PeakNear(expected), expected, expected * 0.015);
        }
}

// One band-pass formant alone peaks at 0 dB exactly at its frequency.
TEST(VowelFilter, SingleBandPassFormantPeaksAtUnityGain)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        EffectRig rig(MakeVowel({ .filterB = 2, .morph = 0.5f, .count = 1 }), rate, 1);
        const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate / 8));
        EXPECT_NEAR(MagnitudeDb(impulse, 475.0, rate), 0.0, 0.05);
        EXPECT_NEAR(VowelSpectrum(impulse, rate).PeakNear(475.0), 475.0, 0.5);
        EXPECT_LT(MagnitudeDb(impulse, 47.5, rate), -25.0);
    }
}

TEST(VowelFilter, PeaksStayInHzAfterAPrepareAtAnotherRate)
{
    auto filter = MakeVowel({});
    std::vector<double> first;
    for (const float rate : { 44100.0f, 96000.0f, 32000.0f })
    {
        SCOPED_TRACE(RateName(rate));
        EffectRig rig(filter, rate, 1);
        const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate / 8));
        const VowelSpectrum spectrum(impulse, rate);
        std::vector<double> peaks;
        for (const double guess : { 700.0, 1100.0, 2450.0 })
            peaks.push_back(spectrum.PeakNear(guess));
        if (first.empty())
            first = peaks;
        for (std::size_t i = 0; i < peaks.size(); ++i)
            EXPECT_NEAR(peaks[i], first[i], first[i] * 0.002);
    }
}

// Band-pass formants add up; low- and high-pass ones are averaged, so their pass band is at unity.
TEST(VowelFilter, BandPassSumsAndTheOtherModesAverage)
{
    struct Case
    {
        int mode, count;
        double frequencyOverRate, db, tolerance;
    };
    const Case cases[] = {
        { 1, 2, 0.0, -300.0, 0.0 },       // band-pass: nothing at DC
        { 0, 3, 0.0, 0.0, 0.01 },         // low-pass: three unity DC gains over three
        { 0, 1, 0.0, 0.0, 0.01 },
        { 7, 4, 0.0, 0.0, 0.01 },         // an unknown mode is low-pass
        { 2, 3, 0.45, 0.0, 0.1 },         // high-pass: unity near Nyquist
        { 2, 4, 0.0, -300.0, 0.0 },
    };
    for (const auto& c : cases)
        for (const float rate : kRates)
        {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " count " << c.count << " " << RateName(rate));
            EffectRig rig(MakeVowel({ .count = c.count, .mode = c.mode }), rate, 1);
            const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate));
            const double db = MagnitudeDb(impulse, c.frequencyOverRate * rate, rate);
            if (c.db < -200.0)
                EXPECT_LT(db, -60.0);
            else
                EXPECT_NEAR(db, c.db, c.tolerance);
        }
}

// The vowel indexes and the formant count index the tables: values outside them (a legacy
// import, a script) are held at the nearest row and count; a count of 0 divided by zero.
TEST(VowelFilter, IndexesOutsideTheTablesAreHeldInside)
{
    struct Case
    {
        VowelSetting outside, inside;
    };
    const Case cases[] = {
        { { .filterA = 11, .filterB = 99 }, { .filterA = 10, .filterB = 10 } },
        { { .filterA = -3, .filterB = -1, .morph = 0.5f }, { .filterA = 0, .filterB = 0, .morph = 0.5f } },
        { { .count = 0, .mode = 0 }, { .count = 1, .mode = 0 } },
        { { .count = -2, .mode = 2 }, { .count = 1, .mode = 2 } },
        { { .count = 9 }, { .count = 4 } },
    };
    const auto noise = WhiteNoise(4096, 21);
    for (const auto& c : cases)
    {
        EffectRig outside(MakeVowel(c.outside), 48000.0f, 1);
        EffectRig inside(MakeVowel(c.inside), 48000.0f, 1);
        const auto out = outside.RenderMono(noise);
        ASSERT_TRUE(AllFinite(out));
        EXPECT_EQ(out, inside.RenderMono(noise));
    }
}

// The slowest ring (I's 250 Hz halved, at Q 20: 0.7 s) falls 120 dB within the one-second tail.
TEST(VowelFilter, TheTailOutlastsTheSlowestRing)
{
    auto filter = MakeVowel({ .filterA = 2, .filterB = 2, .formant = -1.0f, .count = 4, .q = 20.0f });
    EffectRig rig(filter, 48000.0f, 1);
    const std::uint32_t tail = filter->GetTailSamples();
    EXPECT_EQ(tail, 48000u);
    const auto ring = rig.RenderImpulseThroughTail(tail);
    EXPECT_GT(ring.atQuarter, 1.0e-4f * ring.start) << "still ringing a quarter into the tail";
    EXPECT_LT(ring.atEnd, 1.0e-6f * ring.start);
    rig.RenderSilence(1024);
    EXPECT_TRUE(filter->IsIdle());
}

} // namespace qel::vowel_filter_tests
