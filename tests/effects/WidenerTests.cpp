// The widener: the delayed channel and its delay in samples at every rate (held to the 15 ms
// ring), the side shelf's gain at DC and at Nyquist (also with a 20 kHz corner at 32 kHz), the
// width law, channels beyond the pair, the tail and the older attribute names.

#include "EffectTestKit.h"

#include "effects/modulation/Widener.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>

namespace qel::widener_tests
{

using namespace effect_test;

// The defaults leave the width and the shelf neutral: Width 0 scales the side by 1 and the shelf
// gain is 0 dB, so a test that passes only a delay hears only the delay.
std::shared_ptr<Widener> Make(float delayMs, float width = 0.0f, float shelfFreq = 10000.0f, float shelfGain = 0.0f)
{
    auto w = std::make_shared<Widener>();
    const auto& ids = Widener::GetIds();
    w->SetFloatParameter(ids.delay, delayMs);
    w->SetFloatParameter(ids.width, width);
    w->SetFloatParameter(ids.shelfFreq, shelfFreq);
    w->SetFloatParameter(ids.shelfGain, shelfGain);
    return w;
}

// Compares with exact zero, so even a tiny leak ahead of the delayed impulse counts as its start.
// A signal of zeros alone gives the size, which matches no expected index.
std::size_t FirstNonZero(const std::vector<float>& x)
{
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return i;
    return x.size();
}

TEST(Widener, DelaysOneChannelByWholeSamples)
{
    struct Case
    {
        float rate, delayMs;
        std::size_t left, right;
    };
    // The sign picks the channel: a negative delay holds back the left, a positive one the right,
    // and the other stays at 0. Fractions are dropped: 15 ms at 44.1 kHz is 661.5 samples and is
    // expected at 661.
    const Case cases[] = {
        {44100.0f, -10.0f, 441, 0}, {44100.0f, 10.0f, 0, 441}, {44100.0f, 15.0f, 0, 661},
        {32000.0f, -10.0f, 320, 0}, {48000.0f, 10.0f, 0, 480}, {96000.0f, -15.0f, 1440, 0},
        {44100.0f, 0.0f, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(RateName(c.rate) + " delay " + std::to_string(c.delayMs));
        EffectRig rig(Make(c.delayMs), c.rate, 2);
        // 2048 frames leave room for the longest case, 1440 samples at 96 kHz.
        std::vector<float> impulse(2048, 0.0f);
        impulse[0] = 1.0f;
        const auto out = rig.RenderAll(impulse);
        EXPECT_EQ(FirstNonZero(out[0]), c.left);
        EXPECT_EQ(FirstNonZero(out[1]), c.right);
        // Full height at that one index shows a whole-sample read; interpolation would spread the
        // impulse over two samples.
        EXPECT_NEAR(out[0][c.left], 1.0f, 1.0e-6f);
        EXPECT_NEAR(out[1][c.right], 1.0f, 1.0e-6f);
    }
}

/** Channel c of out is the input delayed by d samples over the last `span` frames. */
void ExpectDelayedBy(const ChannelSignals& out, const std::vector<float>& input, std::size_t c, std::size_t d,
                     std::size_t span)
{
    // The indexes are unsigned, so span + d must not exceed the input's size, or n - d wraps
    // around.
    for (std::size_t n = input.size() - span; n < input.size(); ++n)
        ASSERT_NEAR(out[c][n], input[n - d], 1.0e-6f) << "channel " << c << " at " << n;
}

TEST(Widener, DelayPastTheRingIsHeldToTheLongest)
{
    // A modulated Delay may leave the range: the read stays inside the 15 ms ring.
    constexpr float rate = 44100.0f;
    const auto w = Make(0.0f);
    EffectRig rig(w, rate, 2);
    // Written straight into the shared state, as the parameter setter is not the path under test.
    // Unheld, 40 ms would be 1764 samples.
    static_cast<WidenerState&>(*w->GetSharedState()).delay.Store(-40.0f);
    const auto input = WhiteNoise(8192, 7);
    const auto out = rig.RenderAll(input);
    EXPECT_EQ(Widener::LongestDelay(rate), 662u);
    // Checking starts at frame 6144, later than the 4410 samples a glide lasts at this rate.
    ExpectDelayedBy(out, input, 0, 662, 2048);
    ExpectDelayedBy(out, input, 1, 0, 2048);
    EXPECT_EQ(w->GetTailSamples(), 662u);
    EffectRig at48(Make(0.0f), 48000.0f, 2);
    // The tail is the ring's full length, 0.015 x 48000 = 720, although this widener's own delay
    // is 0.
    EXPECT_EQ(at48.Effect().GetTailSamples(), 720u);
}

TEST(Widener, SideShelfAtDcAndNyquist)
{
    // Side only (L = x, R = 0): the difference out is the shelf's output.
    struct Case
    {
        float rate, freq;
    };
    // The first corner lies above half of its rate, 16 kHz, and the shelf must still reach its
    // full gain at Nyquist.
    const Case cases[] = {{32000.0f, 20000.0f}, {32000.0f, 2000.0f}, {44100.0f, 10000.0f},
                          {48000.0f, 20000.0f}, {96000.0f, 2000.0f}};
    for (const Case& c : cases)
        for (const float gainDb : {6.0f, -9.0f})
        {
            SCOPED_TRACE(RateName(c.rate) + " corner " + std::to_string(c.freq) + " gain " + std::to_string(gainDb));
            for (const bool nyquist : {false, true})
            {
                EffectRig rig(Make(0.0f, 0.0f, c.freq, gainDb), c.rate, 2);
                ChannelSignals io(2, std::vector<float>(8192, 0.0f));
                for (std::size_t i = 0; i < io[0].size(); ++i)
                    io[0][i] = nyquist && (i % 2 == 1) ? -1.0f : 1.0f;
                rig.Render(io);
                // L - R carries the shelf's output and L + R the untouched sum. The absolute value
                // keeps the logarithm defined when the tone ends on a negative sample.
                const double side = std::fabs(io[0].back() - io[1].back());
                const double expected = nyquist ? std::pow(10.0, gainDb / 20.0) : 1.0;
                EXPECT_NEAR(20.0 * std::log10(side), 20.0 * std::log10(expected), 0.01) << (nyquist ? "Nyquist" : "DC");
                EXPECT_NEAR(io[0].back() + io[1].back(), nyquist ? -1.0 : 1.0, 1.0e-5) << "the sum passes";
            }
        }
}

TEST(Widener, WidthLawAndFurtherChannelsPass)
{
    // L = 0.6, R = 0.2 constant: side 0.4 scaled by 1 + Width.
    struct Case
    {
        float width, left, right;
    };
    // The mean 0.4 stays put while half the difference, 0.2, is scaled: Width 1 doubles it to 0.4,
    // giving 0.8 and 0.0; Width -1 removes it, leaving 0.4 on both.
    for (const Case c : {Case{-1.0f, 0.4f, 0.4f}, Case{0.0f, 0.6f, 0.2f}, Case{1.0f, 0.8f, 0.0f}})
    {
        EffectRig rig(Make(0.0f, c.width), 48000.0f, 4);
        ChannelSignals io(4, std::vector<float>(512, 0.6f));
        io[1].assign(512, 0.2f);
        io[3].assign(512, -0.3f);
        rig.Render(io);
        for (std::size_t i = 0; i < 512; ++i)
        {
            ASSERT_NEAR(io[0][i], c.left, 1.0e-6f) << c.width << " at " << i;
            ASSERT_NEAR(io[1][i], c.right, 1.0e-6f) << c.width << " at " << i;
            ASSERT_EQ(io[2][i], 0.6f);
            ASSERT_EQ(io[3][i], -0.3f);
        }
    }
    // Delay and width are both set away from neutral, so exact equality shows that neither touches
    // a single channel.
    EffectRig mono(Make(-10.0f, 1.0f), 48000.0f, 1);
    const auto noise = WhiteNoise(1024, 2);
    EXPECT_EQ(mono.RenderMono(noise), noise) << "one channel passes";
}

TEST(Widener, DelayChangeGlidesOverATenthOfASecond)
{
    // +10 ms to -10 ms at 44.1 kHz: the right delay glides 441 -> 0 and the left 0 -> 441 over
    // 4410 samples; afterwards the left is delayed by 441 and the right passes.
    const auto w = Make(10.0f);
    EffectRig rig(w, 44100.0f, 2);
    rig.Feed(WhiteNoise(2048, 4));
    w->SetFloatParameter(Widener::GetIds().delay, -10.0f);
    const auto& state = static_cast<const WidenerState&>(*w->GetSharedState());
    const std::vector<std::uint32_t> blocks{32};
    // 2208 frames are 69 blocks of 32, just past the middle of the glide.
    rig.Feed(WhiteNoise(2208, 5), blocks);
    // Left: 441 x 2208 / 4410 = 220.8. Right: 441 - 220.8 = 220.2.
    EXPECT_NEAR(state.glides[0].GetValue(), 220.8f, 1.0f);
    EXPECT_NEAR(state.glides[1].GetValue(), 220.2f, 1.0f);
    const auto input = WhiteNoise(8192, 6);
    const auto out = rig.RenderAll(input, blocks);
    // The glide's remaining 2202 samples end before the last 4096 of these 8192 frames, so the
    // checked part has a constant delay.
    ExpectDelayedBy(out, input, 0, 441, 4096);
    ExpectDelayedBy(out, input, 1, 0, 4096);
}

TEST(Widener, OlderNamesAndPositions)
{
    const auto& ids = Widener::GetIds();
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<Widener WidenerWidth="0.5" WidenerDelay="-3"/>)"), tinyxml2::XML_SUCCESS);
    struct Case
    {
        int version;
        float width, delay;
    };
    // The older names count only under the legacy layout. At version 0 the same element still
    // loads successfully, but both values stay at 0.
    for (const Case c : {Case{ElementLoadContext::legacyLayout, 0.5f, -3.0f}, Case{0, 0.0f, 0.0f}})
    {
        Widener w;
        EXPECT_TRUE(w.ReadProperties(*document.RootElement(), c.version));
        EXPECT_EQ(w.GetFloatParameter(ids.width), c.width) << c.version;
        EXPECT_EQ(w.GetFloatParameter(ids.delay), c.delay) << c.version;
    }
    Widener w;
    EXPECT_EQ(w.GetDisplayType(), String("QEL Wide"));
}

} // namespace qel::widener_tests
