// The ping-pong delay: the hop path of an impulse on every layout and direction (7 channels on
// the six-channel routing with channel 6 on its own, 12 on the eight-channel routing), feedback
// held at 1, tails, untouched layouts, generic ids and legacy attributes. The rules every effect
// follows are in the rules sweep.

#include "EffectTestKit.h"

#include "effects/delay-reverb/PingPongDelay.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qel::ping_pong_delay_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;
using effect_test::WhiteNoise;

// Every echo position below is a multiple of this, so it holds only together with the 0.01 s set
// in Make and rigs running at 48000.
constexpr std::size_t kHop = 482; // 0.01 s at 48 kHz, plus 2

// Mix and cutoff stay at their defaults. The exact levels and sample counts below rely on those
// defaults giving single-sample echoes with no dry sound.
std::shared_ptr<PingPongDelay> Make(float spread, float feedback)
{
    auto delay = std::make_shared<PingPongDelay>();
    const auto& ids = GetPingPongDelayParameterIds();
    delay->SetFloatParameter(ids.delayTime, 0.01f);
    delay->SetFloatParameter(ids.spread, spread);
    delay->SetFloatParameter(ids.feedback, feedback);
    return delay;
}

TEST(PingPongDelay, AnImpulseHopsAlongEachLayoutsPath)
{
    struct Case
    {
        std::uint32_t channels;
        float spread;
        // Each path ends on the channel it began with, which shows that the ring closes. Channels
        // absent from a path must stay silent: with 12 channels these are 3, 4, 7, 10 and 11.
        std::vector<std::uint32_t> path; // the channel sounding at hop 1, 2, ...
    };
    const Case cases[] = {
        { 1, -1.0f, { 0, 0, 0 } },
        { 2, -1.0f, { 0, 1, 0, 1 } },
        { 2, 1.0f, { 1, 0, 1, 0 } },
        { 4, -1.0f, { 0, 2, 3, 1, 0 } },
        { 4, 1.0f, { 1, 3, 2, 0, 1 } },
        { 6, -1.0f, { 0, 4, 5, 1, 2, 0 } },
        { 6, 1.0f, { 1, 5, 4, 0, 2, 1 } },
        { 7, -1.0f, { 0, 4, 5, 1, 2, 0 } },
        { 8, -1.0f, { 0, 6, 4, 5, 7, 1, 2, 0 } },
        { 8, 1.0f, { 1, 7, 5, 4, 6, 0, 2, 1 } },
        { 12, -1.0f, { 0, 8, 5, 6, 9, 1, 2, 0 } },
    };
    for (const auto& c : cases)
    {
        auto delay = Make(c.spread, 0.5f);
        EffectRig rig(delay, 48000.0f, c.channels);
        // One hop more than the path: with five hops the buffer has 2892 frames, the last echo
        // lands on frame 2410 and a sixth would fall just past the end, so the count below needs
        // no allowance for it.
        ChannelSignals io(c.channels, std::vector<float>(kHop * (c.path.size() + 1), 0.0f));
        io[0][0] = 1.0f; // the sum enters the ring Spread picks
        rig.Render(io);
        // The first echo comes back at full level and feedback applies from the second on, so at
        // 0.5 the third hop is 0.25.
        for (std::size_t hop = 1; hop <= c.path.size(); ++hop)
            for (std::uint32_t ch = 0; ch < c.channels; ++ch)
                EXPECT_FLOAT_EQ(io[ch][hop * kHop], ch == c.path[hop - 1] ? std::pow(0.5f, float(hop - 1)) : 0.0f)
                    << c.channels << " channels, spread " << c.spread << ", hop " << hop << ", channel " << ch;
        for (std::uint32_t ch = 0; ch < c.channels; ++ch)
        {
            // Render works in place, so the input impulse at frame 0 must be gone too: on channel
            // 0 it would add one to the count.
            std::size_t sounding = 0;
            for (const float v : io[ch])
                sounding += v != 0.0f;
            EXPECT_EQ(sounding, static_cast<std::size_t>(std::count(c.path.begin(), c.path.end(), ch)))
                << c.channels << " channels, channel " << ch << ": nothing between the hops";
        }
    }
}

TEST(PingPongDelay, StereoEchoesAlternateAndFeedbackIsHeldAtOne)
{
    struct Case
    {
        float feedback;
        std::vector<float> levels; // left, right, left, ... at each hop
    };
    // An impulse in both channels: 2 on the left, then 1 on the right, 0.5 ...
    const Case cases[] = { { 0.5f, { 2.0f, 1.0f, 0.5f, 0.25f } }, { 2.0f, { 2.0f, 2.0f, 2.0f, 2.0f } } };
    for (const auto& c : cases)
    {
        auto delay = Make(-1.0f, c.feedback);
        EffectRig rig(delay, 48000.0f);
        ChannelSignals io(2, std::vector<float>(kHop * 5, 0.0f));
        io[0][0] = io[1][0] = 1.0f;
        rig.Render(io);
        // Odd hops are read from the left and even hops from the right, since Spread -1 starts the
        // ring on channel 0.
        for (std::size_t hop = 1; hop <= c.levels.size(); ++hop)
            EXPECT_FLOAT_EQ(io[(hop - 1) % 2][hop * kHop], c.levels[hop - 1]) << c.feedback << " hop " << hop;
    }
}

TEST(PingPongDelay, TailsUntouchedLayoutsIdsAndLegacyAttributes)
{
    const auto& ids = GetPingPongDelayParameterIds();
    struct Case
    {
        float feedback, seconds;
        std::uint32_t tail;
    };
    // With no feedback the tail is one delay, 4800 + 2 frames. At 0.5 each echo loses about 6 dB,
    // so 71755 frames, nearly 15 hops, is a fall of about 90 dB. The largest 32-bit value is
    // expected already at 0.999 with a 1 s delay, not just at 1.
    const Case cases[] = { { 0.5f, 0.1f, 71755 }, { 0.0f, 0.1f, 4802 }, { 0.999f, 1.0f, 0xFFFFFFFFu },
                           { 1.0f, 0.1f, 0xFFFFFFFFu } };
    for (const auto& c : cases)
    {
        auto delay = std::make_shared<PingPongDelay>();
        delay->SetFloatParameter(ids.feedback, c.feedback);
        delay->SetFloatParameter(ids.delayTime, c.seconds);
        EffectRig rig(delay, 48000.0f);
        EXPECT_EQ(delay->GetTailSamples(), c.tail) << c.feedback;
    }
    for (const std::uint32_t channels : { 3u, 5u })
    {
        auto delay = std::make_shared<PingPongDelay>();
        EffectRig rig(delay, 48000.0f, channels);
        ChannelSignals io(channels, WhiteNoise(6000, 2));
        // Kept because Render overwrites io; the comparison is exact, sample by sample.
        const auto in = io;
        rig.Render(io);
        EXPECT_EQ(io, in) << channels << " channels pass untouched";
    }
    {
        PingPongDelay delay;
        delay.SetSyncToHost(true);
        EXPECT_FLOAT_EQ(delay.GetFloatParameter(ids.delayTime), 0.1875f);
    }
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    PingPongDelay delay;
    // The first five generic ids map by position, so their order matters; base + 5 lies past them
    // and must come back unchanged.
    const std::uint32_t map[] = { ids.delayTime, ids.feedback, ids.cutoff, ids.spread, ids.mix, base + 5 };
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(delay.MapParameterId(base + i), map[i]) << i;
    tinyxml2::XMLDocument document;
    // WetMix is a percentage, so 50 reads as 0.5, while Filter is taken as it stands. The text has
    // no spread attribute, and spread must be 0 after the read.
    ASSERT_EQ(document.Parse(R"(<PingPongDelay WetMix="50" Filter="0.2"/>)"), tinyxml2::XML_SUCCESS);
    ASSERT_TRUE(delay.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_FLOAT_EQ(delay.GetFloatParameter(ids.mix), 0.5f);
    EXPECT_FLOAT_EQ(delay.GetFloatParameter(ids.cutoff), 0.2f);
    EXPECT_FLOAT_EQ(delay.GetFloatParameter(ids.spread), 0.0f);
}

} // namespace qel::ping_pong_delay_tests
