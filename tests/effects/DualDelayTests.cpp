// The dual delay: the default echoes per rate (left only, g^(n-1) after the first gain), the
// feedback held within 0 .. 0.99 and a full feedback's finite tail, the rotation's ping-pong, the
// delay ratio and its texts, the width matrices, the peak trim, the glide law, tempo sync, tails,
// generic ids and the older ModDepth unit. The rules every effect follows are in the rules sweep.

#include "EffectTestKit.h"

#include "effects/delay-reverb/DualDelay.h"

#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <span>
#include <vector>

namespace qel::dual_delay_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;

const DualDelayParameterIds& Ids()
{
    return GetDualDelayParameterIds();
}

/** An impulse on the left (and the right when told), rendered for frames. */
ChannelSignals Impulse(EffectRig& rig, std::size_t frames, bool right = false)
{
    ChannelSignals io(2, std::vector<float>(frames, 0.0f));
    io[0][0] = 1.0f;
    io[1][0] = right ? 1.0f : 0.0f;
    rig.Render(io);
    return io;
}

/** Level at a frequency (as an amplitude) of the echo that starts near frame `at`, over the
    frames up to the next echo. */
double EchoLevel(const std::vector<float>& channel, double at, double rate, double frequency = 1000.0,
                 std::size_t frames = 4000)
{
    const auto start = static_cast<std::size_t>(at) - 8;
    const auto length = std::min<std::size_t>(frames * static_cast<std::size_t>(rate) / 48000, channel.size() - start);
    return std::pow(10.0, effect_test::MagnitudeDb(std::span(channel.data() + start, length), frequency, rate) / 20.0);
}

TEST(DualDelay, DefaultsEchoOnTheLeftOnlyAtEachRate)
{
    // 0.125 s; the first echo carries the loop gain 0.3 and the wet gain sqrt(0.5), then x 0.3.
    for (const float rate : effect_test::kRates)
    {
        EffectRig rig(std::make_shared<DualDelay>(), rate);
        const double d = 0.125 * rate;
        const auto io = Impulse(rig, static_cast<std::size_t>(3.8 * d));
        EXPECT_FLOAT_EQ(io[0][0], std::sqrt(0.5f)) << rate;
        for (int n = 1; n <= 3; ++n)
            EXPECT_NEAR(EchoLevel(io[0], n * d, rate), std::sqrt(0.5) * std::pow(0.3, n), 0.012 * std::pow(0.3, n))
                << rate << " echo " << n;
        EXPECT_LT(effect_test::Peak(std::span(io[0].data() + 1, static_cast<std::size_t>(d) - 8)), 1e-6f) << rate;
        EXPECT_EQ(effect_test::Peak(io[1]), 0.0f) << rate << ": nothing on the right";
    }
}

TEST(DualDelay, FeedbackIsHeldBelowOneAndRotationPingPongs)
{
    struct Case
    {
        float feedback, rotation;
        std::vector<int> side;    // the channel of echo 1, 2, 3
        std::vector<double> sign; // and its polarity
        double ratio;             // each echo over the one before
        std::uint32_t tail;       // 90 dB of echoes 50 ms apart
    };
    const Case cases[] = { { 0.5f, 0.0f, { 0, 0, 0 }, { 1, 1, 1 }, 0.5, 35876u },
                           { 2.0f, 0.0f, { 0, 0, 0 }, { 1, 1, 1 }, 0.99, 2474339u },
                           { 0.5f, 90.0f, { 0, 1, 0 }, { 1, 1, -1 }, 0.5, 35876u } };
    for (const auto& c : cases)
    {
        auto delay = std::make_shared<DualDelay>();
        delay->SetFloatParameter(Ids().feedback, c.feedback);
        delay->SetFloatParameter(Ids().rotation, c.rotation);
        delay->SetFloatParameter(Ids().delayTime, 0.05f);
        EffectRig rig(delay, 48000.0f);
        const auto io = Impulse(rig, 2400 * 4);
        double previous = 0.0;
        for (int n = 1; n <= 3; ++n)
        {
            const auto& heard = io[static_cast<std::size_t>(c.side[n - 1])];
            const auto& other = io[static_cast<std::size_t>(1 - c.side[n - 1])];
            const double level = EchoLevel(heard, n * 2400.0, 48000.0, 1000.0, 2000);
            EXPECT_LT(EchoLevel(other, n * 2400.0, 48000.0, 1000.0, 2000), 1e-3 * level) << c.rotation << " echo " << n;
            // The polarity: the echo's largest sample.
            float largest = 0.0f;
            for (std::size_t i = n * 2400u - 4; i < n * 2400u + 40; ++i)
                largest = std::fabs(heard[i]) > std::fabs(largest) ? heard[i] : largest;
            EXPECT_GT(largest * c.sign[n - 1], 0.0f) << c.rotation << " echo " << n;
            if (n > 1)
            {
                EXPECT_NEAR(level / previous, c.ratio, 0.01) << c.feedback << " echo " << n;
            }
            previous = level;
        }
        EXPECT_EQ(delay->GetTailSamples(), c.tail) << c.feedback;
    }
}

// At full Feedback with both loop filters open (LowCut 20 Hz, HighCut 20 kHz) the loop still
// falls (its filters pass at most 0.9989 of a pass at 384 kHz, 0.989 at 8 kHz), but a feedback
// used at 1 gave an endless tail, so the effect never went idle: the feedback used is held at
// 0.99 (rule 7), the tail is finite at every rate, and after it the echoes have fallen 90 dB
// and the effect reports silence.
TEST(DualDelay, FullFeedbackFallsAndTheEffectIdlesAfterItsTail)
{
    for (const float rate : { 8000.0f, 44100.0f, 48000.0f, 384000.0f })
    {
        SCOPED_TRACE(rate);
        auto delay = std::make_shared<DualDelay>();
        delay->SetFloatParameter(Ids().feedback, 1.0f);
        delay->SetFloatParameter(Ids().lowCut, 20.0f);
        delay->SetFloatParameter(Ids().highCut, 20000.0f);
        delay->SetFloatParameter(Ids().delayTime, 0.001f);
        EffectRig rig(delay, rate);
        const std::uint32_t tail = delay->GetTailSamples();
        ASSERT_LT(tail, 0x7FFFFFFFu) << "a finite tail";
        const auto first = Impulse(rig, 512);
        const float start = effect_test::Peak(std::span(first[0]).subspan(1));
        ChannelSignals io(2, std::vector<float>(512, 0.0f));
        float last = 0.0f;
        for (std::uint64_t done = 512; done < tail; done += 512)
        {
            io.assign(2, std::vector<float>(512, 0.0f));
            rig.Render(io);
            last = std::max(effect_test::Peak(io[0]), effect_test::Peak(io[1]));
        }
        EXPECT_LT(last, start * 3.2e-5f) << "90 dB down when the tail ends";
        rig.RenderSilence(1024);
        EXPECT_TRUE(delay->IsIdle());
    }
}

TEST(DualDelay, DelayRatioWidthsAndTexts)
{
    struct Case
    {
        float delayRatio, inputWidth, outputWidth;
        double left, right;       // the first echo's delay on each side (0: none)
        double leftLevel, rightLevel; // its level at 1 kHz, impulse on the left only
    };
    const double g = 0.3 * std::sqrt(0.5);
    const Case cases[] = {
        { 0.5f, 1.0f, 1.0f, 6000.0, 0.0, g, 0.0 },         // the left line keeps its delay
        { -0.5f, 1.0f, 1.0f, 3000.0, 0.0, g, 0.0 },        // the left line takes half
        { 0.0f, 0.0f, 1.0f, 6000.0, 6000.0, g / 2, g / 2 }, // both lines hear (l + r) / 2
        { 0.0f, 1.0f, 0.0f, 6000.0, 6000.0, g / 2, g / 2 }, // the wet output is mono
    };
    for (const auto& c : cases)
    {
        auto delay = std::make_shared<DualDelay>();
        delay->SetFloatParameter(Ids().delayRatio, c.delayRatio);
        delay->SetFloatParameter(Ids().inputWidth, c.inputWidth);
        delay->SetFloatParameter(Ids().outputWidth, c.outputWidth);
        delay->SetFloatParameter(Ids().feedback, 0.3f);
        EffectRig rig(delay, 48000.0f);
        const auto io = Impulse(rig, 9000);
        EXPECT_NEAR(EchoLevel(io[0], c.left, 48000.0, 1000.0, 2000), c.leftLevel, 1e-3) << c.delayRatio;
        if (c.right > 0.0)
            EXPECT_NEAR(EchoLevel(io[1], c.right, 48000.0, 1000.0, 2000), c.rightLevel, 1e-3) << c.delayRatio;
        else
            EXPECT_EQ(effect_test::Peak(io[1]), 0.0f) << c.delayRatio;
    }
    // The right line at half the delay: an impulse on both sides echoes there after 3000.
    {
        auto delay = std::make_shared<DualDelay>();
        delay->SetFloatParameter(Ids().delayRatio, 0.5f);
        EffectRig rig(delay, 48000.0f);
        const auto io = Impulse(rig, 4000, true);
        EXPECT_NEAR(EchoLevel(io[1], 3000.0, 48000.0, 1000.0, 2000), 0.3 * std::sqrt(0.5), 1e-3);
    }
    const auto& ratio = *ParameterRegistry::GetInstance().FindFloat(Ids().delayRatio);
    DualDelay delay;
    struct Text
    {
        float value;
        const char* text;
    };
    for (const auto& t : { Text { 0.5f, "R x 0.50" }, Text { -0.5f, "L x 0.50" }, Text { 0.0f, "Same" } })
    {
        EXPECT_EQ(ratio.ValueToText(&delay, t.value), String(t.text)) << t.text;
        float back = 9.0f;
        ASSERT_TRUE(ratio.TextToValue(&delay, t.text, back)) << t.text;
        EXPECT_NEAR(back, t.value, 1e-6f) << t.text;
    }
    float v = 0.0f;
    EXPECT_TRUE(ratio.TextToValue(&delay, "0.25", v));
    EXPECT_FLOAT_EQ(v, 0.75f);
    EXPECT_FALSE(ratio.TextToValue(&delay, "R x much", v));
}

TEST(DualDelay, APeakBoostIsTrimmedOutOfTheLoopAndMakesTheTailEndless)
{
    auto delay = std::make_shared<DualDelay>();
    delay->SetFloatParameter(Ids().peakGain, 6.0f);
    EffectRig rig(delay, 48000.0f);
    const auto io = Impulse(rig, 7000);
    const double g = 0.3 * std::sqrt(0.5);
    EXPECT_NEAR(EchoLevel(io[0], 6000.0, 48000.0, 1000.0), g, 0.01 * g);                  // at PeakFreq
    EXPECT_NEAR(EchoLevel(io[0], 6000.0, 48000.0, 20000.0 / 3.0), g / 1.9953, 0.03 * g); // -6 dB away
    EXPECT_EQ(delay->GetTailSamples(), 0xFFFFFFFFu);
}

TEST(DualDelay, DelayChangesGlideAtTheStatedLaw)
{
    // 0.1 s to 1 s at 48 kHz: about one sample of delay per sample while far off, then each call
    // of k frames closes k / 4,800 of what is left.
    auto delay = std::make_shared<DualDelay>();
    delay->SetFloatParameter(Ids().delayTime, 0.1f);
    EffectRig rig(delay, 48000.0f);
    ChannelSignals io(2, std::vector<float>(256, 0.0f));
    rig.Render(io);
    const auto& ramp = static_cast<const DualDelayState*>(delay->GetSharedState())->GetDsp()->sides[0].delay;
    EXPECT_FLOAT_EQ(ramp.GetValue(), 4800.0f);
    delay->SetFloatParameter(Ids().delayTime, 1.0f);
    float before = ramp.GetValue();
    bool near = false;
    for (int block = 0; block < 400; ++block)
    {
        io.assign(2, std::vector<float>(256, 0.0f));
        rig.Render(io);
        const float gap = 48000.0f - ramp.GetValue(), previousGap = 48000.0f - before;
        if (previousGap > 4800.0f + 256.0f)
            EXPECT_NEAR(ramp.GetValue() - before, 256.0f, 1.0f) << block;
        else if (previousGap < 4800.0f && previousGap > 500.0f)
        {
            EXPECT_NEAR(gap / previousGap, 1.0f - 256.0f / 4800.0f, 1e-3f) << block;
            near = true;
        }
        before = ramp.GetValue();
    }
    EXPECT_TRUE(near);
}

TEST(DualDelay, SyncTailsIdsAndTheOlderModDepth)
{
    {
        auto delay = std::make_shared<DualDelay>();
        delay->SetFloatParameter(Ids().delayTime, 0.3f);
        EffectRig rig(delay, 48000.0f);
        delay->SetSyncToHost(true);
        EXPECT_FLOAT_EQ(delay->GetFloatParameter(Ids().delayTime), 0.5f); // 0.6001 beats
        EXPECT_FLOAT_EQ(static_cast<const DualDelayState*>(delay->GetSharedState())->delayTime.Load(), 0.5f);
        const auto io = Impulse(rig, 13000);
        EXPECT_NEAR(EchoLevel(io[0], 12000.0, 48000.0), 0.3 * std::sqrt(0.5), 1e-3); // 0.5 beats at 120 BPM
        delay->SetSyncToHost(false);
        EXPECT_FLOAT_EQ(delay->GetFloatParameter(Ids().delayTime), 0.25f);
    }
    {
        auto delay = std::make_shared<DualDelay>();
        delay->SetFloatParameter(Ids().feedback, 0.0f);
        EffectRig rig(delay, 48000.0f);
        EXPECT_EQ(delay->GetTailSamples(), 6000u);
        ChannelSignals io(2, effect_test::WhiteNoise(1000, 4));
        const auto in = io;
        rig.Render(io);
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < 1000; ++i)
                ASSERT_FLOAT_EQ(io[c][i], in[c][i] * std::sqrt(0.5f)) << "Feedback 0 leaves the dry signal";
    }
    for (const std::uint32_t channels : { 1u, 4u })
    {
        EffectRig rig(std::make_shared<DualDelay>(), 48000.0f, channels);
        ChannelSignals io(channels, effect_test::WhiteNoise(7000, 5));
        const auto in = io;
        rig.Render(io);
        EXPECT_EQ(io, in) << channels << " channels pass untouched";
    }
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    DualDelay delay;
    EXPECT_EQ(delay.MapParameterId(base + 14), Ids().interpolation);
    EXPECT_EQ(delay.MapParameterId(base + 1), Ids().delayRatio);
    EXPECT_EQ(delay.MapParameterId(base + 19), base + 19);
    struct Case
    {
        const char* xml;
        int version;
        float depth;
    };
    const Case cases[] = { { R"(<DualDelay ModDepth="2"/>)", 0, 12.566371f },
                           { R"(<DualDelay ModDepth="5"/>)", 0, 20.0f },
                           { R"(<DualDelay ModDepth="2"/>)", 1, 2.0f },
                           { R"(<DualDelay ModDepth="2"/>)", -1, 2.0f } };
    for (const auto& c : cases)
    {
        DualDelay fresh;
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        ASSERT_TRUE(fresh.ReadProperties(*document.RootElement(), c.version));
        EXPECT_FLOAT_EQ(fresh.GetFloatParameter(Ids().modDepth), c.depth) << c.xml << " version " << c.version;
    }
}

} // namespace qel::dual_delay_tests
