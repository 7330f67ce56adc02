// The FX delay: echo positions per rate, feedback powers held within 0 .. 1, the drive on the
// way in and the knob filter on the recirculation only, the stereo and surround pans, tempo sync
// and drift, untouched layouts, generic ids and legacy attributes. The rules every effect
// follows are in the rules sweep.

#include "EffectTestKit.h"

#include "effects/delay-reverb/FxDelay.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qel::fx_delay_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;

std::shared_ptr<FxDelay> Make(float seconds, float feedback, float cutoff = 0.0f)
{
    auto delay = std::make_shared<FxDelay>();
    const auto& ids = GetFxDelayParameterIds();
    delay->SetFloatParameter(ids.delayTime, seconds);
    delay->SetFloatParameter(ids.feedback, feedback);
    delay->SetFloatParameter(ids.cutoff, cutoff);
    return delay;
}

/** An impulse of the height in channel 0 (the others silent), rendered for frames. */
ChannelSignals Impulse(EffectRig& rig, std::size_t frames, float height = 1.0f)
{
    ChannelSignals io(rig.Channels(), std::vector<float>(frames, 0.0f));
    io[0][0] = height;
    rig.Render(io);
    return io;
}

std::vector<std::size_t> NonZero(const std::vector<float>& signal)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < signal.size(); ++i)
        if (signal[i] != 0.0f)
            at.push_back(i);
    return at;
}

TEST(FxDelay, EchoesAreTheLengthLateWithFeedbackPowersHeldAtOne)
{
    // 1 s is floor(fs) + 2 samples at every rate.
    for (const float rate : effect_test::kRates)
    {
        EffectRig rig(Make(1.0f, 0.0f), rate, 1);
        const auto length = static_cast<std::size_t>(rate) + 2;
        const auto io = Impulse(rig, length + 10);
        EXPECT_EQ(NonZero(io[0]), (std::vector<std::size_t> { length })) << rate;
        EXPECT_EQ(io[0][length], 1.0f) << rate;
    }
    struct Case
    {
        float feedback, ratio;
    };
    const Case cases[] = { { 0.5f, 0.5f }, { 1.0f, 1.0f }, { 2.0f, 1.0f } };
    for (const auto& c : cases)
    {
        EffectRig rig(Make(0.01f, c.feedback), 48000.0f, 1);
        const auto io = Impulse(rig, 5 * 482 + 10);
        EXPECT_EQ(NonZero(io[0]), (std::vector<std::size_t> { 482, 964, 1446, 1928, 2410 })) << c.feedback;
        for (std::size_t echo = 1; echo <= 5; ++echo)
            EXPECT_FLOAT_EQ(io[0][echo * 482], std::pow(c.ratio, float(echo - 1))) << c.feedback << " echo " << echo;
    }
}

TEST(FxDelay, DriveOnTheWayInAndTheFilterOnTheRecirculationOnly)
{
    struct Drive
    {
        float cutoff;
        bool bypass;
        float input, echo;
    };
    // k = 38 at either end of the knob: 1 stays 1, 0.1 becomes 3.9 / 4.8.
    const Drive drives[] = { { 0.0f, false, 0.1f, 0.1f },   { -1.0f, false, 1.0f, 1.0f },
                             { 1.0f, false, 0.1f, 0.8125f }, { -1.0f, false, 0.1f, 0.8125f },
                             { 1.0f, true, 0.1f, 0.1f } };
    for (const auto& c : drives)
    {
        auto delay = Make(0.01f, 0.0f, c.cutoff);
        delay->SetBoolParameter(GetFxDelayParameterIds().bypassDrive, c.bypass);
        EffectRig rig(delay, 48000.0f, 1);
        const auto io = Impulse(rig, 600, c.input);
        EXPECT_FLOAT_EQ(io[0][482], c.echo) << c.cutoff << (c.bypass ? " bypassed" : "");
    }
    struct Filter
    {
        float cutoff;
        double passHz, cornerHz, stopHz;
    };
    // Knob -1: a low-pass 6 dB down at 110.25 Hz; +1: a high-pass 6 dB down at 6615 Hz; a knob
    // just below the centre: a low-pass near 22 kHz that keeps the echoes.
    const Filter filters[] = { { -1.0f, 20.0, 110.25, 2000.0 }, { 1.0f, 20000.0, 6615.0, 500.0 },
                               { -0.001f, 1000.0, 1000.0, 0.0 } };
    for (const auto& c : filters)
    {
        EffectRig rig(Make(0.1f, 1.0f, c.cutoff), 48000.0f, 1);
        const auto io = Impulse(rig, 3 * 4802);
        EXPECT_EQ(NonZero(std::vector<float>(io[0].begin(), io[0].begin() + 9604)), (std::vector<std::size_t> { 4802 }));
        const std::span<const float> second(io[0].data() + 9604, 4802);
        EXPECT_NEAR(effect_test::MagnitudeDb(second, c.passHz, 48000.0), 0.0, 0.5) << c.cutoff;
        if (c.stopHz > 0.0)
        {
            EXPECT_NEAR(effect_test::MagnitudeDb(second, c.cornerHz, 48000.0), -6.0, 1.0) << c.cutoff;
            EXPECT_LT(effect_test::MagnitudeDb(second, c.stopHz, 48000.0), -30.0) << c.cutoff;
        }
    }
}

TEST(FxDelay, PansTheEchoOverStereoAndSurroundAndLeavesOtherLayouts)
{
    // Speed 0 holds the pan at the start of its cycle: the stereo echo sits in the middle, the
    // surround echo at the front centre with its power kept. The sum enters at 1 / sqrt(N).
    for (const std::uint32_t channels : { 2u, 4u, 6u, 7u, 8u, 12u })
    {
        auto delay = Make(0.01f, 0.0f);
        delay->SetFloatParameter(GetFxDelayParameterIds().speed, 0.0f);
        EffectRig rig(delay, 48000.0f, channels);
        const auto io = Impulse(rig, 600);
        double power = 0.0;
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            EXPECT_EQ(io[c][0], 0.0f) << channels << ": Mix 1 leaves no dry signal";
            power += double(io[c][482]) * io[c][482];
        }
        if (channels == 2)
        {
            EXPECT_EQ(io[0][482], 0.5f);
            EXPECT_EQ(io[1][482], 0.5f);
        }
        else
            EXPECT_NEAR(power, 1.0 / channels, 1e-6) << channels;
    }
    // Speed 1 Hz moves the stereo echo between the sides: a quarter cycle later it is all right.
    {
        auto delay = Make(0.25f, 0.0f);
        delay->SetFloatParameter(GetFxDelayParameterIds().speed, 1.0f);
        EffectRig rig(delay, 48000.0f);
        const auto io = Impulse(rig, 12100);
        EXPECT_NEAR(io[1][12002], 1.0f, 1e-3f);
        EXPECT_NEAR(io[0][12002], 0.0f, 1e-3f);
    }
    for (const std::uint32_t channels : { 3u, 5u })
    {
        EffectRig rig(Make(0.01f, 0.5f), 48000.0f, channels);
        ChannelSignals io(channels, effect_test::WhiteNoise(2000, 3));
        const auto in = io;
        rig.Render(io);
        EXPECT_EQ(io, in) << channels << " channels pass untouched";
    }
}

TEST(FxDelay, SyncTableAndATempoWobbleKeepsTheEchoes)
{
    const auto& ids = GetFxDelayParameterIds();
    auto delay = Make(1.0f, 0.5f);
    EffectRig rig(delay, 48000.0f, 1);
    delay->SetSyncToHost(true);
    EXPECT_FLOAT_EQ(delay->GetFloatParameter(ids.delayTime), 2.0f); // 2.0001 beats
    EXPECT_FLOAT_EQ(delay->GetFloatParameter(ids.speed), 4.0f);     // beats per cycle
    EXPECT_FLOAT_EQ(static_cast<const FxDelayState*>(delay->GetSharedState())->delayTime.Load(), 2.0f);
    // 2 beats at 120 BPM: 48,000 samples plus 2, through a host tempo wobbling by 0.00001 BPM
    // (which would cross the whole sample and restart the line).
    ChannelSignals io(1, std::vector<float>(512, 0.0f));
    io[0][0] = 1.0f;
    std::vector<float> out;
    for (int block = 0; block < 200; ++block)
    {
        rig.context.GetMusicalContext().tempo = block % 2 == 0 ? 119.99999f : 120.00001f;
        rig.Render(io);
        out.insert(out.end(), io[0].begin(), io[0].end());
        io.assign(1, std::vector<float>(512, 0.0f));
    }
    EXPECT_EQ(NonZero(out), (std::vector<std::size_t> { 48002, 96004 }));
    EXPECT_FLOAT_EQ(out[96004], 0.5f);
    delay->SetSyncToHost(false);
    EXPECT_NEAR(delay->GetFloatParameter(ids.delayTime), 1.0f, 1e-6f);
    EXPECT_NEAR(delay->GetFloatParameter(ids.speed), 0.5f, 1e-6f);
}

TEST(FxDelay, GenericIdsAndLegacyAttributes)
{
    const auto& ids = GetFxDelayParameterIds();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    FxDelay delay;
    const std::uint32_t map[] = { ids.delayTime, ids.feedback, ids.cutoff, ids.speed, ids.mix, base + 5 };
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(delay.MapParameterId(base + i), map[i]) << i;
    EXPECT_EQ(delay.GetTailSamples(), 0xFFFFFFFFu);
    struct Case
    {
        const char* xml;
        float mix, cutoff;
    };
    const Case cases[] = { { R"(<FxDelay WetMix="35" Filter="0.2"/>)", 0.35f, 0.2f },
                           { R"(<FxDelay WetMix="0.35"/>)", 0.35f, 0.0f },
                           { R"(<FxDelay Mix="0.2"/>)", 1.0f, 0.0f } };
    for (const auto& c : cases)
    {
        FxDelay fresh;
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        ASSERT_TRUE(fresh.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
        EXPECT_FLOAT_EQ(fresh.GetFloatParameter(ids.mix), c.mix) << c.xml;
        EXPECT_FLOAT_EQ(fresh.GetFloatParameter(ids.cutoff), c.cutoff) << c.xml;
    }
}

} // namespace qel::fx_delay_tests
