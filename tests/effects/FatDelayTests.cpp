// The fat delay: the four taps per Diffusion, the filtered recirculation, tails that follow a
// Feedback change, tempo sync, layouts and legacy attributes. The rules every effect follows are
// in the rules sweep.

#include "EffectTestKit.h"

#include "effects/delay-reverb/FatDelay.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qel::fat_delay_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;
using effect_test::WhiteNoise;

/** Output of a click on the left input only. */
ChannelSignals LeftClick(EffectRig& rig, std::size_t frames, std::uint32_t block = 512)
{
    ChannelSignals io(rig.Channels(), std::vector<float>(frames, 0.0f));
    io[0][0] = 1.0f;
    const std::uint32_t pattern[] = { block };
    rig.Render(io, pattern);
    return io;
}

struct Tap
{
    std::size_t frame;
    float level;
};

/** The frames whose magnitude passes 0.05 (a fractional tap spreads over its neighbours), with
    the level of the largest of each run. */
std::vector<Tap> Taps(const std::vector<float>& x)
{
    std::vector<Tap> taps;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 0.05f && (taps.empty() || i > taps.back().frame + 3))
            taps.push_back({ i, x[i] });
        else if (std::fabs(x[i]) > 0.05f && std::fabs(x[i]) > std::fabs(taps.back().level))
            taps.back() = { i, x[i] };
    return taps;
}

TEST(FatDelay, TapTablePerDiffusion)
{
    struct Case
    {
        float diffusion;
        std::vector<Tap> left, right; // x = 0.1 s = 4,800 samples at 48 kHz
    };
    const Case cases[] = {
        { 1.0f, { { 4800, 2.0f } }, { { 9600, 2.0f } } },                     // A = C at x; B = D at 2x
        { 0.0f, { { 4800, 1.0f } }, { { 4800, 1.0f } } },                     // C and D silent
        { 0.1f, { { 4800, 1.0f }, { 9120, 0.4f } }, { { 5280, 1.0f }, { 9600, 0.4f } } },
    };
    for (const auto& c : cases)
    {
        auto delay = std::make_shared<FatDelay>();
        delay->SetFloatParameter(GetFatDelayParameterIds().diffusion, c.diffusion);
        EffectRig rig(delay, 48000.0f);
        const auto io = LeftClick(rig, 12000);
        for (std::size_t side = 0; side < 2; ++side)
        {
            const auto taps = Taps(io[side]);
            const auto& expected = side == 0 ? c.left : c.right;
            ASSERT_EQ(taps.size(), expected.size()) << c.diffusion << " side " << side;
            for (std::size_t k = 0; k < taps.size(); ++k)
            {
                EXPECT_EQ(taps[k].frame, expected[k].frame) << c.diffusion << " side " << side;
                EXPECT_NEAR(taps[k].level, expected[k].level, 2e-3f) << c.diffusion << " side " << side;
            }
        }
    }
}

TEST(FatDelay, CutoffFiltersTheRecirculationOnly)
{
    struct Case
    {
        float cutoff;
        double passHz, stopHz;
    };
    const Case cases[] = { { -1.0f, 20.0, 2000.0 }, { 1.0f, 20000.0, 500.0 } };
    for (const auto& c : cases)
    {
        auto delay = std::make_shared<FatDelay>();
        const auto& ids = GetFatDelayParameterIds();
        delay->SetFloatParameter(ids.diffusion, 0.0f);
        delay->SetFloatParameter(ids.feedback, 1.0f);
        delay->SetFloatParameter(ids.cutoff, c.cutoff);
        EffectRig rig(delay, 48000.0f);
        const auto io = LeftClick(rig, 14400);
        EXPECT_FLOAT_EQ(io[0][4800], 1.0f) << "the first echo is unfiltered";
        const std::span<const float> second(io[0].data() + 9600, 4800);
        EXPECT_NEAR(effect_test::MagnitudeDb(second, c.passHz, 48000.0), 0.0, 0.5) << c.cutoff;
        EXPECT_LT(effect_test::MagnitudeDb(second, c.stopHz, 48000.0), -30.0) << c.cutoff;
    }
}

TEST(FatDelay, TailTableAndATailThatFollowsFeedback)
{
    struct Case
    {
        float feedback, seconds;
        std::uint32_t tail;
    };
    const Case cases[] = {
        { 0.0f, 0.1f, 9602 },         // the right side's 2x line, with its two samples
        { 0.1f, 0.1f, 43202 },        // 2 x 0.1 s x 4.5: 90 dB down
        { 0.5f, 1.0f, 0xFFFFFFFFu },  // 29.9 s
        { 1.0f, 0.1f, 0xFFFFFFFFu },
    };
    const auto& ids = GetFatDelayParameterIds();
    for (const auto& c : cases)
    {
        auto delay = std::make_shared<FatDelay>();
        delay->SetFloatParameter(ids.feedback, c.feedback);
        delay->SetFloatParameter(ids.delayTime, c.seconds);
        EffectRig rig(delay, 48000.0f);
        EXPECT_EQ(delay->GetTailSamples(), c.tail) << c.feedback;
    }

    // Feedback raised while the first echo is under way: the echoes keep recirculating past
    // the tail computed for Feedback 0.
    auto delay = std::make_shared<FatDelay>();
    delay->SetFloatParameter(ids.diffusion, 0.0f);
    EffectRig rig(delay, 48000.0f);
    ChannelSignals io(2, std::vector<float>(512, 0.0f));
    io[0][0] = 1.0f;
    rig.Render(io);
    io.assign(2, std::vector<float>(512, 0.0f));
    rig.Render(io); // the silent stretch starts: the tail is asked for
    delay->SetFloatParameter(ids.feedback, 0.9f);
    ChannelSignals rest(2, std::vector<float>(30000, 0.0f));
    rig.Render(rest);
    EXPECT_GT(effect_test::Peak(std::span<const float>(rest[0]).subspan(20000)), 0.3f);
}

TEST(FatDelay, SyncLayoutsIdsAndLegacyAttributes)
{
    const auto& ids = GetFatDelayParameterIds();
    {
        // At 120 BPM: 0.1 s is 0.2001 beats, snapped to 3/16; 32 beats are held at 10 s.
        FatDelay delay;
        delay.SetSyncToHost(true);
        EXPECT_FLOAT_EQ(delay.GetFloatParameter(ids.delayTime), 0.1875f);
        delay.SetSyncToHost(false);
        EXPECT_FLOAT_EQ(delay.GetFloatParameter(ids.delayTime), 0.09375f);
        delay.SetSyncToHost(true);
        EXPECT_FLOAT_EQ(delay.DelaySeconds(16.0f), 8.0f);
        EXPECT_EQ(delay.DelaySeconds(32.0f), 10.0f);
    }
    for (const std::uint32_t channels : { 1u, 3u, 5u })
    {
        auto delay = std::make_shared<FatDelay>();
        EffectRig rig(delay, 48000.0f, channels);
        ChannelSignals io(channels, WhiteNoise(6000, 2));
        const auto in = io;
        rig.Render(io);
        EXPECT_EQ(io, in) << channels << " channels pass untouched";
    }
    {
        // Eight channels: only the front pair is processed.
        auto delay = std::make_shared<FatDelay>();
        EffectRig rig(delay, 48000.0f, 8);
        const auto io = LeftClick(rig, 10000);
        EXPECT_FLOAT_EQ(io[0][4800], 2.0f);
        for (std::size_t ch = 2; ch < 8; ++ch)
            EXPECT_EQ(effect_test::Peak(io[ch]), 0.0f) << ch;
    }
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    FatDelay delay;
    const std::uint32_t map[] = { ids.delayTime, ids.feedback, ids.diffusion, ids.cutoff, ids.mix, base + 5 };
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(delay.MapParameterId(base + i), map[i]) << i;

    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<FatDelay WetMix="50" Filter="-0.5"/>)"), tinyxml2::XML_SUCCESS);
    ASSERT_TRUE(delay.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_FLOAT_EQ(delay.GetFloatParameter(ids.mix), 0.5f);
    EXPECT_FLOAT_EQ(delay.GetFloatParameter(ids.cutoff), -0.5f);
    ASSERT_EQ(document.Parse("<FatDelay/>"), tinyxml2::XML_SUCCESS);
    ASSERT_TRUE(delay.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_FLOAT_EQ(delay.GetFloatParameter(ids.mix), 1.0f);
}

} // namespace qel::fat_delay_tests
