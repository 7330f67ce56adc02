// The phasor filter: the delay of its all-pass chain in both tunings, the dry path at "Depth" 0,
// the channel spread and key tracking, the tail of the feedback ring and its own "Freq" texts.

#include "EffectTestKit.h"

#include "effects/filters/FilterParameters.h"
#include "effects/filters/PhasorFilter.h"
#include "engine/parameters/FrequencyValueText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qel::phasor_filter_tests
{

using namespace effect_test;

struct Settings
{
    float freq = 1000.0f;
    float feedback = 0.0f;
    float depth = 1.0f;
    float spread = 0.0f;
    int order = 3;
    int mode = 0;
    float keyTracking = 0.0f;
};

std::shared_ptr<PhasorFilter> MakePhasor(const Settings& s)
{
    const auto& ids = PhasorFilter::Ids();
    auto filter = std::make_shared<PhasorFilter>();
    filter->SetFloatParameter(ids.freq, s.freq);
    filter->SetFloatParameter(ids.feedback, s.feedback);
    filter->SetFloatParameter(ids.depth, s.depth);
    filter->SetFloatParameter(ids.spread, s.spread);
    filter->SetIntParameter(ids.order, s.order);
    filter->SetIntParameter(ids.cutoffMode, s.mode);
    filter->SetFloatParameter(RegisterFilterParameters().keyTracking, s.keyTracking);
    return filter;
}

// At "Depth" 1 the output is (dry + chain) / sqrt(2): its phase is exactly half the chain's, so
// the chain's delay is twice the output's group delay, taken here between 1 and 2 Hz.
double ChainDelayFrames(std::span<const float> impulse, double rate)
{
    const double dPhase = PhaseAt(impulse, 2.0, rate) - PhaseAt(impulse, 1.0, rate);
    return -2.0 * dPhase / (2.0 * std::numbers::pi * 1.0 / rate);
}

TEST(PhasorFilter, ChainDelaysLowFrequenciesByItsTuning)
{
    struct Case
    {
        float freq;
        int order, mode;
        double tuningAt32k; // the tuning in Hz at 32 kHz, where 20 kHz is held below half the rate
    };
    const Case cases[] = {
        { 1000.0f, 1, 0, 1000.0 }, { 1000.0f, 3, 0, 1000.0 },  { 1000.0f, 12, 0, 1000.0 },
        { 500.0f, 3, 1, 500.0 },   { 2000.0f, 12, 1, 2000.0 }, { 20000.0f, 1, 1, 0.49 * 32000.0 },
    };
    for (const float rate : kRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " freq " << c.freq << " order " << c.order
                                            << " mode " << c.mode);
            EffectRig rig(MakePhasor({ .freq = c.freq, .order = c.order, .mode = c.mode }), rate);
            const auto impulse = ImpulseResponse(rig, 16384);
            const double t = rate == 32000.0f ? c.tuningAt32k : c.freq;
            // "Default": two periods in all; "Symmetric": a period over pi in every stage.
            const double expected = c.mode == 0 ? 2.0 * rate / t : 2.0 * c.order * rate / (std::numbers::pi * t);
            EXPECT_NEAR(ChainDelayFrames(impulse, rate), expected, 0.01 * expected);
            EXPECT_NEAR(MagnitudeDb(impulse, 1.0, rate), 20.0 * std::log10(std::sqrt(2.0)), 0.01);
        }
}

TEST(PhasorFilter, DepthZeroPassesTheInputExactly)
{
    const auto noise = WhiteNoise(4096, 3);
    for (const float rate : kRates)
    {
        EffectRig rig(MakePhasor({ .feedback = 0.95f, .depth = 0.0f, .order = 12 }), rate);
        const auto out = rig.RenderAll(noise);
        for (const auto& channel : out)
            ASSERT_EQ(channel, noise) << RateName(rate);
    }
}

TEST(PhasorFilter, SpreadAndKeyTrackingRetuneTheChannels)
{
    struct Case
    {
        float spread, keyTracking;
        int note;
        double left, right; // tunings as multiples of "Freq"
    };
    const double half = std::exp2(0.5);
    const Case cases[] = {
        { 12.0f, 0.0f, 60, 1.0, half },         { -12.0f, 0.0f, 60, 1.0, 1.0 / half },
        { 0.0f, 1.0f, 72, 2.0, 2.0 },           { 0.0f, 1.0f, 48, 0.5, 0.5 },
        { 12.0f, 1.0f, 72, 2.0, 2.0 * half },
    };
    constexpr float rate = 48000.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "spread " << c.spread << " note " << c.note);
        EffectRig rig(MakePhasor({ .freq = 500.0f, .spread = c.spread, .keyTracking = c.keyTracking }), rate);
        rig.StartSharedNote(c.note);
        std::vector<float> impulse(16384, 0.0f);
        impulse[0] = 1.0f;
        const auto out = rig.RenderAll(impulse);
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            const double expected = 2.0 * rate / (500.0 * (ch == 0 ? c.left : c.right));
            EXPECT_NEAR(ChainDelayFrames(out[ch], rate), expected, 0.01 * expected) << "channel " << ch;
        }
    }
}

// The feedback ring of a long chain outlasts 100 ms by far; the tail lets it fall 120 dB at every
// feedback, and then the filter idles.
TEST(PhasorFilter, TailFollowsTheFeedbackRing)
{
    struct Case
    {
        float freq, feedback;
    };
    const Case cases[] = { { 100.0f, 0.89f }, { 100.0f, -0.89f }, { 1000.0f, 0.95f }, { 2000.0f, 0.99f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "freq " << c.freq << " feedback " << c.feedback);
        auto filter = MakePhasor({ .freq = c.freq, .feedback = c.feedback });
        EffectRig rig(filter, 48000.0f);
        const std::uint32_t tail = filter->GetTailSamples();
        ASSERT_LE(tail, 480000u) << "a tail that ends";
        ASSERT_GT(tail, 4800u);
        ChannelSignals io(2, std::vector<float>(1 + tail, 0.0f));
        io[0][0] = io[1][0] = 1.0f;
        rig.Render(io);
        const std::span<const float> response(io[0]);
        EXPECT_GT(Peak(response.subspan(4800, 512)), 1.0e-3f) << "still ringing after 100 ms";
        EXPECT_LT(Peak(response.last(512)), 2.0e-6f);
        rig.RenderSilence(1024);
        EXPECT_TRUE(filter->IsIdle());
    }
}

TEST(PhasorFilter, FreqTexts)
{
    struct Case
    {
        const char* text;
        bool ok;
        float value;
    };
    const Case cases[] = {
        { "1.5kHz", true, 1500.0f },   { "440Hz", true, 440.0f },      { "440", true, 440.0f },
        { "A3", true, 440.0f },        { "C3", true, 261.6256f },      { "1.50 kHz (F#5)", true, 1500.0f },
        { "1.5khz", false, 0.0f },     { "2k", false, 0.0f },          { "loud", false, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        float value = 0.0f;
        ASSERT_EQ(PhasorFilter::FreqTextToValue(nullptr, String(c.text), value), c.ok);
        if (c.ok)
        {
            EXPECT_NEAR(value, c.value, 1.0e-3f);
        }
    }
    for (const float f : { 20.0f, 440.0f, 999.9f, 1500.0f, 13500.0f })
    {
        float value = 0.0f;
        ASSERT_TRUE(PhasorFilter::FreqTextToValue(nullptr, FrequencyValueToText(nullptr, f), value)) << f;
        EXPECT_NEAR(value, f, 0.006f * f);
    }
}

} // namespace qel::phasor_filter_tests
