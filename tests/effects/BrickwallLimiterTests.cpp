// The brickwall limiter: the 262-frame delay with the defaults, an isolated peak reduced exactly,
// the drive of Threshold, the Margin ceiling held for random loud input and random call splits,
// Mix 0, the output bit for bit that of the window its sliding minimum replaced, the tail with
// the delay stages, old attributes and generic ids.

#include "EffectTestKit.h"

#include "effects/dynamics/BrickwallLimiter.h"
#include "effects/dynamics/SlidingMinimum.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "foundation/Decibels.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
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

/** The limiter as it was first written, kept to pin the output: every entry of its window of
    required gains lowered by each frame's requirement, the oldest read. One channel set, settings
    per block. */
class WindowLoweringLimiter
{
public:
    explicit WindowLoweringLimiter(float rate) : rate(rate)
    {
        const auto frames = static_cast<float>(static_cast<std::uint32_t>(rate));
        decay = std::exp2(-101.17787f / frames);
        window.fill(1.0f);
        for (auto& ring : input)
            ring.fill(0.0f);
        for (auto& ring : output)
            ring.fill(0.0f);
    }

    void Process(ChannelSignals& io, std::size_t from, std::size_t frames, float thresholdDb, float marginDb,
                 float releaseMs, float mix)
    {
        const float t = DecibelsToGain(thresholdDb);
        const float m = DecibelsToGain(marginDb - thresholdDb);
        const float r = releaseMs > 0.0f ? std::exp(-1000.0f / (releaseMs * 0.5f * rate)) : 0.0f;
        for (std::size_t i = from; i < from + frames; ++i)
        {
            for (std::size_t c = 0; c < io.size(); ++c)
                input[c][in] = io[c][i];
            in = in + 1 == 64 ? 0 : in + 1;
            float peak = 0.0f;
            for (std::size_t c = 0; c < io.size(); ++c)
                peak = std::max(peak, std::fabs(input[c][in]));
            envelope = peak >= envelope ? peak : std::max(peak, decay * envelope);
            if (! std::isfinite(envelope))
                envelope = 0.0f;
            const float required = envelope < t ? 1.0f : t / envelope;
            for (float& w : window)
                w = std::min(w, required);
            const float h = window[out];
            window[out] = 1.0f;
            gain = h >= gain ? std::min(r * gain + (1.0f - r), h) : h;
            for (std::size_t c = 0; c < io.size(); ++c)
                output[c][out] = input[c][in];
            out = out + 1 == 200 ? 0 : out + 1;
            const float f = 1.0f - mix + mix * m * gain;
            for (std::size_t c = 0; c < io.size(); ++c)
                io[c][i] = output[c][out] * f;
        }
    }

private:
    float rate;
    float decay = 0.0f;
    float envelope = 0.0f;
    float gain = 1.0f;
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    std::array<float, 200> window {};
    std::array<std::array<float, 64>, 2> input {};
    std::array<std::array<float, 200>, 2> output {};
};

// The sliding minimum against the window it stands for, over random values with NaNs among them.
TEST(SlidingMinimum, IsTheLoweredWindowsOldestEntry)
{
    std::mt19937 generator(4);
    SlidingMinimum<7> minimum;
    std::array<float, 7> window;
    window.fill(1.0f);
    std::size_t oldest = 0;
    for (int i = 0; i < 5000; ++i)
    {
        if (i == 2500)
        {
            minimum.Reset();
            window.fill(1.0f);
            oldest = 0;
        }
        const auto draw = generator() % 10;
        const float value = draw == 0 ? std::numeric_limits<float>::quiet_NaN()
                                      : std::uniform_real_distribution<float>(0.0f, 1.2f)(generator);
        for (float& w : window)
            w = std::min(w, value);
        const float expected = window[oldest];
        window[oldest] = 1.0f;
        oldest = (oldest + 1) % window.size();
        ASSERT_EQ(minimum.Push(value), expected) << "push " << i;
    }
}

// The sliding minimum gives the window's output bit for bit: random loud and quiet stretches,
// with every setting drawn afresh for each block of random length, at every rate.
TEST(BrickwallLimiter, OutputIsTheWindowLoweringLimiters)
{
    const auto& ids = BrickwallLimiter::Ids();
    for (const float rate : { 8000.0f, 32000.0f, 44100.0f, 96000.0f, 192000.0f })
        for (const std::uint32_t seed : { 1u, 2u, 3u })
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " seed " << seed);
            std::mt19937 generator(seed);
            const auto uniform = [&generator](float low, float high) {
                return std::uniform_real_distribution<float>(low, high)(generator);
            };
            const auto effect = MakeBrickwall();
            EffectRig rig(effect, rate);
            WindowLoweringLimiter reference(rate);
            ChannelSignals signal(2, std::vector<float>(20000));
            for (std::size_t i = 0; i < signal[0].size(); ++i)
            {
                const float level = (i / 700) % 3 == 0 ? 0.05f : 3.0f;
                for (auto& channel : signal)
                    channel[i] = uniform(-level, level);
            }
            ChannelSignals expected = signal;
            for (std::size_t from = 0; from < signal[0].size();)
            {
                const std::size_t frames = std::min<std::size_t>(1 + generator() % 512, signal[0].size() - from);
                const float threshold = uniform(-20.0f, 0.0f);
                const float margin = uniform(-5.0f, 0.0f);
                const float release = uniform(10.0f, 500.0f);
                const float mix = uniform(0.0f, 1.0f);
                effect->SetFloatParameter(ids.threshold, threshold);
                effect->SetFloatParameter(ids.margin, margin);
                effect->SetFloatParameter(ids.release, release);
                effect->SetFloatParameter(ids.mix, mix);
                ChannelSignals block(2);
                for (std::size_t c = 0; c < 2; ++c)
                    block[c].assign(signal[c].begin() + std::ptrdiff_t(from),
                                    signal[c].begin() + std::ptrdiff_t(from + frames));
                rig.Render(block);
                reference.Process(expected, from, frames, threshold, margin, release, mix);
                for (std::size_t c = 0; c < 2; ++c)
                    for (std::size_t i = 0; i < frames; ++i)
                        ASSERT_EQ(block[c][i], expected[c][from + i]) << "channel " << c << " frame " << from + i;
                from += frames;
            }
        }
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
