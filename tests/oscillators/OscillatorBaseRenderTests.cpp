// The oscillator base while it renders a voice: the pitch rule, retuning, sub-blocks of at most 32
// frames over odd block sizes, clearing of unwritten frames, gain, and no allocation.

#include <algorithm>
#include <bit>
#include <cmath>
#include <gtest/gtest.h>

#include "OscillatorBaseTestSupport.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/parameters/ParameterRegistry.h"
#include "support/AllocationCounter.h"
#include "support/RenderGrid.h"

namespace
{

using qel::Oscillator;
using qel::test::ProbeOscillator;
using qel::test::VoiceHarness;

// Drives a single probe oscillator through a VoiceHarness and checks what the base class asks of
// its generator and does with the frames it gets back. The probe's fields choose what the
// generator writes, and its counters and voice state record how it was called. A test sets the
// probe up, builds the harness, starts a key and renders blocks, then reads the frequency from the
// voice state or the samples from the channel buffers. The voice takes its parameters in its first
// block, so tests of later changes render once before they make them.
constexpr float justBelowOne = 0.99999994f;

// The cast is unchecked: the harness must drive a ProbeOscillator, and its voice must have been
// started so that a state exists.
float VoiceFrequency(const VoiceHarness& harness)
{
    return static_cast<const ProbeOscillator::State*>(harness.GetVoiceState())->frequency;
}

//==================================================================================================
// Pitch rule

struct PitchCase
{
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    int key;
    int baseNote;
    // Scales the distance between key and base note: key 84 over base 60 at 0.5 is 12 semitones,
    // at 0 every key sounds the same, and negative values turn the keyboard round.
    float noteTracking;
    float pitch;
    int coarseTune;
    int fineTune;
    float tuningReference;
    // Middle C moved by (key - baseNote) * noteTracking + pitch + coarseTune + fineTune / 100
    // semitones, then scaled by tuningReference / 440. Key 69 over base 57 is 12 semitones up,
    // 523.25 Hz; pitch, coarse and fine tune are added after the tracking and are not scaled by
    // it.
    double expectedHz;
};

class PitchRuleTest : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P(PitchRuleTest, VoiceSoundsTheExpectedFrequency)
{
    const PitchCase& c = GetParam();
    ProbeOscillator osc;
    osc.SetBaseNote(c.baseNote);
    osc.SetNoteTracking(c.noteTracking);
    osc.SetCoarseTune(c.coarseTune);
    osc.SetFineTune(c.fineTune);
    osc.SetFloatParameter(Oscillator::ParameterIds::Get().pitch, c.pitch);

    VoiceHarness harness(osc, 48000.0f, 64);
    // Set before the voice starts, so that its very first pitch already uses this reference.
    harness.context.SetTuningReference(c.tuningReference);
    harness.Start(c.key);
    harness.Render(64);

    // The tolerance is relative, about 0.0044 Hz at 440 Hz, so low and high cases are held to the
    // same musical precision.
    EXPECT_NEAR(VoiceFrequency(harness), c.expectedHz, c.expectedHz * 1e-5);
}

// 261.6256 Hz is middle C at A = 440 Hz; every expectation carries the factor just below 1.
INSTANTIATE_TEST_SUITE_P(
    OscillatorBase, PitchRuleTest,
    ::testing::Values(
        PitchCase{"A4", 69, 60, 1.0f, 0.0f, 0, 0, 440.0f, 440.0 * justBelowOne},
        PitchCase{"MiddleC", 60, 60, 1.0f, 0.0f, 0, 0, 440.0f, 261.625565 * justBelowOne},
        PitchCase{"NoTrackingEveryKeyIsMiddleC", 96, 60, 0.0f, 0.0f, 0, 0, 440.0f, 261.625565 * justBelowOne},
        PitchCase{"NoTrackingLowKey", 12, 60, 0.0f, 0.0f, 0, 0, 440.0f, 261.625565 * justBelowOne},
        PitchCase{"BaseNoteSoundsMiddleC", 48, 48, 1.0f, 0.0f, 0, 0, 440.0f, 261.625565 * justBelowOne},
        PitchCase{"BaseNoteShiftsKeys", 69, 57, 1.0f, 0.0f, 0, 0, 440.0f, 523.251131 * justBelowOne},
        PitchCase{"HalfTracking", 84, 60, 0.5f, 0.0f, 0, 0, 440.0f, 523.251131 * justBelowOne},
        PitchCase{"InvertedKeyboard", 72, 60, -1.0f, 0.0f, 0, 0, 440.0f, 130.812783 * justBelowOne},
        PitchCase{"PitchOctaveUp", 69, 60, 1.0f, 12.0f, 0, 0, 440.0f, 880.0 * justBelowOne},
        PitchCase{"PitchIgnoresTracking", 60, 60, 0.0f, -12.0f, 0, 0, 440.0f, 130.812783 * justBelowOne},
        PitchCase{"CoarseTune", 69, 60, 1.0f, 0.0f, -12, 0, 440.0f, 220.0 * justBelowOne},
        PitchCase{"FineTune", 69, 60, 1.0f, 0.0f, 0, 100, 440.0f, 466.163762 * justBelowOne},
        PitchCase{"CoarseAndFine", 69, 60, 1.0f, 0.0f, 1, -100, 440.0f, 440.0 * justBelowOne},
        PitchCase{"TuningReference", 69, 60, 1.0f, 0.0f, 0, 0, 415.0f, 415.0 * justBelowOne},
        PitchCase{"TuningReferenceMovesEveryKey", 57, 60, 1.0f, 0.0f, 0, 0, 442.0f, 221.0 * justBelowOne}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(OscillatorBase, RetunesAtTheNextSubBlockWhenTuningOrTuneChanges)
{
    ProbeOscillator osc;
    VoiceHarness harness(osc, 48000.0f, 32);
    harness.Start(69);
    harness.Render(32);
    ASSERT_NEAR(VoiceFrequency(harness), 440.0, 1e-3);

    // Each block here is a single sub-block of 32 frames, so a change has to show after exactly
    // one render.
    harness.context.SetTuningReference(442.0f);
    harness.Render(32);
    EXPECT_NEAR(VoiceFrequency(harness), 442.0, 1e-3);

    osc.SetCoarseTune(12);
    harness.Render(32);
    // The changes add up: an octave over the new 442 Hz reference is 884 Hz, and the fine tune
    // below takes a semitone off that, about 834.4 Hz.
    EXPECT_NEAR(VoiceFrequency(harness), 884.0, 1e-2);

    osc.SetFineTune(-100);
    harness.Render(32);
    EXPECT_NEAR(VoiceFrequency(harness), 884.0 * std::pow(2.0, -1.0 / 12.0), 1e-2);
}

TEST(OscillatorBase, BaseNoteAndTrackingReachASoundingVoiceOnlyAtItsNextPitchRefresh)
{
    ProbeOscillator osc;
    VoiceHarness harness(osc, 48000.0f, 32);
    harness.Start(69);
    harness.Render(32);
    auto* state = static_cast<ProbeOscillator::State*>(harness.GetVoiceState());
    ASSERT_EQ(state->pitchUpdates, 1);

    // Unlike the tunes, these two setters do not mark sounding voices for a new pitch, so the
    // count stays at 1 and the voice keeps its 440 Hz. The later pitch write has the same value 0,
    // yet it still forces the refresh, and with tracking 0 the voice moves to middle C.
    osc.SetBaseNote(57);
    osc.SetNoteTracking(0.0f);
    harness.Render(32);
    EXPECT_EQ(state->pitchUpdates, 1);
    EXPECT_NEAR(state->frequency, 440.0, 1e-3);

    // A Pitch write (as modulation does) refreshes the voice with the new rule.
    osc.SetPitch(*state, 0.0f);
    harness.Render(32);
    EXPECT_EQ(state->pitchUpdates, 2);
    EXPECT_NEAR(state->frequency, 261.6256, 1e-3);
}

TEST(OscillatorBase, PitchIsRefreshedOnlyWhenSomethingChanged)
{
    ProbeOscillator osc;
    VoiceHarness harness(osc, 48000.0f, 512);
    harness.Start(60);
    // 4096 frames in calls of at most 32 are at least 128 calls, so a refresh on every call would
    // show clearly in the count.
    for (int block = 0; block < 8; ++block)
        harness.Render(512);

    const auto* state = static_cast<const ProbeOscillator::State*>(harness.GetVoiceState());
    EXPECT_EQ(state->pitchUpdates, 1);
    EXPECT_EQ(state->beginCount, 1);
}

//==================================================================================================
// Sub-blocks

class OscillatorSubBlockTest : public ::testing::TestWithParam<qel::test::RenderSetup>
{
};

TEST_P(OscillatorSubBlockTest, RendersEveryFrameInCallsOfAtMost32)
{
    const qel::test::RenderSetup& setup = GetParam();
    ProbeOscillator osc;
    VoiceHarness harness(osc, setup.sampleRate, setup.GetMaxBlockSize());
    harness.Start(60);

    constexpr std::uint64_t total = 4000;
    // Gathered into one flag, so that a failure gives one message and not thousands.
    bool allWritten = true;
    qel::test::ForEachBlock(setup, total,
                            [&](std::uint64_t, std::uint32_t size)
                            {
                                harness.Render(size);
                                for (std::size_t c = 0; c < 2; ++c)
                                    for (std::uint32_t i = 0; i < size; ++i)
                                        allWritten = allWritten && harness.Channel(c)[i] == 1.0f;
                            });

    EXPECT_TRUE(allWritten);
    EXPECT_LE(osc.largestCall, 32u);
    // Equal to the total, so no frame was asked for twice or skipped, whatever the block sizes; a
    // block of 33, for example, is split into 32 and 1.
    EXPECT_EQ(osc.framesAsked, total);
    EXPECT_EQ(static_cast<const ProbeOscillator::State*>(harness.GetVoiceState())->beginCount, 1);
}

INSTANTIATE_TEST_SUITE_P(OscillatorBase, OscillatorSubBlockTest, ::testing::ValuesIn(qel::test::GetRenderSetups()),
                         qel::test::RenderSetupName<::testing::TestParamInfo<qel::test::RenderSetup>>);

//==================================================================================================
// Unwritten frames and gain

TEST(OscillatorBase, ShortRenderZeroesTheRestAndGainsOnlyWrittenFrames)
{
    ProbeOscillator osc;
    // Each render call fills at most 10 frames and leaves the rest of its sub-block to the base.
    osc.framesToWrite = 10;
    osc.SetFloatParameter(Oscillator::ParameterIds::Get().gain, 0.5f);
    VoiceHarness harness(osc, 48000.0f, 70);
    harness.Start(60);
    harness.Render(70); // sub-blocks of 32, 32 and 6 frames

    for (std::size_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < 70; ++i)
        {
            // Position within the sub-block: frames 0 to 9, 32 to 41 and 64 to 69 carry the gain
            // and the others are zero. The last sub-block has only 6 frames, so it is filled
            // completely.
            const std::uint32_t inSubBlock = i % 32;
            const float expected = inSubBlock < 10 ? 0.5f : 0.0f;
            ASSERT_EQ(harness.Channel(c)[i], expected) << "channel " << c << " frame " << i;
        }
}

struct DeferredGainCase
{
    const char* name;
    float gain;
    std::uint32_t framesToWrite; // per render call of the generator
    std::uint32_t blockFrames;
    bool wholeBlocks; // else sub-block by sub-block: each sub-block's gain goes in before the next
    bool held;              // a gain is left for the keygroup after the block
    // First frame of the block that the held gain covers. In a block of 70 split into 32, 32 and 6
    // it is 64, as the first two sub-blocks have had their gain already.
    std::uint32_t heldOffset;
    // Only frames the generator wrote count, and never more than the sub-block has: 10 of a whole
    // block of 96, but 6 in the last sub-block of 70.
    std::uint32_t heldFrames;
};

TEST(OscillatorBase, AGainLeftToTheKeygroupIsTheGainTheOscillatorWouldHaveApplied)
{
    // Rendered once as usual and once leaving the gain to the keygroup, then applying what was
    // left: the buffers must agree bit for bit, and what was left must cover what the record says.
    const DeferredGainCase cases[] {
        { "constant, whole block in one call", 0.37f, 1024, 96, true, true, 0, 96 },
        { "unity gain leaves nothing", 1.0f, 1024, 96, true, false, 0, 0 },
        { "short render, gain on written frames only", 0.37f, 10, 96, true, true, 0, 10 },
        { "sub-blocks: earlier ones applied, the last left", 0.37f, 1024, 70, false, true, 64, 6 },
        { "sub-blocks of short renders", 2.5f, 10, 70, false, true, 64, 6 },
    };
    for (const DeferredGainCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Two channels per pass: 0 and 1 from the usual render, 2 and 3 from the deferred one,
        // which is why the comparison pairs k with k + 2.
        std::vector<std::vector<float>> rendered;
        qel::DeferredVoiceGain deferred;
        for (const bool defer : { false, true })
        {
            // A new oscillator and harness for each pass, so both renders start from the same
            // state.
            ProbeOscillator osc;
            osc.value = 0.8123f;
            osc.framesToWrite = c.framesToWrite;
            osc.wholeBlocks = c.wholeBlocks;
            osc.SetFloatParameter(Oscillator::ParameterIds::Get().gain, c.gain);
            VoiceHarness harness(osc, 48000.0f, 128);
            harness.Start(60);
            harness.Render(32); // the voice's first block takes its parameters
            if (defer)
            {
                harness.RenderDeferringGain(c.blockFrames, deferred);
                EXPECT_EQ(deferred.held, c.held);
                // With nothing held, the other fields of the record have no meaning and are not
                // checked.
                if (c.held)
                {
                    EXPECT_EQ(deferred.gain, c.gain);
                    EXPECT_EQ(deferred.offset, c.heldOffset);
                    EXPECT_EQ(deferred.numFrames, c.heldFrames);
                    EXPECT_EQ(deferred.numChannels, 2u);
                }
                // Called while the harness and its buffers still exist, and also when nothing is
                // held; then it must leave the samples as they are.
                deferred.Apply();
                EXPECT_FALSE(deferred.held);
            }
            else
            {
                harness.Render(c.blockFrames);
            }
            rendered.push_back(harness.Channel(0));
            rendered.push_back(harness.Channel(1));
        }
        // Bits are compared, not values, so even a zero with the wrong sign or a last-digit
        // rounding difference between the two ways fails.
        for (std::size_t k = 0; k < 2; ++k)
            for (std::uint32_t i = 0; i < c.blockFrames; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(rendered[k][i]), std::bit_cast<std::uint32_t>(rendered[k + 2][i]))
                    << "channel " << k << " frame " << i;
    }
}

TEST(OscillatorBase, APerFrameGainIsNeverLeftToTheKeygroup)
{
    ProbeOscillator osc;
    VoiceHarness harness(osc, 48000.0f, 64);
    harness.Start(60);
    // The first block has to run before the lookup below, which expects the gain's envelope to
    // have a state in this voice.
    harness.Render(64);

    qel::ElementParamEnvelope* holder = osc.GetParameterEnvelope(Oscillator::ParameterIds::Get().gain);
    ASSERT_NE(holder, nullptr);
    auto* holderState = static_cast<qel::ElementParamEnvelopeState*>(harness.voice.FindElementState(*holder));
    ASSERT_NE(holderState, nullptr);
    // A new target makes the gain glide from frame to frame, so no single factor could stand for
    // the whole block.
    holder->SetModulationTarget(*holderState, false, false, *harness.GetVoiceState(), 0.25f);
    qel::DeferredVoiceGain deferred;
    harness.RenderDeferringGain(64, deferred);
    EXPECT_FALSE(deferred.held);
    // The probe writes a constant, so two different samples can only come from the gain.
    EXPECT_NE(harness.Channel(0)[1], harness.Channel(0)[63]) << "the ramp is in the buffer already";
}

TEST(OscillatorBase, NothingWrittenGivesSilenceWithoutGain)
{
    ProbeOscillator osc;
    osc.framesToWrite = 0;
    // A gain other than 1 on purpose: it must not bring anything into frames that nobody wrote,
    // which have to be exactly zero.
    osc.SetFloatParameter(Oscillator::ParameterIds::Get().gain, 2.0f);
    VoiceHarness harness(osc, 48000.0f, 40);
    harness.Start(60);
    harness.Render(40);

    for (std::size_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < 40; ++i)
            ASSERT_EQ(harness.Channel(c)[i], 0.0f);
}

TEST(OscillatorBase, UnityGainLeavesSamplesBitExact)
{
    ProbeOscillator osc;
    osc.value = 0.123456789f;
    // 33 frames on a mono bus make a full sub-block and one of a single frame; the compare is
    // exact, as a gain of 1 must not alter a sample.
    VoiceHarness harness(osc, 48000.0f, 33, qel::ChannelSetType::Mono);
    harness.Start(60);
    harness.Render(33);

    for (std::uint32_t i = 0; i < 33; ++i)
        ASSERT_EQ(harness.Channel(0)[i], 0.123456789f);
}

class OscillatorWideBusTest : public ::testing::TestWithParam<std::uint32_t>
{
};

TEST_P(OscillatorWideBusTest, GeneratorGetsEveryChannelItIsToldAboutAndTheRestIsSilent)
{
    // A sample file decides the width: a 40-channel sample gives a 40-channel bus.
    const std::uint32_t width = GetParam();
    ProbeOscillator osc;
    VoiceHarness harness(osc, 48000.0f, 40, static_cast<qel::ChannelSetType>(width));
    // The generator is told about no more than maxRenderChannels, even when the bus is wider.
    EXPECT_EQ(osc.GetRenderChannelCount(), std::min(width, Oscillator::maxRenderChannels));
    harness.Start(60);
    harness.Render(40);

    // Channels from maxRenderChannels on never reach the generator, so the base itself has to
    // clear them.
    for (std::uint32_t c = 0; c < width; ++c)
        for (std::uint32_t i = 0; i < 40; ++i)
            ASSERT_EQ(harness.Channel(c)[i], c < Oscillator::maxRenderChannels ? 1.0f : 0.0f)
                << "channel " << c << " frame " << i;
}

INSTANTIATE_TEST_SUITE_P(OscillatorBase, OscillatorWideBusTest, ::testing::Values(40u, 64u, 72u));

TEST(OscillatorBase, ReleaseReachesTheVoiceState)
{
    ProbeOscillator osc;
    VoiceHarness harness(osc, 48000.0f, 32);
    harness.Start(60);
    harness.Render(32);
    harness.Release();

    // Checked without another render: the release has to reach the state within the call.
    EXPECT_TRUE(static_cast<const ProbeOscillator::State*>(harness.GetVoiceState())->released);
}

TEST(OscillatorBase, FinishVoiceMarksTheStateForTheKeygroup)
{
    ProbeOscillator osc;
    VoiceHarness harness(osc, 48000.0f, 32);
    harness.Start(60);
    harness.Render(32);

    auto& state = static_cast<qel::OscillatorState&>(*harness.GetVoiceState());
    EXPECT_TRUE(state.IsStarted());
    EXPECT_FALSE(osc.IsVoiceFinished(state));
    // This only sets a mark that the state carries; the voice is still there afterwards, and
    // removing it is left to its owner.
    osc.FinishVoice(harness.context, state);
    EXPECT_TRUE(osc.IsVoiceFinished(state));
}

TEST(OscillatorBase, GainChangeIsRampedFrameByFrame)
{
    ProbeOscillator osc;
    VoiceHarness harness(osc, 48000.0f, 64);
    harness.Start(60);
    harness.Render(64);
    // The starting point is full gain, so all movement in the next block comes from the new
    // target.
    ASSERT_EQ(harness.Channel(0)[63], 1.0f);

    // A per-voice target (as a voice-addressed event sets it) glides in: within the next block
    // the gain moves frame by frame in one direction, in small steps, the same on every channel.
    qel::ElementParamEnvelope* holder = osc.GetParameterEnvelope(Oscillator::ParameterIds::Get().gain);
    ASSERT_NE(holder, nullptr);
    auto* holderState = static_cast<qel::ElementParamEnvelopeState*>(harness.voice.FindElementState(*holder));
    ASSERT_NE(holderState, nullptr);
    holder->SetModulationTarget(*holderState, false, false, *harness.GetVoiceState(), 0.25f);
    harness.Render(64);

    const std::vector<float>& left = harness.Channel(0);
    const float direction = left[63] - left[0];
    // With a direction of 0 every product in the loop would be 0 and the one-way check could not
    // fail.
    ASSERT_NE(direction, 0.0f);
    int movesInsideSubBlocks = 0;
    for (std::uint32_t i = 1; i < 64; ++i)
    {
        const float step = left[i] - left[i - 1];
        // Steps from one sub-block to the next, such as frame 31 to 32, are left out, because a
        // gain held constant over each sub-block would move there too. That leaves 62 steps in 64
        // frames, of which more than 40 must move.
        if (i % 32 != 0 && step != 0.0f)
            ++movesInsideSubBlocks;
        ASSERT_GE(step * direction, 0.0f) << "frame " << i;
        // Bounds each step, so that a jump straight to the target is not taken for a glide.
        ASSERT_LT(std::abs(step), 0.05f) << "frame " << i;
        ASSERT_EQ(harness.Channel(1)[i], left[i]);
    }
    EXPECT_GT(movesInsideSubBlocks, 40); // per frame, not one value per sub-block
}

//==================================================================================================
// Allocation

TEST(OscillatorBase, StartingAndRenderingAVoiceAllocatesNothing)
{
    ProbeOscillator osc;
    // A gain other than 1 makes the gain stage do real work while allocations are counted.
    osc.SetFloatParameter(Oscillator::ParameterIds::Get().gain, 0.7f);
    VoiceHarness harness(osc, 48000.0f, 512);

    // A first voice warms the context's arenas up.
    harness.Start(60);
    harness.Render(512);
    // The voice gives up its states here, so that the counted part includes starting a voice anew
    // on memory that is already there.
    harness.voice.Release();

    qel::test::ScopedAllocationCounter counter;
    harness.Start(64);
    // Single frames, sizes around the 32-frame limit and the largest prepared block, so that both
    // short and split blocks are counted.
    for (std::uint32_t size : {1u, 31u, 33u, 512u, 100u})
        harness.Render(size);
    // The release and a block after it are part of the counted stretch too.
    harness.Release();
    harness.Render(64);

    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace
