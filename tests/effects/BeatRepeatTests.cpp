// The beat repeat: the loop's length and content per rate, the crossfade, a loop time cut to the
// recording, a loop time of nothing, restarting on activation, tempo sync, generic ids and
// legacy attributes. The rules every effect follows are in the rules sweep.

#include "EffectTestKit.h"

#include "effects/delay-reverb/BeatRepeat.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qel::beat_repeat_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;

const BeatRepeatParameterIds& Ids()
{
    return GetBeatRepeatParameterIds();
}

/** A ramp 1, 2, 3, ... on every channel: each sample names its frame. */
ChannelSignals Ramp(std::uint32_t channels, std::size_t frames)
{
    std::vector<float> ramp(frames);
    // Floats hold whole numbers exactly up to 2^24, far above the longest ramp here, so the tests
    // can compare samples for equality.
    for (std::size_t i = 0; i < frames; ++i)
        ramp[i] = static_cast<float>(i + 1);
    return ChannelSignals(channels, ramp);
}

// The effect is returned already active, so the first frame rendered is also the first one
// recorded.
std::shared_ptr<BeatRepeat> Make(float time, float mix)
{
    auto repeat = std::make_shared<BeatRepeat>();
    repeat->SetFloatParameter(Ids().time, time);
    repeat->SetFloatParameter(Ids().mix, mix);
    repeat->SetBoolParameter(Ids().active, true);
    return repeat;
}

TEST(BeatRepeat, LoopsTheFirstTimeOfTheRecordingSampleExactly)
{
    struct Case
    {
        float rate, time, mix;
        std::size_t loop;
    };
    // The loop is rate times time in frames, such as 44100 x 0.1 = 4410. A time of 0 still loops
    // one frame, which at mix 1 holds the first sample for good and at mix 0 lets the input
    // through.
    const Case cases[] = { { 48000.0f, 0.125f, 1.0f, 6000 }, { 32000.0f, 0.125f, 1.0f, 4000 },
                           { 44100.0f, 0.1f, 0.5f, 4410 },   { 96000.0f, 0.01f, 0.25f, 960 },
                           { 48000.0f, 0.0f, 1.0f, 1 },      { 48000.0f, 0.0f, 0.0f, 1 } };
    for (const auto& c : cases)
    {
        EffectRig rig(Make(c.time, c.mix), c.rate);
        // This covers the recording pass and two full repeats; the minimum of 1000 gives the
        // one-frame loops many repeats too.
        const std::size_t frames = std::max<std::size_t>(3 * c.loop + 100, 1000);
        auto io = Ramp(2, frames);
        rig.Render(io);
        for (std::size_t i = 0; i < frames; ++i)
        {
            const float in = static_cast<float>(i + 1);
            // During the first pass the loop equals the input, so the mix changes nothing until
            // the first wrap. At frame 4410 of the 44.1 kHz case the input is 4411 and the loop 1,
            // which at mix 0.5 gives 2206.
            const float loop = static_cast<float>(i % c.loop + 1);
            ASSERT_EQ(io[1][i], in * (1.0f - c.mix) + loop * c.mix) << c.rate << " " << c.time << " frame " << i;
        }
    }
}

TEST(BeatRepeat, InactivePassesAndActivationRestartsTheRecording)
{
    auto repeat = Make(0.01f, 1.0f);
    repeat->SetBoolParameter(Ids().active, false);
    EffectRig rig(repeat, 48000.0f);
    auto io = Ramp(2, 2000);
    const auto in = io;
    rig.Render(io);
    EXPECT_EQ(io, in) << "inactive";
    repeat->SetBoolParameter(Ids().active, true);
    io = Ramp(2, 2000);
    rig.Render(io);
    // A recording begun during the inactive render would be 2000 frames old here, 80 frames into
    // its loop, and would give 81 instead.
    EXPECT_EQ(io[0][480], 1.0f) << "the loop of 480 starts at the first frame after activation";
    // Switching on again starts a new recording; staying on keeps the loop.
    repeat->SetBoolParameter(Ids().active, true);
    // A constant 7 differs from the ramp value expected next, so the check can tell the kept loop
    // from new input.
    io.assign(2, std::vector<float>(1000, 7.0f));
    rig.Render(io);
    EXPECT_EQ(io[0][0], static_cast<float>(2000 % 480 + 1));
    // Off and on again with no render in between must still count as a new activation.
    repeat->SetBoolParameter(Ids().active, false);
    repeat->SetBoolParameter(Ids().active, true);
    io.assign(2, std::vector<float>(1000, 7.0f));
    rig.Render(io);
    // Frame 700 lies in the second pass of the new loop, so the 7 is played from the recording.
    // The old ramp loop would give 341 here.
    EXPECT_EQ(io[0][700], 7.0f);
}

TEST(BeatRepeat, ALongLoopIsCutToTheRecording)
{
    // Beyond 4 s of recording the loop is the whole 192,000-sample buffer.
    auto repeat = Make(4.0f, 1.0f);
    // 9 s would need 432,000 frames at 48 kHz.
    repeat->SetFloatParameter(Ids().time, 9.0f);
    EffectRig rig(repeat, 48000.0f, 1);
    auto io = Ramp(1, 192000 + 10);
    rig.Render(io);
    // The two neighbouring frames pin the length: a shorter loop would have wrapped before the
    // first, and a longer one would give 192001 at the second.
    EXPECT_EQ(io[0][191999], 192000.0f);
    EXPECT_EQ(io[0][192000], 1.0f);
}

TEST(BeatRepeat, SyncIdsAndLegacyAttributes)
{
    struct Case
    {
        float seconds, beats, back;
    };
    // At 120 BPM 0.125 s is exactly a quarter beat and survives the round trip. 0.3 s is 0.6
    // beats, which snaps to 0.5 and comes back as 0.25 s, so switching sync on and off can change
    // the time.
    const Case cases[] = { { 0.125f, 0.25f, 0.125f }, { 0.3f, 0.5f, 0.25f } };
    for (const auto& c : cases)
    {
        auto repeat = Make(c.seconds, 1.0f);
        EffectRig rig(repeat, 48000.0f, 1);
        repeat->SetSyncToHost(true);
        EXPECT_FLOAT_EQ(repeat->GetFloatParameter(Ids().time), c.beats) << c.seconds;
        repeat->SetSyncToHost(false);
        EXPECT_FLOAT_EQ(repeat->GetFloatParameter(Ids().time), c.back) << c.seconds;
    }
    {
        // 1 beat at 120 BPM loops 0.5 s.
        auto repeat = Make(1.0f, 1.0f);
        repeat->SetSyncToHost(true);
        // The time is written after the switch because switching converts the stored value; from
        // here on the number means beats.
        repeat->SetFloatParameter(Ids().time, 1.0f);
        EffectRig rig(repeat, 48000.0f, 1);
        auto io = Ramp(1, 24010);
        rig.Render(io);
        EXPECT_EQ(io[0][23999], 24000.0f);
        EXPECT_EQ(io[0][24000], 1.0f);
    }
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    BeatRepeat repeat;
    EXPECT_EQ(repeat.MapParameterId(base), Ids().active);
    EXPECT_EQ(repeat.MapParameterId(base + 1), Ids().time);
    EXPECT_EQ(repeat.MapParameterId(base + 2), Ids().mix);
    // An id past the three mapped parameters comes back unchanged.
    EXPECT_EQ(repeat.MapParameterId(base + 3), base + 3);
    tinyxml2::XMLDocument document;
    // With both spellings present the prefixed time wins, 0.5 over 0.2, and WetMix is read as the
    // mix.
    ASSERT_EQ(document.Parse(R"(<BeatRepeat Time="0.2" BeatRepeat::Time="0.5" WetMix="0.75"/>)"), tinyxml2::XML_SUCCESS);
    ASSERT_TRUE(repeat.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_FLOAT_EQ(repeat.GetFloatParameter(Ids().time), 0.5f);
    EXPECT_FLOAT_EQ(repeat.GetFloatParameter(Ids().mix), 0.75f);
    // The plain names count when they stand alone. The same effect is read into again, so they
    // must also replace the 0.5 and 0.75 left from the first read.
    ASSERT_EQ(document.Parse(R"(<BeatRepeat Time="0.2" Mix="0.3"/>)"), tinyxml2::XML_SUCCESS);
    ASSERT_TRUE(repeat.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_FLOAT_EQ(repeat.GetFloatParameter(Ids().time), 0.2f);
    EXPECT_FLOAT_EQ(repeat.GetFloatParameter(Ids().mix), 0.3f);
}

} // namespace qel::beat_repeat_tests
