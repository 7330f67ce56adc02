// The maximizer: +5.9 dB after the look-ahead with the defaults, the static curve with and
// without a knee, the slew limit on recovery, the look-ahead lengths, the sliding maximum against
// a brute-force one, the averages keeping their mean, a long call against random splits, Reset,
// silence and the generic ids.

#include "EffectTestKit.h"

#include "effects/dynamics/GainCurveStages.h"
#include "effects/dynamics/Maximizer.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace qel::maximizer_tests
{

using namespace effect_test;

std::shared_ptr<Maximizer> MakeMaximizer(float knee = 0.0f, float lookahead = 2.0f)
{
    auto effect = std::make_shared<Maximizer>(String());
    effect->SetFloatParameter(Maximizer::Ids().knee, knee);
    effect->SetFloatParameter(Maximizer::Ids().lookahead, lookahead);
    return effect;
}

TEST(Maximizer, QuietSineComesOutLouderAfterTheLookahead)
{
    // Peaks at -20 dBFS: (ceiling - threshold) = 5.9 dB, 88 frames late at 44.1 kHz.
    const auto effect = MakeMaximizer();
    EffectRig rig(effect, 44100.0f);
    EXPECT_EQ(effect->GetLatencySamples(), 88u);
    const auto input = Sine(1000.0, 44100.0, 4000, 0.1);
    const auto out = rig.RenderMono(input);
    const double gain = std::pow(10.0, 5.9 / 20.0);
    for (std::size_t i = 0; i < 88; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    for (std::size_t i = 88; i < out.size(); ++i)
        ASSERT_NEAR(out[i], input[i - 88] * gain, 1e-5) << i;

    // Peaks at 0 dBFS leave at about the ceiling, -0.1 dBFS.
    const auto loud = MakeMaximizer();
    EffectRig loudRig(loud, 44100.0f);
    const auto full = loudRig.RenderMono(Sine(441.0, 44100.0, 44100, 1.0));
    const double peakDb = 20.0 * std::log10(Peak(std::span<const float>(full).last(22050)));
    EXPECT_LE(peakDb, -0.1 + 0.01);
    EXPECT_GT(peakDb, -0.6);
}

TEST(Maximizer, StaticCurveWithAndWithoutKnee)
{
    // A steady level in dB: out = in + ceiling - (the knee's level), threshold -6, ceiling -0.1.
    struct Case
    {
        float knee;
        double inDb, outDb;
    };
    const Case cases[] = {
        { 0.0f, -30.0, -24.1 }, { 0.0f, -6.0, -0.1 }, { 0.0f, -3.0, -0.1 },
        { 6.0f, -30.0, -24.1 }, { 6.0f, -12.0, -6.1 }, { 6.0f, -6.0, -6.0 - 0.1 + 4.5 }, { 6.0f, 0.0, -0.1 },
    };
    for (const auto& c : cases)
    {
        const auto effect = MakeMaximizer(c.knee);
        EffectRig rig(effect, 48000.0f);
        const auto out = rig.RenderMono(std::vector<float>(4800, float(std::pow(10.0, c.inDb / 20.0))));
        EXPECT_NEAR(20.0 * std::log10(out.back()), c.outDb, 0.01) << "knee " << c.knee << " at " << c.inDb;
    }
}

TEST(Maximizer, RecoveryIsSlewLimited)
{
    // After a full-scale burst the reduction falls by at most 10 dB per 20 ms (882 frames).
    const auto effect = MakeMaximizer();
    effect->SetFloatParameter(Maximizer::Ids().release, 0.1f);
    EffectRig rig(effect, 44100.0f);
    std::vector<float> input(20000, 0.001f);
    std::fill(input.begin(), input.begin() + 2000, 1.0f);
    const auto out = rig.RenderMono(input);
    std::vector<double> gainDb(out.size(), 0.0);
    for (std::size_t i = 88; i < out.size(); ++i)
        gainDb[i] = 20.0 * std::log10(out[i] / input[i - 88]);
    for (std::size_t i = 2088; i + 882 < out.size(); ++i)
        ASSERT_LE(gainDb[i + 882] - gainDb[i], 10.0 + 0.01) << i;
    // Recovery from -0.1 dB to +5.9 dB takes at least 6 / 10 of 882 frames.
    EXPECT_LT(gainDb[2088 + 400], 5.8);
    EXPECT_NEAR(gainDb.back(), 5.9, 0.01);
}

TEST(Maximizer, ReleaseBlendChoosesBetweenTheTwoReleases)
{
    // Release 1 ms, no slew limit: after a full-scale burst, ReleaseBlend 0 recovers to within
    // 1 dB of +5.9 dB in a few milliseconds, ReleaseBlend 1 follows the 100 times slower release.
    const auto recovery = [](float blend)
    {
        const auto& ids = Maximizer::Ids();
        const auto effect = MakeMaximizer();
        effect->SetFloatParameter(ids.release, 1.0f);
        effect->SetFloatParameter(ids.slewRate, 0.0f);
        effect->SetFloatParameter(ids.releaseBlend, blend);
        EffectRig rig(effect, 44100.0f);
        std::vector<float> input(44100, 0.01f);
        std::fill(input.begin(), input.begin() + 1000, 1.0f);
        const auto out = rig.RenderMono(input);
        for (std::size_t i = 1088; i < out.size(); ++i)
            if (20.0 * std::log10(out[i] / input[i - 88]) > 4.9)
                return static_cast<int>(i - 1088);
        return -1;
    };
    const int fast = recovery(0.0f);
    const int slow = recovery(1.0f);
    EXPECT_GT(fast, 0);
    EXPECT_LT(fast, 400);
    EXPECT_GT(slow, 30 * fast);
}

TEST(Maximizer, LookaheadLengths)
{
    struct Case
    {
        float rate, ms;
        std::int32_t frames;
    };
    for (const Case c : { Case { 48000.0f, 20.0f, 960 }, Case { 48000.0f, 1.0f, 48 }, Case { 44100.0f, 2.0f, 88 },
                          Case { 32000.0f, 3.0f, 96 }, Case { 96000.0f, 40.0f, 1920 } })
        EXPECT_EQ(MaximizerState::LookaheadFrames(c.rate, c.ms), c.frames) << c.rate << " " << c.ms;
}

TEST(Maximizer, SlidingMaximumEqualsABruteForceMaximum)
{
    std::mt19937 generator(3);
    std::uniform_real_distribution<float> value(-10.0f, 10.0f);
    for (const std::uint32_t window : { 1u, 2u, 7u, 88u, 960u })
    {
        SlidingMaximum maximum;
        maximum.Reserve(960);
        maximum.SetWindow(window);
        std::vector<float> history;
        for (int i = 0; i < 5000; ++i)
        {
            // Runs that rise and fall as well as noise.
            const float v = i % 1000 < 300 ? float(i % 1000) : i % 1000 < 600 ? float(1000 - i % 1000) : value(generator);
            history.push_back(v);
            const auto first = history.size() > window ? history.end() - window : history.begin();
            ASSERT_EQ(maximum.Push(v), *std::max_element(first, history.end())) << "window " << window << " at " << i;
        }
    }
}

TEST(Maximizer, AveragesKeepTheirMeanThroughANewLength)
{
    for (const auto& [from, to] : { std::pair { 44u, 480u }, std::pair { 480u, 44u } })
    {
        MovingAverage average;
        average.Reserve(480);
        average.SetLength(from);
        for (std::uint32_t i = 0; i < from; ++i)
            average.Push(2.0f);
        average.SetLength(to);
        EXPECT_EQ(average.GetLength(), to);
        EXPECT_NEAR(average.Push(2.0f), 2.0f, 1e-6f) << from << " to " << to;
    }
}

TEST(Maximizer, ALongCallEqualsRandomSplits)
{
    const auto noise = WhiteNoise(10000, 12, 1.5f);
    const auto whole = MakeMaximizer(3.0f, 5.0f);
    EffectRig wholeRig(whole, 44100.0f, 2, 10000);
    const std::uint32_t one[] = { 10000 };
    const auto reference = wholeRig.RenderMono(noise, one);
    std::mt19937 generator(8);
    std::uniform_int_distribution<std::uint32_t> size(1, 512);
    for (int run = 0; run < 3; ++run)
    {
        std::vector<std::uint32_t> pattern(60);
        for (auto& s : pattern)
            s = size(generator);
        const auto split = MakeMaximizer(3.0f, 5.0f);
        EffectRig rig(split, 44100.0f);
        const auto out = rig.RenderMono(noise, pattern);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], reference[i]) << "run " << run << " frame " << i;
    }
}

TEST(Maximizer, AnInfiniteSampleIsForgotten)
{
    const auto clean = MakeMaximizer();
    const auto hit = MakeMaximizer();
    EffectRig cleanRig(clean, 44100.0f);
    EffectRig hitRig(hit, 44100.0f);
    auto input = Sine(440.0, 44100.0, 22050, 0.5);
    const auto reference = cleanRig.RenderMono(input);
    input[100] = std::numeric_limits<float>::infinity();
    const auto out = hitRig.RenderMono(input);
    for (std::size_t i = 11025; i < out.size(); ++i)
        ASSERT_NEAR(out[i], reference[i], 1e-4f) << i;
}

TEST(Maximizer, ResetForgetsOldAudioAndSilenceStaysSilent)
{
    const auto effect = MakeMaximizer();
    EffectRig rig(effect, 48000.0f);
    rig.Feed(WhiteNoise(1000, 1, 0.9f));
    effect->Reset();
    ChannelSignals io(2, std::vector<float>(2000, 0.0f));
    rig.Render(io);
    for (const auto& channel : io)
        ASSERT_EQ(Peak(channel), 0.0f);
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const auto& ids = Maximizer::Ids();
    const std::uint32_t expected[] = { ids.threshold, ids.ceiling, ids.lookahead, ids.release, base + 4 };
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(effect->MapParameterId(base + i), expected[i]) << i;
}

} // namespace qel::maximizer_tests
