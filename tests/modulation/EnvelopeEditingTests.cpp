/*
 * Edits the point list of an envelope and checks the list with its loop and release indexes, the
 * signals sent, and the curve a playing voice renders afterwards. List edits and parameter writes
 * go to the template state; a playing voice or the shared state takes them over at its next
 * render. SetPointTime, SetPointLevel and SetSpeed can instead be given a voice's own state, which
 * reshapes the segment it is in. Tests that count allocations reserve the timeline first, so that
 * recording adds none, and the thread tests use legato mode to make the shared state play.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "MultiPointEnvelopeTestsSupport.h"
#include "engine/modulation/DAHDSR.h"
#include "support/AllocationCounter.h"

namespace qel::test
{
namespace
{

const MultiPointEnvelope::ParameterIds& EnvelopeIds()
{
    return MultiPointEnvelope::GetParameterIds();
}

/** Counts the emissions of the three editing signals. */
struct SignalCounts
{
    // Counting starts here, so edits made before construction are not included. The lambdas
    // capture this, so the object has to stay at its address for as long as the envelope may emit.
    explicit SignalCounts(MultiPointEnvelope& envelope)
    {
        envelope.pointsChanged.Connect(this, [this] { ++points; });
        envelope.loopChanged.Connect(this, [this] { ++loops; });
    }
    int points = 0;
    int loops = 0;
};

// Appends equal points of 0.1 s at level 0.5 and returns the same envelope. The results of
// AddPoint are not looked at, so the count has to fit into the list.
PointEnvelope& WithPoints(PointEnvelope& envelope, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i)
        envelope.AddPoint(0.1f, 0.5f, 0.0f);
    return envelope;
}

//==================================================================================================
// The point list

TEST(EnvelopeEditingList, TheListHoldsAtMost128Points)
{
    PointEnvelope envelope;
    // 127 points leave one free place, so the next AddPoint succeeds and the one after it is
    // refused.
    WithPoints(envelope, 127);
    SignalCounts counts(envelope);

    EXPECT_TRUE(envelope.AddPoint(1.0f, 1.0f, 0.0f));
    EXPECT_FALSE(envelope.AddPoint(1.0f, 1.0f, 0.0f));
    // Index 0 is valid, so the refusal can come only from the full list.
    EXPECT_FALSE(envelope.InsertPoint(0, 1.0f, 1.0f, 0.0f));
    EXPECT_EQ(envelope.GetNumPoints(), 128u);
    EXPECT_EQ(counts.points, 1) << "a refused point announces nothing";
}

TEST(EnvelopeEditingList, StatesKeepRoomForTheirListAndTheSharedStateTakesAGrownOneWithoutAllocating)
{
    DAHDSR fivePoints("Amp");
    ASSERT_EQ(fivePoints.GetNumPoints(), 5u);
    for (const MultiPointEnvelopeState* state :
         { &fivePoints.GetTemplateEnvelopeState(), &fivePoints.GetSharedEnvelopeState() })
    {
        // The capacity of both states has to lie between 5 and 8.
        EXPECT_GE(state->GetCapacity(), 5u);
        EXPECT_LE(state->GetCapacity(), 8u) << "room for the list, not for 128 points";
    }

    PointEnvelope envelope;
    WithPoints(envelope, 2);
    // In legato mode the player renders the shared state, whose growth is under test here.
    envelope.SetIntParameter(EnvelopeIds().retrigger, MultiPointEnvelope::legato);
    EnvelopePlayer player(envelope, 48000.0f, 64);
    // The 0.1 s rendered in total is 4800 frames. With room reserved, recording them cannot
    // allocate while the counter runs.
    player.timeline.reserve(48000);
    player.NoteOn();
    player.RenderFor(0.05);

    // The editor grows the list well past the room it had, inserting and appending.
    const MultiPointEnvelopeState& model = envelope.GetTemplateEnvelopeState();
    // Bound before the edits and read after them, so the list has to grow inside the same state
    // object.
    const MultiPointEnvelopeState& shared = envelope.GetSharedEnvelopeState();
    // Even steps append and odd steps insert at index 1, so 38 edits on top of 2 points make 40.
    for (std::uint32_t i = 0; i < 38; ++i)
        ASSERT_TRUE(i % 2 == 0 ? envelope.AddPoint(0.01f * static_cast<float>(i), 0.5f, 0.0f)
                               : envelope.InsertPoint(1, 0.02f, 0.25f, 0.1f));
    ASSERT_EQ(envelope.GetNumPoints(), 40u);
    // The room has to be there right after the edits and before any render, because the render
    // that copies the list may not allocate.
    EXPECT_GE(shared.GetCapacity(), 40u) << "the shared state's room grows with the template's";
    {
        // The playing shared state takes the longer list at its next render, into its own room.
        const ScopedAllocationCounter counter;
        player.RenderFor(0.05);
        EXPECT_EQ(counter.GetCount(), 0u);
    }
    // Fatal, because the loop below reads 40 points from the shared state.
    ASSERT_EQ(shared.GetNumPoints(), 40u);
    for (std::uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(shared.GetPoint(i), model.GetPoint(i)) << i;
}

TEST(EnvelopeEditingList, InsertingShiftsTheLoopAndPutsTheReleaseAfterIt)
{
    PointEnvelope envelope;
    WithPoints(envelope, 5);
    envelope.SetLoopStart(3);
    envelope.SetLoopEnd(3);
    envelope.SetReleasePoint(4, true);
    SignalCounts counts(envelope);

    // An insertion at the front moves everything up by one: the loop from 3 to 4 and the release
    // from 4 to 5, still directly behind the loop.
    ASSERT_TRUE(envelope.InsertPoint(0, 0.2f, 1.0f, 0.0f));
    EXPECT_EQ(envelope.GetLoopStart(), 4u);
    EXPECT_EQ(envelope.GetLoopEnd(), 4u);
    EXPECT_EQ(envelope.GetReleasePoint(), 5u);
    // Loop start and loop end both move, which gives two emissions for one insertion.
    EXPECT_EQ(counts.loops, 2);
    EXPECT_EQ(counts.points, 1);
    EXPECT_EQ(envelope.GetPoint(0), (EnvelopePoint{0.2f, 1.0f, 0.0f}));
}

TEST(EnvelopeEditingList, WithoutALoopInsertingShiftsOnlyAReleaseAtOrAfterTheIndex)
{
    // With the release at 2, inserting at 2 pushes it to 3, while inserting at 3 leaves it where
    // it is.
    for (const auto& [index, release] : {std::pair{2u, 3u}, std::pair{3u, 2u}})
    {
        PointEnvelope envelope;
        WithPoints(envelope, 4);
        envelope.SetReleasePoint(2, true);
        ASSERT_TRUE(envelope.InsertPoint(index, 0.1f, 0.1f, 0.0f));
        EXPECT_EQ(envelope.GetReleasePoint(), release) << "insert at " << index;
    }
}

TEST(EnvelopeEditingList, RemovingShiftsTheLoopDownButNotBelowZero)
{
    struct Case
    {
        std::uint32_t removed, loopStart, loopEnd, newStart, newEnd;
    };
    // Removing point 2 takes a loop of 2 to 4 down to 1 to 3, although the removed point was the
    // loop start. Removing point 0 from a loop of 0 to 2 leaves the start at 0, where an unsigned
    // index would otherwise wrap, and moves the end to 1.
    for (const Case& c : {Case{2, 2, 4, 1, 3}, Case{0, 0, 2, 0, 1}})
    {
        PointEnvelope envelope;
        WithPoints(envelope, 6);
        envelope.SetLoopStart(c.loopStart);
        envelope.SetLoopEnd(c.loopEnd);
        envelope.RemovePoint(c.removed);
        EXPECT_EQ(envelope.GetNumPoints(), 5u);
        EXPECT_EQ(envelope.GetLoopStart(), c.newStart);
        EXPECT_EQ(envelope.GetLoopEnd(), c.newEnd);
    }
}

TEST(EnvelopeEditingList, IndexesPastTheListAreRefused)
{
    PointEnvelope envelope;
    WithPoints(envelope, 3);
    SignalCounts counts(envelope);

    // Three points have the indexes 0 to 2, so 4 lies even beyond the place behind the last one.
    EXPECT_FALSE(envelope.InsertPoint(4, 0.1f, 0.1f, 0.0f));
    // The refusal shows in the unchanged number of points.
    envelope.RemovePoint(3);
    EXPECT_EQ(envelope.GetNumPoints(), 3u);
    EXPECT_FALSE(envelope.SetLoopStart(3));
    EXPECT_FALSE(envelope.SetLoopEnd(3));
    EXPECT_FALSE(envelope.SetReleasePoint(3, true));
    EXPECT_TRUE(envelope.SetReleasePoint(3, false)) << "switching off needs no valid index";
    EXPECT_EQ(counts.points, 0);
    EXPECT_EQ(counts.loops, 0);
}

TEST(EnvelopeEditingList, ClearingTheLoopSwitchesTheReleasePointOff)
{
    DAHDSR envelope("Amp");
    envelope.SetFloatParameter(DAHDSR::GetParameterIds().attackTime, 1.0f);
    // Clearing the loop also removes the release point, so a note-off has nowhere to go and the
    // segments run on.
    envelope.ClearLoop();
    EXPECT_FALSE(envelope.HasLoop());
    EXPECT_FALSE(envelope.GetReleasePoint().has_value());

    EnvelopePlayer player(envelope, 48000.0f);
    player.NoteOn();
    player.RenderFor(0.3);
    player.NoteOff();
    player.RenderFor(0.3);
    // The note-off comes at 0.3 s of a 1 s attack. A default release of 0.05 s would have reached
    // 0 long before 0.55 s.
    EXPECT_GT(player.At(0.55), player.At(0.3)) << "the attack goes on through the note-off";
}

//==================================================================================================
// Reshaping a playing voice

/** One voice 0.5 s into a 1 s straight segment from 0 to 1. */
struct HalfWayThrough
{
    // With releaseAtFirstPoint the running segment is itself the release point, which changes how
    // a shortened time is applied.
    explicit HalfWayThrough(bool releaseAtFirstPoint)
    {
        envelope.AddPoint(1.0f, 1.0f, 0.0f);
        // A second segment at the same level keeps the voice going after the first one ends.
        envelope.AddPoint(1.0f, 1.0f, 0.0f);
        if (releaseAtFirstPoint)
            envelope.SetReleasePoint(0, true);
        player.NoteOn();
        player.RenderFor(0.5);
        before = player.timeline.back();
    }

    PointEnvelope envelope;
    // Declared after the envelope because it is built from it. Both exist before the constructor
    // body adds the points.
    EnvelopePlayer player{envelope, 48000.0f, 64};
    float before = 0.0f;
};

TEST(EnvelopeEditingReshape, ShorteningTheRunningSegmentBelowItsElapsedTimeJumpsToTheLevel)
{
    HalfWayThrough voice(false);
    // Passing the voice's state edits the segment it is playing. 0.5 s have elapsed and the new
    // length is 0.2 s, so nothing of the segment is left.
    voice.envelope.SetPointTime(voice.player.State(), 0, 0.2f);
    voice.player.RenderFor(0.01);
    EXPECT_NEAR(voice.before, 0.5f, 0.01f);
    EXPECT_EQ(voice.player.timeline[voice.player.Frame(0.5) + 1], 1.0f);
}

TEST(EnvelopeEditingReshape, AtOrAfterTheReleasePointAReshapedSegmentStillTakes10Ms)
{
    HalfWayThrough voice(true);
    voice.envelope.SetPointTime(voice.player.State(), 0, 0.2f);
    voice.player.RenderFor(0.03);

    const std::uint64_t changed = voice.player.Frame(0.5);
    EXPECT_LT(voice.player.timeline[changed + 1], 0.6f) << "no jump";
    const auto top = voice.player.FirstFrame(changed, [](float v) { return v == 1.0f; });
    // 480 frames are 10 ms at 48000 Hz: the voice climbs from about 0.5 to 1 in that time instead
    // of jumping.
    EXPECT_NEAR(static_cast<double>(top - static_cast<std::int64_t>(changed)), 480.0, 64.0);
}

TEST(EnvelopeEditingReshape, ANewLevelIsReachedFromTheCurrentValueWithoutAJump)
{
    HalfWayThrough voice(false);
    voice.envelope.SetPointLevel(voice.player.State(), 0, 0.2f);
    voice.player.RenderFor(0.6);

    // The remaining 0.5 s carry the level from 0.5 to 0.2, a tiny step per frame, whereas a jump
    // would show as a step of up to 0.3.
    EXPECT_LT(voice.player.LargestStep(0, voice.player.timeline.size()), 0.002f);
    EXPECT_NEAR(voice.player.At(1.0), 0.2f, 0.001f) << "the segment keeps its end time";
}

TEST(EnvelopeEditingReshape, ALongerTimeStretchesTheRestOfTheSegment)
{
    HalfWayThrough voice(false);
    voice.envelope.SetPointTime(voice.player.State(), 0, 2.0f);
    voice.player.RenderFor(1.6);
    // After the edit 1.5 s remain for the way from 0.5 to 1. At 1.0 s a third of that has passed:
    // 0.5 + 0.5 / 3 = 0.667.
    EXPECT_NEAR(voice.player.At(1.0), 0.5f + 0.5f * 0.5f / 1.5f, 0.01f);
    const auto top = voice.player.FirstFrame(0, [](float v) { return v >= 0.999f; });
    // 0.999 is met 144 frames before the end of the new slope (0.5 in 1.5 s).
    EXPECT_NEAR(static_cast<double>(top), 2.0 * 48000.0 - 144.0, 64.0);
}

TEST(EnvelopeEditingReshape, ASpeedChangeRescalesWhatIsLeftOfTheSegment)
{
    HalfWayThrough voice(false);
    voice.envelope.SetSpeed(voice.player.State(), 2.0f);
    voice.player.RenderFor(0.5);
    EXPECT_LT(voice.player.LargestStep(0, voice.player.timeline.size()), 0.003f);
    const auto top = voice.player.FirstFrame(0, [](float v) { return v >= 0.999f; });
    // Double speed plays the remaining 0.5 s in 0.25 s, so the top comes at 0.75 s, which is frame
    // 36000.
    EXPECT_NEAR(static_cast<double>(top), 0.75 * 48000.0, 64.0);
}

TEST(EnvelopeEditingReshape, APointAddedWhileAVoiceHoldsIsPlayedAfterTheNoteOff)
{
    PointEnvelope envelope;
    envelope.AddPoint(0.05f, 1.0f, 0.0f);
    envelope.AddPoint(0.05f, 0.5f, 0.0f);
    envelope.AddPoint(0.1f, 0.0f, 0.0f);
    // A loop from point 1 to itself holds the voice at 0.5 until the note-off.
    envelope.SetLoopStart(1);
    envelope.SetLoopEnd(1);
    envelope.SetReleasePoint(2, true);

    EnvelopePlayer player(envelope, 48000.0f);
    player.timeline.reserve(48000);
    player.NoteOn();
    player.RenderFor(0.3);

    // The editor works on the template: a release step down to 0.25, then the fade.
    ASSERT_TRUE(envelope.InsertPoint(2, 0.1f, 0.25f, 0.0f));
    {
        // The voice's longer list comes from its arena, not the heap.
        const ScopedAllocationCounter counter;
        player.RenderFor(0.1);
        EXPECT_EQ(counter.GetCount(), 0u);
    }
    EXPECT_FLOAT_EQ(player.timeline.back(), 0.5f) << "still held";
    // The voice took the longer list during the render above, even though its level did not move.
    EXPECT_EQ(player.State().GetNumPoints(), 4u);

    const std::uint64_t releaseFrame = player.timeline.size();
    player.NoteOff();
    player.RenderFor(0.4);
    // The new point is the first release step. The release index stays directly behind the loop at
    // 2; moving it to 3, as happens without a loop, would skip this step.
    EXPECT_NEAR(player.timeline[releaseFrame + player.Frame(0.1)], 0.25f, 0.01f);
    EXPECT_LT(player.LargestStep(0, player.timeline.size()), 0.02f) << "the attack's slope is the steepest";
    EXPECT_TRUE(player.IsFinished());
}

//==================================================================================================
// Conversions of the whole list

TEST(EnvelopeEditingConversions, SwitchingBipolarOnAndOffRestoresTheLevels)
{
    PointEnvelope envelope;
    const float levels[] = {0.0f, 0.3f, 1.0f, 0.75f};
    for (const float level : levels)
        envelope.AddPoint(0.1f, level, 0.0f);

    envelope.SetBoolParameter(EnvelopeIds().bipolar, true);
    // Switching to bipolar maps a level to 2 * level - 1, so 0 becomes -1 and 1 stays 1.
    EXPECT_FLOAT_EQ(envelope.GetPoint(0).level, -1.0f);
    EXPECT_FLOAT_EQ(envelope.GetPoint(2).level, 1.0f);
    envelope.SetBoolParameter(EnvelopeIds().bipolar, true); // unchanged: no conversion
    // 0.3 became 2 * 0.3 - 1 = -0.4. A second conversion would have given -1.8.
    EXPECT_FLOAT_EQ(envelope.GetPoint(1).level, -0.4f);

    envelope.SetBoolParameter(EnvelopeIds().bipolar, false);
    EXPECT_FALSE(envelope.IsBipolar());
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(envelope.GetPoint(i).level, levels[i], 1e-6f);
}

TEST(EnvelopeEditingConversions, TempoSyncConvertsTimesAtTheTempoOfTheLastRender)
{
    PointEnvelope envelope;
    envelope.AddPoint(0.5f, 1.0f, 0.0f);
    envelope.AddPoint(1.5f, 0.0f, 0.0f);
    EnvelopePlayer player(envelope, 48000.0f);
    const std::uint32_t sync = ProcessingElement::GetSyncToHostParameterId();

    envelope.SetBoolParameter(sync, true); // 120 before any render
    // Synced times count beats: 0.5 s * 120 / 60 = 1.
    EXPECT_FLOAT_EQ(envelope.GetPoint(0).time, 1.0f);
    envelope.SetBoolParameter(sync, false);
    EXPECT_NEAR(envelope.GetPoint(1).time, 1.5f, 1e-6f);

    envelope.SetBoolParameter(sync, true);
    player.context.GetMusicalContext().tempo = 60.0f;
    // Renders without a voice; the block is needed only so that the envelope sees the new tempo.
    player.useVoice = false;
    player.RenderBlock(64);
    envelope.SetBoolParameter(sync, false);
    // 1 beat, converted from 0.5 s at 120, is 1 s at 60, so a tempo change between the two
    // switches does not restore the old time.
    EXPECT_NEAR(envelope.GetPoint(0).time, 1.0f, 1e-6f) << "scaled by the ratio of the two tempos";
    EXPECT_NEAR(envelope.GetPoint(1).time, 3.0f, 1e-6f);
}

//==================================================================================================
// Writes from other threads reach the shared state through the audio thread

TEST(EnvelopeEditingThreads, AnImmediateWriteReachesTheSharedStateAtItsNextRender)
{
    PointEnvelope envelope;
    envelope.AddPoint(1.0f, 1.0f, 0.0f);
    envelope.AddPoint(1.0f, 1.0f, 0.0f);
    envelope.SetIntParameter(EnvelopeIds().retrigger, MultiPointEnvelope::legato);

    EnvelopePlayer player(envelope, 48000.0f, 64);
    player.NoteOn();
    player.RenderFor(0.25);
    MultiPointEnvelopeState& shared = envelope.GetSharedEnvelopeState();

    // No state is passed, so the template changes at once and the shared state keeps 1.0 until its
    // next render.
    envelope.SetFloatParameter(EnvelopeIds().stepTime[0], 0.5f);
    envelope.SetFloatParameter(EnvelopeIds().speed, 2.0f);
    EXPECT_FLOAT_EQ(envelope.GetPointTime(envelope.GetTemplateEnvelopeState(), 0), 0.5f);
    EXPECT_FLOAT_EQ(envelope.GetPointTime(shared, 0), 1.0f) << "the playing state is left to the audio thread";
    EXPECT_FLOAT_EQ(shared.speed, 1.0f);

    player.RenderFor(0.25);
    EXPECT_FLOAT_EQ(envelope.GetPointTime(shared, 0), 0.5f);
    EXPECT_FLOAT_EQ(shared.speed, 2.0f);
    EXPECT_EQ(player.timeline.back(), 1.0f) << "0.5 s at double speed is over";
    // 0.25 s have elapsed, less than the new 0.5 s, so there is still a slope to follow. A new
    // time below the elapsed one would jump, as in the shortening test.
    EXPECT_LT(player.LargestStep(0, player.timeline.size()), 0.01f);
}

TEST(EnvelopeEditingThreads, WritesFromAnotherThreadWhileTheSharedStateRendersStayInRange)
{
    PointEnvelope envelope;
    envelope.AddPoint(0.05f, 1.0f, 0.3f);
    envelope.AddPoint(0.05f, 0.2f, -0.3f);
    envelope.AddPoint(0.05f, 0.8f, 0.0f);
    // The loop over the three points keeps segments running for the whole render, so the writes
    // keep hitting live ones.
    envelope.SetLoopStart(0);
    envelope.SetLoopEnd(2);
    envelope.SetIntParameter(EnvelopeIds().retrigger, MultiPointEnvelope::legato);

    EnvelopePlayer player(envelope, 48000.0f, 64);
    player.timeline.reserve(48000 * 3);
    player.NoteOn();

    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int k = 0; ! done.load(); ++k)
            {
                // Times run from 0.01 to 0.059 s, levels from 0 to 1 in sixths and speeds from 0.5
                // to 3.5. The levels stay in range, so a sample outside 0 to 1 would come from
                // applying the edits.
                const float t = 0.01f + 0.001f * static_cast<float>(k % 50);
                envelope.SetFloatParameter(EnvelopeIds().stepTime[k % 3], t);
                envelope.SetFloatParameter(EnvelopeIds().stepLevel[k % 3], static_cast<float>(k % 7) / 6.0f);
                envelope.SetFloatParameter(EnvelopeIds().speed, 0.5f + static_cast<float>(k % 4));
            }
        });
    player.RenderFor(2.0);
    // Stored before join, since the writer loops until it sees the flag. The join in turn has to
    // come before the envelope and the flag go out of scope.
    done.store(true);
    writer.join();

    for (const float v : player.timeline)
        ASSERT_TRUE(std::isfinite(v) && v >= 0.0f && v <= 1.0f) << v;
}

} // namespace
} // namespace qel::test
