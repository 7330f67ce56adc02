// The brickwall limiter: the 262-frame delay with the defaults, an isolated peak reduced exactly,
// the drive of Threshold, the Margin ceiling held for random loud input and random call splits,
// Mix 0, the tail with the delay stages, old attributes and generic ids.

#include "EffectTestKit.h"

#include "effects/dynamics/BrickwallLimiter.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "foundation/Decibels.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <random>

namespace qel::brickwall_limiter_tests
{

using namespace effect_test;

std::shared_ptr<BrickwallLimiter> MakeBrickwall(float threshold = 0.0f, float margin = 0.0f, float release = 100.0f,
                                                float mix = 1.0f)
{
    const auto& ids = BrickwallLimiter::Ids();
    auto effect = std::make_shared<BrickwallLimiter>(String());
    effect->SetFloatParameter(ids.threshold, threshold);
    effect->SetFloatParameter(ids.margin, margin);
    effect->SetFloatParameter(ids.release, release);
    effect->SetFloatParameter(ids.mix, mix);
    return effect;
}

TEST(BrickwallLimiter, DefaultsAndMixZeroDelayTheInputExactly)
{
    // Within full scale the defaults only delay; Mix 0 delays whatever the drive.
    struct Case
    {
        float threshold, mix, amplitude;
    };
    for (const Case c : { Case { 0.0f, 1.0f, 0.99f }, Case { -20.0f, 0.0f, 4.0f } })
        for (const float rate : kRates)
        {
            const auto effect = MakeBrickwall(c.threshold, 0.0f, 100.0f, c.mix);
            EffectRig rig(effect, rate);
            EXPECT_EQ(effect->GetLatencySamples(), 262u);
            const auto noise = WhiteNoise(3000, 2, c.amplitude);
            const auto out = rig.RenderAll(noise);
            for (const auto& channel : out)
                for (std::size_t i = 0; i < channel.size(); ++i)
                    ASSERT_EQ(channel[i], i < 262 ? 0.0f : noise[i - 262]) << RateName(rate) << " mix " << c.mix << " frame " << i;
        }
}

TEST(BrickwallLimiter, AnIsolatedPeakLeavesAtExactlyTheCeiling)
{
    // 2.0 in a quiet signal at frame 300: out at 562 as exactly 1.0, the gain already 0.5 for
    // the 199 frames before it, then recovering along the release, never above the window.
    const auto effect = MakeBrickwall();
    EffectRig rig(effect, 44100.0f);
    std::vector<float> input(6000, 0.001f);
    input[300] = 2.0f;
    const auto out = rig.RenderMono(input);
    EXPECT_EQ(out[562], 1.0f);
    EXPECT_EQ(out[562 - 200], 0.001f);
    for (std::size_t i = 562 - 199; i < 562; ++i)
        ASSERT_EQ(out[i], 0.0005f) << i;
    // Release 100 ms: a time constant of 50 ms on the way back to 1.
    const double expected = 1.0 - 0.5 * std::exp(-2205.0 / (0.05 * 44100.0));
    EXPECT_NEAR(out[562 + 2205] / 0.001, expected, 0.01);
    for (std::size_t i = 563; i < out.size(); ++i)
        ASSERT_LE(out[i], 0.001f) << i;
}

TEST(BrickwallLimiter, ThresholdDrivesTheSignalUpToTheCeiling)
{
    struct Case
    {
        double peak, outPeak, tolerance;
    };
    for (const Case c : { Case { 0.0316, 0.316, 0.001 }, Case { 0.5, 1.0, 0.0 } })
    {
        const auto effect = MakeBrickwall(-20.0f);
        EffectRig rig(effect, 44100.0f);
        const auto input = Sine(441.0, 44100.0, 44100, c.peak);
        const auto out = rig.RenderMono(input);
        const float peak = Peak(std::span<const float>(out).last(11025));
        if (c.tolerance > 0.0)
            EXPECT_NEAR(peak, c.outPeak, c.tolerance);
        else
            EXPECT_LE(peak, c.outPeak);
        EXPECT_GT(peak, 0.9 * c.outPeak);
    }
}

TEST(BrickwallLimiter, CeilingHoldsForRandomLoudInputAndRandomSplits)
{
    // Peaks up to 10, isolated spikes among them, any drive, any block split: never above the
    // Margin level (-3 dB, 0.708).
    std::mt19937 generator(17);
    std::uniform_int_distribution<std::uint32_t> blockSize(1, 512);
    for (const float threshold : { 0.0f, -7.0f, -20.0f })
        for (const float rate : kRates)
            for (int run = 0; run < 3; ++run)
            {
                std::vector<std::uint32_t> pattern(40);
                for (auto& size : pattern)
                    size = blockSize(generator);
                auto noise = WhiteNoise(20000, 30 + static_cast<std::uint32_t>(run), 10.0f);
                std::uniform_real_distribution<float> scale(0.0f, 1.0f);
                for (std::size_t i = 0; i < noise.size(); i += 97)
                    noise[i] *= scale(generator) < 0.5f ? 0.01f : 1.0f;
                const auto effect = MakeBrickwall(threshold, -3.0f, 10.0f);
                EffectRig rig(effect, rate);
                const auto out = rig.RenderAll(noise, pattern);
                for (const auto& channel : out)
                    ASSERT_LE(Peak(channel), 0.708f) << RateName(rate) << " threshold " << threshold;
            }
    EXPECT_LT(DecibelsToGain(-3.0f), 0.708f);
}

TEST(BrickwallLimiter, TailCoversTheDelayStages)
{
    for (const auto& [rate, release, tail] : { std::tuple { 48000.0f, 10.0f, 480u + 262u },
                                               std::tuple { 44100.0f, 100.0f, 4410u + 262u } })
    {
        const auto effect = MakeBrickwall(0.0f, 0.0f, release);
        EffectRig rig(effect, rate);
        EXPECT_EQ(effect->GetTailSamples(), tail);
    }
    // A peak just before the input falls silent still leaves after its 262 frames.
    const auto effect = MakeBrickwall(0.0f, 0.0f, 10.0f);
    EffectRig rig(effect, 32000.0f);
    std::vector<float> input(512, 0.0f);
    input[511] = 0.5f;
    ChannelSignals io(2, input);
    rig.Render(io);
    ChannelSignals after(2, std::vector<float>(512, 0.0f));
    rig.Render(after);
    EXPECT_EQ(after[0][261], 0.5f);
}

TEST(BrickwallLimiter, OldAttributesAndGenericIds)
{
    const auto& ids = BrickwallLimiter::Ids();
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<BrickwallLimiter BrickwallLimiterThreshold="-6.5" BrickwallLimiterMargin="-1.25" BrickwallLimiterRelease="x"/>)"),
              tinyxml2::XML_SUCCESS);
    BrickwallLimiter effect;
    EXPECT_TRUE(effect.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_EQ(effect.GetFloatParameter(ids.threshold), -6.5f);
    EXPECT_EQ(effect.GetFloatParameter(ids.margin), -1.25f);
    EXPECT_EQ(effect.GetFloatParameter(ids.release), 100.0f);
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const std::uint32_t expected[] = { ids.threshold, ids.margin, ids.release, ids.mix, base + 4 };
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(effect.MapParameterId(base + i), expected[i]) << i;
}

} // namespace qel::brickwall_limiter_tests
