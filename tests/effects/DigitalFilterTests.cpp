// The digital filter effect: magnitudes per order and rate, shelves and peak, spread and key
// tracking, the immediate first block and the glide, and a new rate taking effect at once.

#include "EffectTestKit.h"

#include "effects/filters/DigitalFilter.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel::digital_filter_tests
{

using namespace effect_test;

struct Settings
{
    int type = 0;
    int slope = 1;
    float freq = 1000.0f;
    float q = 0.70710677f;
    float gain = 0.0f;
    float spread = 0.0f;
    float keyTracking = 0.0f;
};

std::shared_ptr<DigitalFilter> MakeDigital(const Settings& s)
{
    const auto& ids = DigitalFilter::Ids();
    auto filter = std::make_shared<DigitalFilter>();
    filter->SetIntParameter(ids.type, s.type);
    filter->SetIntParameter(ids.slope, s.slope);
    filter->SetFloatParameter(ids.freq, s.freq);
    filter->SetFloatParameter(ids.q, s.q);
    filter->SetFloatParameter(ids.gain, s.gain);
    filter->SetFloatParameter(ids.spread, s.spread);
    filter->SetFloatParameter(ids.keyTracking, s.keyTracking);
    return filter;
}

TEST(DigitalFilter, OrdersAtTheCutoffAndAnOctaveOn)
{
    const std::pair<int, unsigned> slopes[] = { { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 6 }, { 5, 8 }, { 6, 12 }, { 7, 16 } };
    for (const float rate : kRates)
        for (const auto& [slope, order] : slopes)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " order " << order);
            EffectRig rig(MakeDigital({ .slope = slope, .freq = 1000.0f }), rate);
            const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate / 2));
            EXPECT_NEAR(MagnitudeDb(impulse, 1000.0, rate), -3.01, 0.02);
            // About 6 dB per order an octave on (the bilinear warp adds a little).
            const double octave = MagnitudeDb(impulse, 2000.0, rate);
            EXPECT_LT(octave, -6.02 * order + 0.5);
            EXPECT_GT(octave, -6.02 * order - 3.0);
        }
}

TEST(DigitalFilter, ShelvesAndPeak)
{
    for (const float rate : kRates)
        for (const float gain : { -12.0f, 9.0f })
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " gain " << gain);
            const auto response = [&](int type) {
                EffectRig rig(MakeDigital({ .type = type, .slope = 3, .freq = 1000.0f, .gain = gain }), rate);
                return ImpulseResponse(rig, static_cast<std::size_t>(rate / 2));
            };
            const auto low = response(4);
            EXPECT_NEAR(MagnitudeDb(low, 20.0, rate), gain, 0.1);
            EXPECT_NEAR(MagnitudeDb(low, 1000.0, rate), gain / 2.0f, 0.05);
            const auto high = response(5);
            EXPECT_NEAR(MagnitudeDb(high, 12000.0, rate), gain, 0.1);
            EXPECT_NEAR(MagnitudeDb(high, 1000.0, rate), gain / 2.0f, 0.05);
            const auto peak = response(6);
            EXPECT_NEAR(MagnitudeDb(peak, 1000.0, rate), gain, 0.05);
            EXPECT_NEAR(MagnitudeDb(peak, 20.0, rate), 0.0, 0.1);
        }
}

// Left and right lie spread / 2 semitones either side; a centre channel or a layout without
// sides does not move.
TEST(DigitalFilter, SpreadMovesTheSidesApart)
{
    auto filter = MakeDigital({ .freq = 1000.0f, .spread = 12.0f });
    EffectRig rig(filter, 48000.0f);
    ChannelSignals io(2, std::vector<float>(24000, 0.0f));
    io[0][0] = io[1][0] = 1.0f;
    rig.Render(io);
    EXPECT_NEAR(MagnitudeDb(io[0], 1000.0 / std::sqrt(2.0), 48000.0), -3.01, 0.02) << "left";
    EXPECT_NEAR(MagnitudeDb(io[1], 1000.0 * std::sqrt(2.0), 48000.0), -3.01, 0.02) << "right";

    EffectRig three(MakeDigital({ .freq = 1000.0f, .spread = 12.0f }), 48000.0f, 3);
    ChannelSignals mono(3, std::vector<float>(24000, 0.0f));
    mono[0][0] = mono[1][0] = mono[2][0] = 1.0f;
    three.Render(mono);
    for (const auto& channel : mono)
        EXPECT_NEAR(MagnitudeDb(channel, 1000.0, 48000.0), -3.01, 0.02);
}

TEST(DigitalFilter, KeyTrackingFromTheVoicesNote)
{
    struct Case
    {
        float tracking;
        int note;
        double cutoff;
    };
    const Case cases[] = { { 1.0f, 72, 2000.0 }, { -1.0f, 72, 500.0 }, { 1.0f, 60, 1000.0 }, { 0.0f, 84, 1000.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.tracking << " " << c.note);
        EffectRig rig(MakeDigital({ .freq = 1000.0f, .keyTracking = c.tracking }), 48000.0f);
        rig.StartVoice(c.note);
        const auto impulse = ImpulseResponse(rig, 24000);
        EXPECT_NEAR(MagnitudeDb(impulse, c.cutoff, 48000.0), -3.01, 0.02);
    }
}

// The first block after a voice start loads the design at once; a later change within an octave
// glides, and one beyond it starts from rest and loads at once (the old memories under taps that
// far apart rang thousands of times louder than either design held).
TEST(DigitalFilter, FirstBlockImmediateLaterChangesGlide)
{
    const auto& ids = DigitalFilter::Ids();
    auto filter = MakeDigital({ .freq = 200.0f });
    EffectRig rig(filter, 48000.0f);
    rig.StartVoice(60);
    const auto* state = static_cast<const DigitalFilterState*>(rig.voice.FindElementState(*filter));
    ASSERT_NE(state, nullptr);
    rig.Feed(std::vector<float>(64, 0.0f));
    rig.Feed(std::vector<float>(64, 0.1f));
    EXPECT_FALSE(state->GetChannels()[0].sections[0].IsGliding()) << "loaded at once";

    auto* voiceState = rig.voice.FindElementState(*filter);
    const auto setFreq = [&](float hz) {
        filter->SetFloatParameter(ids.freq, hz);
        filter->GetFloatParameterInfo(ids.freq)->SetValue(*filter, voiceState, hz);
    };
    setFreq(300.0f);
    rig.Feed(std::vector<float>(32, 0.1f));
    EXPECT_TRUE(state->GetChannels()[0].sections[0].IsGliding()) << "a later change glides";
    rig.Feed(std::vector<float>(4800, 0.1f));
    EXPECT_FALSE(state->GetChannels()[0].sections[0].IsGliding()) << "and lands";

    setFreq(4000.0f);
    rig.Feed(std::vector<float>(32, 0.1f));
    EXPECT_FALSE(state->GetChannels()[0].sections[0].IsGliding()) << "beyond an octave, loaded at once";
    EXPECT_NEAR(state->GetChannels()[0].sections[0].GetCoefficients().g,
                state->design.GetSvfSection(0).g, 1e-12);
}

// Preparing at another rate (or width) redesigns at once: the cut-off stays where it is in Hz and
// every channel is filtered.
TEST(DigitalFilter, NewRateAndWidthTakeEffectAtOnce)
{
    auto filter = MakeDigital({ .slope = 5, .freq = 1000.0f });
    {
        EffectRig first(filter, 48000.0f);
        first.Feed(WhiteNoise(2048, 1));
    }
    EffectRig second(filter, 96000.0f, 6);
    ChannelSignals io(6, std::vector<float>(48000, 0.0f));
    for (auto& channel : io)
        channel[0] = 1.0f;
    second.Render(io);
    for (const auto& channel : io)
        EXPECT_NEAR(MagnitudeDb(channel, 1000.0, 96000.0), -3.01, 0.02);
}

TEST(DigitalFilter, ValueTexts)
{
    auto& registry = ParameterRegistry::GetInstance();
    const auto& ids = DigitalFilter::Ids();
    const auto& spread = *registry.FindFloat(ids.spread);
    EXPECT_EQ(spread.ValueToText(nullptr, 0.0f), String("None"));
    EXPECT_EQ(spread.ValueToText(nullptr, 12.0f), String("12.00 Semi"));
    EXPECT_EQ(spread.ValueToText(nullptr, -0.25f), String("-25 Cents"));
    EXPECT_EQ(registry.FindFloat(ids.bandwidth)->ValueToText(nullptr, 1.5f), String("1.50 Oct"));
    EXPECT_EQ(registry.FindInt(ids.slope)->ValueToText(nullptr, 7), String("96 dB"));
    EXPECT_EQ(registry.FindInt(ids.type)->ValueToText(nullptr, 6), String("Peak"));
    EXPECT_EQ(registry.FindFloat(ids.freq)->ValueToText(nullptr, 440.0f), String("440.0 Hz (A3)"));
}

} // namespace qel::digital_filter_tests
