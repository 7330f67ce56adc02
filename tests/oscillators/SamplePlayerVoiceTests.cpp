/*
 * Plays synthetic samples, mostly ramps whose values tell which frame was read, through one voice
 * and checks frames, positions and the finished flag. Options and Looped describe a playback;
 * VoiceRig builds the plan from it, places the voice on that plan and collects the blocks. An edit
 * of a running voice rebuilds the plan and then has ApplyRevisionChange fit the voice to it,
 * except where a test checks how the render itself copes with a position outside the data. The
 * later tests feed in broken and random options and count allocations.
 */
#include "engine/element/BlockArena.h"
#include "engine/oscillators/sample/SamplePlayerVoice.h"
#include "engine/oscillators/sample/SamplePlayerVoicePlan.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace qel
{
namespace
{

/** A sample laid out as memory samples are (one guard frame before frame 0, two after the last),
    in a buffer of exactly that size so that the sanitizers see any read beyond it. */
struct TestSample
{
    std::uint32_t channels = 1;
    std::uint32_t frames = 0;
    std::vector<float> buffer;

    static TestSample FromFunction(std::uint32_t frames, std::uint32_t channels,
                                   const std::function<float(std::uint32_t frame, std::uint32_t channel)>& value)
    {
        TestSample sample;
        sample.channels = channels;
        sample.frames = frames;
        // Interleaved: 1000 stereo frames make 1003 * 2 = 2006 floats, with frame 0 at index 2.
        // The fill is what sets the guard frames to zero, since the loop below writes the real
        // frames alone.
        sample.buffer.assign(static_cast<std::size_t>(frames + 3) * channels, 0.0f);
        for (std::uint32_t f = 0; f < frames; ++f)
            for (std::uint32_t c = 0; c < channels; ++c)
                sample.buffer[static_cast<std::size_t>(f + 1) * channels + c] = value(f, c);
        return sample;
    }

    /** Frame k holds k / 65536 (exactly representable), channel 1 the negative. */
    static TestSample Ramp(std::uint32_t frames, std::uint32_t channels = 1)
    {
        return FromFunction(frames, channels,
                            [](std::uint32_t f, std::uint32_t c)
                            {
                                // Division by a power of two is exact here, also half way between
                                // two frames, so tests can compare with EXPECT_EQ.
                                const float v = static_cast<float>(f) / 65536.0f;
                                return c == 0 ? v : -v;
                            });
    }

    // Points past the leading guard frame, so index 0 is frame 0. The pointer leads into buffer,
    // so the sample has to outlive the render.
    [[nodiscard]] SampleVoiceFrames Frames() const { return {buffer.data() + channels, false, channels, frames}; }

    [[nodiscard]] float At(std::uint32_t frame, std::uint32_t channel = 0) const
    {
        return buffer[static_cast<std::size_t>(frame + 1) * channels + channel];
    }
};

// Direction 0 plays forward and 1 in reverse. A Stop of 0 or below counts from the sample's end:
// with 10000 frames, -100 means 9900. Nothing is clamped here; Build does that, so tests can pass
// values out of range.
PlaybackOptions Options(std::uint32_t start, std::int32_t stop, std::int32_t direction = 0)
{
    PlaybackOptions options;
    options.start = start;
    options.stop = stop;
    options.playDirection = direction;
    return options;
}

// Type 0 loops forward, 1 alternates and 2 is a one-shot. After a release, playRelease 1 stays in
// the loop and 0 leaves it and plays on to Stop.
PlaybackOptions Looped(PlaybackOptions options, std::int32_t type, std::uint32_t loopStart, std::uint32_t loopEnd,
                       std::uint32_t crossFade = 0, std::int32_t playRelease = 1)
{
    options.loopEnabled = true;
    options.playRelease = playRelease;
    options.loop = SampleLoop(type, loopStart, loopEnd);
    if (crossFade > 0)
    {
        options.loop.SetCrossFade(true);
        options.loop.SetCrossFadeLength(crossFade, true);
    }
    return options;
}

/** One voice over one sample, rendered block by block. */
struct VoiceRig
{
    // Held by reference, so the sample must outlive the rig.
    const TestSample& sample;
    SamplePlayerVoicePlan plan;
    SamplePlayerVoice voice;
    BlockArena scratch{65536};
    // Passed along with each block. Mode 1 reads linearly, which the exact ramp checks depend on.
    std::int32_t mode = 1;

    VoiceRig(const TestSample& s, const PlaybackOptions& options, double rate = 1.0, float sampleStart = 0.0f,
             float startMilliseconds = 0.0f)
        : sample(s)
    {
        // The order is needed: the position comes from the plan's range and direction, and
        // SetStartPosition also gives the rate its sign, which SetRateMagnitude then keeps.
        plan.Build(options, sample.frames);
        voice.SetStartPosition(plan, sampleStart, startMilliseconds, 48000.0f);
        voice.SetRateMagnitude(rate);
        voice.BeginMemoryPlay(plan);
    }

    /** Renders blocks of blockSize until the voice finishes or maxFrames are out; one vector per
        channel with the frames written. */
    std::vector<std::vector<float>> Render(std::uint32_t maxFrames, std::uint32_t blockSize = 64,
                                           const std::function<void(std::uint32_t framesSoFar)>& beforeBlock = {})
    {
        std::vector<std::vector<float>> out(sample.channels);
        std::vector<std::vector<float>> block(sample.channels, std::vector<float>(blockSize));
        std::vector<float*> pointers(sample.channels);
        std::uint32_t total = 0;
        while (total < maxFrames && ! voice.IsFinished())
        {
            if (beforeBlock)
                beforeBlock(total);
            const std::uint32_t n = std::min(blockSize, maxFrames - total);
            for (std::uint32_t c = 0; c < sample.channels; ++c)
                pointers[c] = block[c].data();
            const std::uint32_t got = voice.RenderFromMemory(plan, sample.Frames(), pointers.data(), n, mode, scratch);
            for (std::uint32_t c = 0; c < sample.channels; ++c)
                out[c].insert(out[c].end(), block[c].begin(), block[c].begin() + got);
            total += got;
            // Leaving on a short block also keeps the loop from running forever on a voice that
            // returns 0 frames without being finished.
            if (got < n)
                break;
        }
        return out;
    }
};

float LargestStep(const std::vector<float>& x)
{
    float largest = 0.0f;
    for (std::size_t i = 1; i < x.size(); ++i)
        largest = std::max(largest, std::abs(x[i] - x[i - 1]));
    return largest;
}

//==================================================================================================

TEST(SamplePlayerVoice, ForwardPlayCopiesFramesFromStartAndEndsOneFrameBeforeStop)
{
    // Blocks of 33 do not divide the 799 frames (24 * 33 = 792), so the voice ends inside a block
    // and a short last block is tested too.
    const TestSample sample = TestSample::Ramp(1000, 2);
    VoiceRig rig(sample, Options(100, 900));
    const auto out = rig.Render(5000, 33);

    ASSERT_EQ(out[0].size(), 799u); // frames 100 .. 898
    for (std::uint32_t k = 0; k < out[0].size(); ++k)
    {
        ASSERT_EQ(out[0][k], sample.At(100 + k, 0)) << k;
        ASSERT_EQ(out[1][k], sample.At(100 + k, 1)) << k;
    }
    EXPECT_TRUE(rig.voice.IsFinished());
}

TEST(SamplePlayerVoice, ReversePlayRunsFromStopDownToStart)
{
    const TestSample sample = TestSample::Ramp(1000);
    struct Case
    {
        const char* name;
        std::int32_t stop;
        std::uint32_t firstFrame;
    };
    // Stop 0 means the whole sample: Stop is then one past the last frame, where a voice must
    // still start (on the last frame) instead of finishing silent.
    for (const Case& c : {Case{"Stop inside", 900, 900}, Case{"whole sample", 0, 999}})
    {
        VoiceRig rig(sample, Options(100, c.stop, 1));
        const auto out = rig.Render(5000, 31);

        ASSERT_FALSE(out[0].empty()) << c.name;
        EXPECT_EQ(out[0].front(), sample.At(c.firstFrame)) << c.name;
        for (std::size_t k = 1; k < out[0].size(); ++k)
            ASSERT_LT(out[0][k], out[0][k - 1]) << c.name;
        // Start ends the voice and is not played itself: at rate 1 the last frame read is 101.
        EXPECT_GT(out[0].back(), sample.At(100)) << c.name;
        EXPECT_LE(out[0].back(), sample.At(101)) << c.name;
        EXPECT_TRUE(rig.voice.IsFinished()) << c.name;
    }
}

TEST(SamplePlayerVoice, StartOffsetsAreFractionsOfTheRangeAndMillisecondsAlongTheDirection)
{
    const TestSample sample = TestSample::Ramp(4000);
    struct Case
    {
        std::int32_t direction;
        float sampleStart;
        float milliseconds;
        double expected;
    };
    // The range is 2000 frames long, so a fraction of 0.5 gives 2000 from either end. 10 ms at 48
    // kHz is 480 frames, added to 1000 going forward and taken from 3000 in reverse.
    for (const Case& c : {Case{0, 0.5f, 0.0f, 2000.0}, Case{1, 0.5f, 0.0f, 2000.0}, Case{0, 0.0f, 10.0f, 1480.0},
                          Case{1, 0.0f, 10.0f, 2520.0}})
    {
        SamplePlayerVoicePlan plan;
        plan.Build(Options(1000, 3000, c.direction), sample.frames);
        SamplePlayerVoice voice;
        voice.SetStartPosition(plan, c.sampleStart, c.milliseconds, 48000.0f);
        EXPECT_NEAR(voice.GetPosition(), c.expected, 0.001) << c.direction << " " << c.sampleStart;
        EXPECT_EQ(voice.GetRate(), c.direction == 0 ? 1.0 : -1.0);
    }

    // A reverse voice from 2000 ends at Start 1000.
    VoiceRig rig(sample, Options(1000, 3000, 1), 1.0, 0.5f);
    const auto out = rig.Render(5000);
    EXPECT_EQ(out[0].size(), 1000u);
    EXPECT_EQ(out[0].front(), sample.At(2000));
}

TEST(SamplePlayerVoice, ForwardLoopWrapsByTheLoopLength)
{
    const TestSample sample = TestSample::Ramp(3000);
    VoiceRig rig(sample, Looped(Options(0, 3000), 0, 1000, 2000));
    rig.voice.SetPosition(1990.5);
    rig.voice.ApplyRevisionChange(rig.plan);
    const auto out = rig.Render(20, 7);

    ASSERT_EQ(out[0].size(), 20u);
    // Linear reads of a ramp give the value between two frames exactly.
    for (std::uint32_t k = 0; k < 10; ++k)
        EXPECT_EQ(out[0][k], (1990.5f + static_cast<float>(k)) / 65536.0f) << k;
    // The eleventh position would be 2000.5; less the loop length of 1000 it is 1000.5, so the
    // fraction survives the wrap. The frame before it, at 1999.5, blends with frame 2000 and not
    // with the loop start.
    for (std::uint32_t k = 10; k < 20; ++k)
        EXPECT_EQ(out[0][k], (1000.5f + static_cast<float>(k - 10)) / 65536.0f) << k;
    EXPECT_TRUE(rig.voice.IsInLoop());

    // A one-frame loop four octaves up: the voice runs many loop lengths past the end per frame
    // and must keep looping instead of giving up.
    for (const std::uint32_t crossFade : {0u, 1u})
    {
        // At rate 16 one step crosses 16 lengths of this loop, so taking off the length once is
        // not enough to get back in.
        VoiceRig fast(sample, Looped(Options(0, 3000), 0, 1000, 1001, crossFade), 16.0);
        fast.voice.SetPosition(1000.0);
        fast.voice.ApplyRevisionChange(fast.plan);
        const auto looped = fast.Render(5000);
        ASSERT_EQ(looped[0].size(), 5000u) << crossFade;
        for (std::uint32_t k = 0; k < 5000; ++k)
            ASSERT_TRUE(looped[0][k] >= sample.At(1000) - 1e-6f && looped[0][k] <= sample.At(1001) + 1e-6f)
                << crossFade << " " << k;
    }
}

TEST(SamplePlayerVoice, AlternatingLoopTurnsByReflectionAtBothEnds)
{
    const TestSample sample = TestSample::Ramp(3000);
    VoiceRig rig(sample, Looped(Options(0, 3000), 1, 1000, 1100), 0.75);
    rig.voice.SetPosition(1099.0);
    rig.voice.ApplyRevisionChange(rig.plan);
    rig.Render(2, 1);
    // 1099 -> 1099.75 -> 1100.5 reflects to 2 x 1100 - 1100.5 - 0.75.
    EXPECT_DOUBLE_EQ(rig.voice.GetPosition(), 1098.75);
    EXPECT_DOUBLE_EQ(rig.voice.GetRate(), -0.75);

    // Down the loop and back up at its start.
    const auto out = rig.Render(400, 16);
    // 400 frames at rate 0.75 cover 300 sample frames, three times the loop length, so the voice
    // turns at both ends.
    ASSERT_EQ(out[0].size(), 400u);
    const auto [low, high] = std::minmax_element(out[0].begin(), out[0].end());
    EXPECT_GE(*low, sample.At(1000) - 1.0e-6f);
    EXPECT_LE(*high, sample.At(1100));
    EXPECT_LE(LargestStep(out[0]), 1.0f / 65536.0f + 1.0e-7f); // turns without jumps
}

TEST(SamplePlayerVoice, LoopsJoinWithoutJumpsWithAndWithoutCrossFade)
{
    // 100 frames per period: a loop of whole periods joins by itself; a loop of 1025 frames only
    // with its cross-fade.
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
    const TestSample sample = TestSample::FromFunction(
        20000, 1, [&](std::uint32_t f, std::uint32_t) { return std::sin(twoPi * static_cast<float>(f) / 100.0f); });
    const float sineStep = twoPi / 100.0f; // largest step of the sine itself

    struct Case
    {
        const char* name;
        PlaybackOptions options;
        bool smooth;
    };
    // 5000 to 6000 is ten periods, so the wrap meets the same phase. 5000 to 6025 is 10.25
    // periods: without a cross-fade the wrap drops from a crest, near 1, to the zero at 5000.
    const Case cases[] = {
        {"whole periods", Looped(Options(0, 20000), 0, 5000, 6000), true},
        {"odd length, no cross-fade", Looped(Options(0, 20000), 0, 5000, 6025), false},
        {"odd length, cross-fade 400", Looped(Options(0, 20000), 0, 5000, 6025, 400), true},
        {"alternating, cross-fade 400", Looped(Options(0, 20000), 1, 5000, 6025, 400), true},
    };
    for (const Case& c : cases)
    {
        for (const double rate : {1.0, 0.5, 1.5})
        {
            VoiceRig rig(sample, c.options, rate);
            const auto out = rig.Render(30000, 64);
            ASSERT_EQ(out[0].size(), 30000u) << c.name;
            const float step = LargestStep(out[0]);
            // The sine itself moves by at most sineStep * rate, about 0.063 per frame at rate 1.
            // The bare wrap jumps by far more than 3 such steps, while 1.6 leaves slack for the
            // blend in a cross-fade.
            if (c.smooth)
                EXPECT_LT(step, 1.6f * sineStep * static_cast<float>(rate)) << c.name << " rate " << rate;
            else
                EXPECT_GT(step, 3.0f * sineStep * static_cast<float>(rate)) << c.name << " rate " << rate;
        }
    }
}

TEST(SamplePlayerVoice, CrossFadeLengthIsLimitedByLoopStartAndLoopLength)
{
    SamplePlayerVoicePlan plan;
    // The requested 500 is cut to the smallest of itself, the loop start and the loop length: 100
    // in the first plan, 4300 - 4000 = 300 in the second, and no cut in the third.
    plan.Build(Looped(Options(0, 10000), 0, 100, 5000, 500), 10000);
    EXPECT_EQ(plan.GetCrossFadeLength(), 100u);
    plan.Build(Looped(Options(0, 10000), 0, 4000, 4300, 500), 10000);
    EXPECT_EQ(plan.GetCrossFadeLength(), 300u);
    plan.Build(Looped(Options(0, 10000), 0, 4000, 6000, 500), 10000);
    EXPECT_EQ(plan.GetCrossFadeLength(), 500u);
    // The fade begins with the outgoing signal alone, so entering it makes no step.
    EXPECT_FLOAT_EQ(plan.GetFadeIn()[0], 0.0f);
    EXPECT_FLOAT_EQ(plan.GetFadeOut()[0], 1.0f);
}

TEST(SamplePlayerVoice, ReleaseFollowsPlayRelease)
{
    const TestSample sample = TestSample::Ramp(8000);
    struct Case
    {
        const char* name;
        PlaybackOptions options;
        bool endsAfterRelease;
    };
    const Case cases[] = {
        {"PlayRelease 0 leaves the loop", Looped(Options(0, 8000), 0, 1000, 2000, 0, 0), true},
        {"PlayRelease 1 keeps looping", Looped(Options(0, 8000), 0, 1000, 2000, 0, 1), false},
        {"PlayRelease 0 with cross-fade", Looped(Options(0, 8000), 0, 1000, 2000, 200, 0), true},
        {"alternating, PlayRelease 0", Looped(Options(0, 8000), 1, 1000, 2000, 0, 0), true},
        {"one-shot ignores the loop", Looped(Options(0, 8000), 2, 1000, 2000, 0, 1), true},
    };
    for (const Case& c : cases)
    {
        VoiceRig rig(sample, c.options);
        // In the forward loops, 3500 frames less two loop lengths put the voice at 1500.
        rig.Render(3500); // in the loop by now
        rig.voice.Release();
        // 20000 frames are far more than the way to Stop, so a voice that left the loop must end
        // within them and one that fills them is still looping.
        const auto out = rig.Render(20000);
        if (c.endsAfterRelease)
        {
            EXPECT_TRUE(rig.voice.IsFinished()) << c.name;
            ASSERT_FALSE(out[0].empty()) << c.name;
            EXPECT_GT(out[0].back(), sample.At(7990)) << c.name; // played on to Stop
        }
        else
        {
            EXPECT_FALSE(rig.voice.IsFinished()) << c.name;
            EXPECT_EQ(out[0].size(), 20000u) << c.name;
        }
    }
}

TEST(SamplePlayerVoice, RateChangeKeepsTheNextLoopPointAtTheSameFrame)
{
    const TestSample sample = TestSample::Ramp(8000);
    VoiceRig rig(sample, Looped(Options(0, 8000), 0, 1000, 2000));
    rig.Render(1500);
    // Counted in output frames: from 1500 to the loop end at 2000 it is 500. At rate 2 it must
    // become 250, as 1500 + 250 * 2 is 2000 again; a count left at 500 would carry the voice to
    // 2500.
    const double before = rig.voice.GetFramesToEvent();
    rig.voice.SetRateMagnitude(2.0);
    EXPECT_DOUBLE_EQ(rig.voice.GetFramesToEvent(), before / 2.0);
    EXPECT_DOUBLE_EQ(rig.voice.GetPosition() + rig.voice.GetFramesToEvent() * 2.0, 2000.0);
}

TEST(SamplePlayerVoice, RevisionChangeMovesTheVoiceBackIntoARangeItCanPlay)
{
    const TestSample sample = TestSample::Ramp(8000);
    // Beyond the new loop end: back to the loop start, out of the loop.
    VoiceRig rig(sample, Looped(Options(0, 8000), 0, 1000, 3000));
    rig.Render(2500);
    ASSERT_TRUE(rig.voice.IsInLoop());
    rig.plan.Build(Looped(Options(0, 8000), 0, 1000, 2000), sample.frames);
    rig.voice.ApplyRevisionChange(rig.plan);
    EXPECT_EQ(rig.voice.GetPosition(), 1000.0);
    EXPECT_EQ(rig.Render(5000)[0].size(), 5000u);

    // An alternating loop's backward pass before the new loop start turns forward.
    VoiceRig back(sample, Looped(Options(0, 8000), 1, 1000, 1200));
    // 1200 frames up to the loop end and about 100 back leave the voice near 1100, on its way
    // down. The new loop starts at 1150, so no loop start lies below the voice to turn at, and it
    // has to go forward and enter the loop anew.
    back.Render(1300);
    ASSERT_LT(back.voice.GetRate(), 0.0);
    back.plan.Build(Looped(Options(0, 8000), 1, 1150, 1400), sample.frames);
    back.voice.SetPosition(1100.0);
    back.voice.ApplyRevisionChange(back.plan);
    EXPECT_GT(back.voice.GetRate(), 0.0);
    EXPECT_FALSE(back.voice.IsInLoop());
}

//==================================================================================================
// Options from files and edits that must not hang the audio thread or read outside the sample.

TEST(SamplePlayerVoice, OptionsAreValidatedBeforePlayback)
{
    // Start is clamped to the resolved Stop, so 20000 becomes 10000 and the range is empty. A Stop
    // that reaches back past the first frame, or beyond the end, falls back to the whole sample.
    SamplePlayerVoicePlan plan;
    plan.Build(Options(20000, 0), 10000);
    EXPECT_EQ(plan.GetStop(), 10000u);
    EXPECT_EQ(plan.GetStart(), 10000u);
    plan.Build(Options(0, -100), 10000);
    EXPECT_EQ(plan.GetStop(), 9900u);
    plan.Build(Options(0, -20000), 10000);
    EXPECT_EQ(plan.GetStop(), 10000u);
    plan.Build(Options(0, 20000), 10000);
    EXPECT_EQ(plan.GetStop(), 10000u);

    // A loop without length, one that ends before it starts and an unknown type each leave the
    // plan without a loop.
    plan.Build(Looped(Options(0, 0), 0, 500, 500), 10000);
    EXPECT_FALSE(plan.HasLoop());
    plan.Build(Looped(Options(0, 0), 0, 700, 300), 10000);
    EXPECT_FALSE(plan.HasLoop());
    plan.Build(Looped(Options(0, 0), 9, 100, 300), 10000);
    EXPECT_FALSE(plan.HasLoop());
    // The loop end is clamped before the fade is limited: 50000 becomes 10000, and the fade of
    // 4000 is cut to the 1000 frames left in the loop.
    plan.Build(Looped(Options(0, 0), 0, 9000, 50000, 4000), 10000);
    ASSERT_TRUE(plan.HasLoop());
    EXPECT_EQ(plan.GetLoopEnd(), 10000u);
    EXPECT_EQ(plan.GetCrossFadeLength(), 1000u);
}

TEST(SamplePlayerVoice, HostileOptionsEndOrPlayButNeverSpin)
{
    const TestSample sample = TestSample::Ramp(1000, 2);
    struct Case
    {
        const char* name;
        PlaybackOptions options;
        bool release;
    };
    PlaybackOptions unknownDirection = Options(0, 0, 5);
    PlaybackOptions unknownRelease = Looped(Options(0, 0), 0, 100, 200, 0, 7);
    const Case cases[] = {
        {"loop end equals start", Looped(Options(0, 0), 0, 500, 500), false},
        {"loop end before start", Looped(Options(0, 0), 1, 700, 300, 50), false},
        {"loop beyond the sample", Looped(Options(0, 0), 0, 2000, 3000, 10), false},
        {"one-frame loop with cross-fade", Looped(Options(0, 0), 0, 999, 1000, 1000), false},
        {"one-frame alternating loop", Looped(Options(0, 0), 1, 0, 1), false},
        {"unknown direction", unknownDirection, false},
        {"unknown release rule", unknownRelease, true},
        {"Start after Stop", Options(900, 100), false},
        {"Stop 1", Options(0, 1), false},
    };
    for (const Case& c : cases)
    {
        for (const double rate : {1.0, 0.37, 3.9, 16.0})
        {
            for (const std::int32_t mode : {0, 1, 2})
            {
                VoiceRig rig(sample, c.options, rate);
                rig.mode = mode;
                rig.Render(300, 17);
                if (c.release)
                    rig.voice.Release();
                // A voice stuck on a loop point would hang in one of these two renders. Voices
                // that are still looping are stopped by the frame limit.
                const auto out = rig.Render(3000, 17);
                for (const float v : out[0])
                    ASSERT_TRUE(std::isfinite(v)) << c.name;
            }
        }
    }

    // The two rules the voice cannot follow end it.
    VoiceRig direction(sample, unknownDirection);
    EXPECT_TRUE(direction.Render(100)[0].empty());
    EXPECT_TRUE(direction.voice.IsFinished());
    VoiceRig releaseRule(sample, unknownRelease);
    releaseRule.Render(300);
    releaseRule.voice.Release();
    releaseRule.Render(1000);
    EXPECT_TRUE(releaseRule.voice.IsFinished());
}

TEST(SamplePlayerVoice, AVoiceLeftOutsideAShorterSampleFinishesInsteadOfReading)
{
    // The sample was cut to 1000 frames while the voice stood at 5000 in a plan that is now gone.
    const TestSample longSample = TestSample::Ramp(8000);
    const TestSample shortSample = TestSample::Ramp(1000);
    VoiceRig rig(longSample, Options(0, 0, 1));
    rig.voice.SetPosition(5000.0);
    // Without ApplyRevisionChange the voice still stands at 5000, so the render itself has to
    // notice that this lies outside the 1000 frames it is given.
    rig.plan.Build(Options(0, 0, 1), shortSample.frames);
    std::vector<float> out(64);
    float* pointers[] = {out.data()};
    EXPECT_EQ(rig.voice.RenderFromMemory(rig.plan, shortSample.Frames(), pointers, 64, 2, rig.scratch), 0u);
    EXPECT_TRUE(rig.voice.IsFinished());

    // Data shorter than the plan it is read with is never read.
    SamplePlayerVoice voice;
    SamplePlayerVoicePlan longPlan;
    longPlan.Build(Options(0, 0), longSample.frames);
    voice.SetStartPosition(longPlan, 0.0f, 0.0f, 48000.0f);
    voice.SetRateMagnitude(1.0);
    voice.BeginMemoryPlay(longPlan);
    // Position 0 does exist in the short data. The mismatch between a plan of 8000 frames and data
    // of 1000 is enough for the render to return nothing.
    EXPECT_EQ(voice.RenderFromMemory(longPlan, shortSample.Frames(), pointers, 64, 1, rig.scratch), 0u);
}

TEST(SamplePlayerVoice, RandomOptionsRatesAndEditsStayInsideTheSample)
{
    // Replayable: the seed is printed with every failure.
    constexpr std::uint32_t seed = 777;
    std::mt19937 rng(seed);
    const TestSample sample = TestSample::FromFunction(
        3000, 2, [](std::uint32_t f, std::uint32_t c) { return std::sin(0.01f * static_cast<float>(f * (c + 1))); });
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };

    auto randomOptions = [&]
    {
        // The positions run past the 3000 frames, and the codes for direction, loop type and
        // release go one above those the other tests give a meaning to. Three in four options get
        // a loop, and about half of those a cross-fade.
        PlaybackOptions options = Options(static_cast<std::uint32_t>(pick(0, 3500)), pick(-3500, 3500), pick(0, 2));
        if (pick(0, 3) > 0)
            options = Looped(options, pick(0, 3), static_cast<std::uint32_t>(pick(0, 3200)),
                             static_cast<std::uint32_t>(pick(0, 3200)),
                             static_cast<std::uint32_t>(pick(0, 1) * pick(0, 2000)), pick(0, 2));
        return options;
    };

    for (int trial = 0; trial < 300; ++trial)
    {
        // Powers from 1/16 to 16, raised by up to half, give rates up to 24.
        VoiceRig rig(sample, randomOptions(), std::ldexp(1.0, pick(-4, 4)) * (1.0 + 0.01 * pick(0, 50)),
                     static_cast<float>(pick(0, 10)) / 10.0f);
        rig.mode = pick(0, 2);
        // Edits happen between blocks: a release about once in 21, a new rate once in 31, a new
        // plan once in 41. Build and ApplyRevisionChange stay together, so no block renders from a
        // plan the voice has not been fitted to.
        const auto out = rig.Render(static_cast<std::uint32_t>(pick(1, 6000)), static_cast<std::uint32_t>(pick(1, 64)),
                                    [&](std::uint32_t)
                                    {
                                        if (pick(0, 20) == 0)
                                            rig.voice.Release();
                                        if (pick(0, 30) == 0)
                                            rig.voice.SetRateMagnitude(std::ldexp(1.0, pick(-3, 3)));
                                        if (pick(0, 40) == 0)
                                        {
                                            rig.plan.Build(randomOptions(), sample.frames);
                                            rig.voice.ApplyRevisionChange(rig.plan);
                                        }
                                    });
        // The sine stays within 1; the limit of 2 leaves room for interpolation and cross-fades.
        for (const float v : out[0])
            ASSERT_TRUE(std::isfinite(v) && std::abs(v) < 2.0f) << "seed " << seed << " trial " << trial;
    }
}

TEST(SamplePlayerVoice, RenderingAllocatesNothing)
{
    const TestSample sample = TestSample::Ramp(20000, 2);
    VoiceRig rig(sample, Looped(Options(0, 0), 1, 5000, 9000, 1000), 1.37);
    rig.mode = 2;
    std::vector<float> left(512), right(512);
    float* pointers[] = {left.data(), right.data()};
    // Rendered ahead of the count, so that one-time set-up stays out of it.
    rig.voice.RenderFromMemory(rig.plan, sample.Frames(), pointers, 512, rig.mode, rig.scratch);

    test::ScopedAllocationCounter counter;
    // 200 blocks of 512 at rate 1.37 cover about 140000 sample frames, over thirty passes of the
    // 4000-frame loop, so the count includes turns and cross-fades.
    for (int block = 0; block < 200; ++block)
        ASSERT_EQ(rig.voice.RenderFromMemory(rig.plan, sample.Frames(), pointers, 512, rig.mode, rig.scratch), 512u);
    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace
} // namespace qel
