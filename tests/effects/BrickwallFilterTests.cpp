// The brickwall filter: Butterworth magnitudes at each rate and slope, the fresh element, and the
// soft bypass's crossfade.

#include "EffectTestKit.h"

#include "effects/filters/BrickwallFilter.h"
#include "effects/filters/FilterParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qel::brickwall_filter_tests
{

using namespace effect_test;

std::shared_ptr<BrickwallFilter> MakeBrickwall(float freq, int type, int slope)
{
    auto filter = std::make_shared<BrickwallFilter>();
    filter->SetFloatParameter(RegisterFilterParameters().freq, freq);
    filter->SetIntParameter(BrickwallFilter::Ids().type, type);
    filter->SetIntParameter(BrickwallFilter::Ids().slope, slope);
    return filter;
}

/** The pre-warped Butterworth magnitude of order n with cut-off fc at f, in dB. */
double ButterworthDb(unsigned order, bool highpass, double fc, double f, double rate)
{
    const double ratio = std::tan(std::numbers::pi * f / rate) / std::tan(std::numbers::pi * fc / rate);
    const double x = std::pow(highpass ? 1.0 / ratio : ratio, 2.0 * order);
    return -10.0 * std::log10(1.0 + x);
}

TEST(BrickwallFilter, ButterworthMagnitudes)
{
    struct Case
    {
        int slope;
        unsigned order;
        double octaveDb; // about, one octave past the cut-off
    };
    const Case cases[] = { { 0, 4, -24.08 }, { 1, 8, -48.16 }, { 2, 16, -96.33 } };
    for (const float rate : kRates)
        for (const auto& c : cases)
            for (const int type : { 0, 1 })
            {
                SCOPED_TRACE(testing::Message() << RateName(rate) << " order " << c.order << " type " << type);
                EffectRig rig(MakeBrickwall(2000.0f, type, c.slope), rate);
                const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate / 2));
                EXPECT_NEAR(MagnitudeDb(impulse, 2000.0, rate), -3.01, 0.02);
                const double past = type == 0 ? 4000.0 : 1000.0;
                const double measured = MagnitudeDb(impulse, past, rate);
                // Single-precision sections leave a little noise near -100 dB.
                EXPECT_NEAR(measured, ButterworthDb(c.order, type == 1, 2000.0, past, rate), c.order < 16 ? 0.1 : 1.0);
                EXPECT_LE(measured, c.octaveDb + 0.5) << "about 6 dB per order an octave on, or more";
            }
}

TEST(BrickwallFilter, FreshElementIsASteepLowPassAt20kHz)
{
    auto filter = std::make_shared<BrickwallFilter>();
    EXPECT_FLOAT_EQ(filter->GetFloatParameter(RegisterFilterParameters().freq), 20000.0f);
    EXPECT_EQ(filter->GetIntParameter(BrickwallFilter::Ids().slope), 2);
    EXPECT_FALSE(filter->GetBoolParameter(BrickwallFilter::Ids().softBypass));
    EffectRig rig(filter, 48000.0f);
    const auto impulse = ImpulseResponse(rig, 24000);
    EXPECT_NEAR(MagnitudeDb(impulse, 20000.0, 48000.0), -3.01, 0.05);
    EXPECT_NEAR(MagnitudeDb(impulse, 1000.0, 48000.0), 0.0, 0.01);
    EXPECT_LT(MagnitudeDb(impulse, 23000.0, 48000.0), -60.0);
    EXPECT_EQ(static_cast<const BrickwallFilterState*>(filter->GetSharedState())->sectionCount, 8u);
}

TEST(BrickwallFilter, At20HzHighPassPassesAndLowPassStops)
{
    EffectRig high(MakeBrickwall(20.0f, 1, 2), 48000.0f);
    EXPECT_NEAR(SineGainDb(high, 200.0), 0.0, 0.05);
    EffectRig low(MakeBrickwall(20.0f, 0, 2), 48000.0f);
    EXPECT_LT(SineGainDb(low, 200.0, 1.0), -100.0);
}

// Slopes 0, 1 and 2 run 2, 4 and 8 sections; going back to a lower slope keeps the state of the
// sections that remain, so a low-pass fed DC carries on near its level through the change.
TEST(BrickwallFilter, SlopeChangesKeepTheSectionsThatRemain)
{
    auto filter = MakeBrickwall(1000.0f, 0, 2);
    EffectRig rig(filter, 48000.0f);
    const auto* state = static_cast<const BrickwallFilterState*>(filter->GetSharedState());
    for (const auto& [slope, sections] : { std::pair { 0, 2u }, std::pair { 1, 4u }, std::pair { 2, 8u } })
    {
        filter->SetIntParameter(BrickwallFilter::Ids().slope, slope);
        rig.Feed(std::vector<float>(64, 0.5f));
        EXPECT_EQ(state->sectionCount, sections) << slope;
    }
    filter->SetIntParameter(BrickwallFilter::Ids().slope, 0);
    rig.Feed(std::vector<float>(48000, 0.5f));
    filter->SetIntParameter(BrickwallFilter::Ids().slope, 2);
    rig.Feed(std::vector<float>(48000, 0.5f));
    filter->SetIntParameter(BrickwallFilter::Ids().slope, 0);
    const auto out = rig.RenderMono(std::vector<float>(256, 0.5f));
    // Sections cleared would start again from 0 (a 1 kHz low-pass rises over a millisecond).
    EXPECT_GT(out[0], 0.3f);
    EXPECT_NEAR(out.back(), 0.5f, 0.1f);
}

TEST(BrickwallFilter, SoftBypassBeforeTheFirstBlockIsDryAtOnce)
{
    auto filter = MakeBrickwall(500.0f, 0, 2);
    filter->SetBoolParameter(BrickwallFilter::Ids().softBypass, true);
    EffectRig rig(filter, 48000.0f);
    const auto noise = WhiteNoise(4096, 8);
    EXPECT_EQ(rig.RenderMono(noise), noise);
}

// A high-pass at 20 kHz removes DC: the output is the dry signal times (1 - ramp), so the ramp
// shows as the output over the input, the same on both channels, linear over trunc(0.1 x rate)
// frames; clearing the bypass midway turns back from where the ramp was.
TEST(BrickwallFilter, SoftBypassCrossfadesOverATenthOfASecond)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        auto filter = MakeBrickwall(20000.0f, 1, 0);
        EffectRig rig(filter, rate);
        const auto length = static_cast<std::size_t>(rate * 0.1f);
        ChannelSignals settle { std::vector<float>(static_cast<std::size_t>(rate), 1.0f),
                                std::vector<float>(static_cast<std::size_t>(rate), 0.5f) };
        rig.Render(settle);
        filter->SetBoolParameter(BrickwallFilter::Ids().softBypass, true);
        ChannelSignals io { std::vector<float>(length + 512, 1.0f), std::vector<float>(length + 512, 0.5f) };
        const std::uint32_t blocks[] = { 100 };
        rig.Render(io, blocks);
        for (std::size_t i = 0; i < length; i += 37)
        {
            const double expected = static_cast<double>(i + 1) / static_cast<double>(length);
            ASSERT_NEAR(io[0][i], expected, 1.0e-3) << i;
            ASSERT_NEAR(io[1][i] * 2.0f, io[0][i], 1.0e-5f) << i;
        }
        for (std::size_t i = length; i < io[0].size(); ++i)
        {
            ASSERT_EQ(io[0][i], 1.0f) << i;
            ASSERT_EQ(io[1][i], 0.5f) << i;
        }

        // Back again: from fully dry, half way, then the bypass is cleared mid-fade.
        filter->SetBoolParameter(BrickwallFilter::Ids().softBypass, false);
        ChannelSignals half { std::vector<float>(length / 2, 1.0f), std::vector<float>(length / 2, 0.5f) };
        rig.Render(half);
        const float reached = half[0].back();
        filter->SetBoolParameter(BrickwallFilter::Ids().softBypass, true);
        ChannelSignals turn { std::vector<float>(64, 1.0f), std::vector<float>(64, 0.5f) };
        rig.Render(turn);
        EXPECT_NEAR(turn[0][0], reached, 2.0f / static_cast<float>(length)) << "the fade turns where it was";
        EXPECT_GT(turn[0][63], turn[0][0]);
    }
}

} // namespace qel::brickwall_filter_tests
