/*
 * Plays multi-point envelopes and compares the recorded control values with times and levels
 * worked out by hand. A test fills a PointEnvelope with points, loop and release settings, hands
 * it to an EnvelopePlayer, renders some seconds and reads the player's timeline, which holds one
 * value per frame although values are computed per 32-frame sub-block. Rendering ends at whole
 * blocks, so expected times carry a tolerance, and later phases are measured from the timeline's
 * real length. The last tests cover the audio thread: playing notes allocates nothing, and
 * position reports wait until pending signals are delivered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <tinyxml2.h>

#include "MultiPointEnvelopeTestsSupport.h"
#include "engine/element/ElementLoadContext.h"
#include "foundation/AsyncSignalChannel.h"
#include "support/AllocationCounter.h"

namespace qel::test
{
namespace
{

using Ids = MultiPointEnvelope::ParameterIds;

const Ids& RenderEnvelopeIds()
{
    return MultiPointEnvelope::GetParameterIds();
}

/** Frames of one 32-frame sub-block plus a block that is not a multiple of 32. */
constexpr double frameTolerance = 64.0;

//==================================================================================================
// Shape over the render grid: segment ends, times in samples, straight segments.

class MultiPointEnvelopeShape : public ::testing::TestWithParam<RenderSetup>
{
};

// The segments end at 0.1, 0.3 and 0.4 s, which is frames 4800, 14400 and 19200 at 48000 Hz. The
// allowance grows from one to three tolerances as more segment ends lie behind the frame being
// checked.
TEST_P(MultiPointEnvelopeShape, SegmentsReachTheirLevelsAfterTheirTimes)
{
    PointEnvelope envelope;
    envelope.AddPoint(0.1f, 1.0f, 0.0f);
    envelope.AddPoint(0.2f, 0.5f, 0.0f);
    envelope.AddPoint(0.1f, 0.0f, 0.0f);

    EnvelopePlayer player(envelope, GetParam());
    const double rate = GetParam().sampleRate;
    player.NoteOn();
    player.RenderFor(0.5);

    EXPECT_EQ(player.timeline.front(), 0.0f);
    for (const float v : player.timeline)
        ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;

    // The overrun of a segment is taken off the next one, so the peak itself may fall between
    // two sub-block values.
    const auto top = player.FirstFrame(0, [](float v) { return v >= 0.99f; });
    // Searching for 0.99 instead of 1 puts the expected frame at 99 % of the rise, 4752 at 48000
    // Hz.
    EXPECT_NEAR(static_cast<double>(top), 0.99 * 0.1 * rate, frameTolerance);
    // The line climbs 1 / (0.1 * rate) per frame, so the frame tolerance is turned into a level:
    // 64 / 4800, about 0.013, at 48000 Hz.
    EXPECT_NEAR(player.At(0.05), 0.5f, frameTolerance / (0.1 * rate));

    // The search starts at the peak because the rise also holds values below 0.5. A miss returns
    // -1, which becomes a huge start frame, so the next search misses as well and the checks fail.
    const auto middle = player.FirstFrame(static_cast<std::uint64_t>(top), [](float v) { return v <= 0.5001f; });
    EXPECT_NEAR(static_cast<double>(middle), 0.3 * rate, 2 * frameTolerance);

    const auto bottom = player.FirstFrame(static_cast<std::uint64_t>(middle), [](float v) { return v == 0.0f; });
    EXPECT_NEAR(static_cast<double>(bottom), 0.4 * rate, 3 * frameTolerance);
    EXPECT_TRUE(player.IsFinished());
    EXPECT_EQ(player.timeline.back(), 0.0f);
}

// GoogleTest accepts only unique names of letters, digits and underscores here, so the names of
// the render setups have to keep to that.
INSTANTIATE_TEST_SUITE_P(Grid, MultiPointEnvelopeShape, ::testing::ValuesIn(GetRenderSetups()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// A block of 100 frames is computed either in one call or in calls of 32, 32, 32 and 4 frames. The
// envelope has to advance by the real frame count, or the short last call would let the two
// timelines drift apart.
TEST(MultiPointEnvelopeShape, WholeBlocksAndSubBlockCallsRenderTheSameValues)
{
    auto play = [](bool wholeBlocks)
    {
        PointEnvelope envelope;
        envelope.AddPoint(0.05f, 1.0f, 0.6f);
        envelope.AddPoint(0.1f, 0.3f, -0.4f);
        envelope.AddPoint(0.07f, 0.0f, 0.0f);
        EnvelopePlayer player(envelope, 48000.0f, 100);
        player.wholeBlocks = wholeBlocks;
        player.NoteOn();
        player.RenderFor(0.3);
        return player.timeline;
    };

    const std::vector<float> whole = play(true);
    const std::vector<float> parts = play(false);
    ASSERT_EQ(whole.size(), parts.size());
    for (std::size_t k = 0; k < whole.size(); ++k)
        ASSERT_NEAR(whole[k], parts[k], 1e-6f) << "frame " << k;
}

//==================================================================================================
// Curves

TEST(MultiPointEnvelopeCurves, TheCurveSetsHowMuchOfTheWayIsCoveredAtHalfTime)
{
    // The expected level at half time is 0.5 - 0.5 * curve: a curve of 0.5 has covered 0.25 of the
    // way, one of -0.9 already 0.95.
    for (const float curve : {-0.9f, -0.5f, 0.0f, 0.5f, 0.9f})
    {
        PointEnvelope envelope;
        envelope.AddPoint(1.0f, 1.0f, curve);
        EnvelopePlayer player(envelope, 48000.0f);
        player.NoteOn();
        // Rendering has to go past 0.5 s, because At() throws for a frame that the timeline does
        // not hold.
        player.RenderFor(0.6);

        // A positive curve starts slowly, a negative one fast.
        EXPECT_NEAR(player.At(0.5), 0.5f - 0.5f * curve, 0.01f) << "curve " << curve;
    }
}

TEST(MultiPointEnvelopeCurves, AStrongNegativeCurveFallsAlmostAtOnce)
{
    PointEnvelope envelope;
    envelope.AddPoint(0.0f, 1.0f, 0.0f);
    envelope.AddPoint(1.0f, 0.0f, -0.97f);
    EnvelopePlayer player(envelope, 44100.0f);
    player.NoteOn();
    player.RenderFor(1.2);

    EXPECT_EQ(player.At(0.0), 1.0f) << "a zero-length segment jumps to its level";
    // By the rule of the previous test a curve of -0.97 has covered 0.985 of the way at half time,
    // which leaves 0.015 of the fall from 1.
    EXPECT_LT(player.At(0.5), 0.02f);
    EXPECT_GT(player.At(0.5), 0.0f);
    // Sorted when read backwards means that the value never rises from one frame to the next.
    EXPECT_TRUE(std::is_sorted(player.timeline.rbegin(), player.timeline.rend()));
}

//==================================================================================================
// Sustain, release, loops

/** Attack 0.2 s to 1, decay 0.3 s to 0.6 (sustain point), release 0.25 s to 0. */
void MakeAdsr(MultiPointEnvelope& envelope)
{
    // The points come first because the loop and release setters refuse an index that the list
    // does not hold yet. The loop from point 1 to point 1 contains no segment, so the envelope
    // stays at that point's level until the note-off.
    envelope.AddPoint(0.2f, 1.0f, 0.0f);
    envelope.AddPoint(0.3f, 0.6f, 0.0f);
    envelope.AddPoint(0.25f, 0.0f, 0.0f);
    envelope.SetLoopStart(1);
    envelope.SetLoopEnd(1);
    envelope.SetReleasePoint(2, true);
}

TEST(MultiPointEnvelopeRelease, ASustainPointHoldsUntilTheNoteOff)
{
    PointEnvelope envelope;
    MakeAdsr(envelope);
    EnvelopePlayer player(envelope, 48000.0f);
    player.NoteOn();
    player.RenderFor(2.0);

    EXPECT_NEAR(player.At(0.2), 1.0f, 0.01f);
    // The first reading lies 0.02 s, or 960 frames, after the end of the decay at 0.5 s, so the
    // sub-block in which the hold begins is over.
    for (double t = 0.52; t < 2.0; t += 0.1)
        EXPECT_FLOAT_EQ(player.At(t), 0.6f) << t;
    EXPECT_FALSE(player.IsFinished());
    EXPECT_TRUE(player.State().IsConstant()) << "a held envelope writes one value per block";
}

TEST(MultiPointEnvelopeRelease, ReleaseStartsFromWhereverTheEnvelopeStands)
{
    // The note-offs fall into the attack (level about 0.25), the decay (about 0.87) and the hold
    // (0.6). The release takes 0.25 s from each of them, so the starting level changes its slope
    // and not its length.
    for (const double noteOff : {0.05, 0.3, 1.0})
    {
        PointEnvelope envelope;
        MakeAdsr(envelope);
        // Blocks of 33 frames split into sub-blocks of 32 frames and 1 frame, which makes these
        // releases begin off the 32-frame grid.
        EnvelopePlayer player(envelope, 48000.0f, 33);
        player.NoteOn();
        player.RenderFor(noteOff);
        // RenderFor() rounds up to whole blocks, so the frame is read from the timeline: 0.05 s
        // asks for 2400 frames and gets 73 blocks, 2409 frames.
        const std::uint64_t releaseFrame = player.timeline.size();
        player.NoteOff();
        player.RenderFor(0.4);

        // No jump anywhere: the steepest segment moves 1/9600 per frame.
        EXPECT_LT(player.LargestStep(0, player.timeline.size()), 34.0f / 9600.0f) << "note-off at " << noteOff;
        const auto silent = player.FirstFrame(releaseFrame, [](float v) { return v == 0.0f; });
        EXPECT_NEAR(static_cast<double>(silent - static_cast<std::int64_t>(releaseFrame)), 0.25 * 48000.0,
                    frameTolerance)
            << "note-off at " << noteOff;
        EXPECT_TRUE(player.IsFinished());
    }
}

TEST(MultiPointEnvelopeRelease, WithNoteOffRetriggerTheEnvelopeRunsThroughAndPassesTheSustainPoint)
{
    PointEnvelope envelope;
    MakeAdsr(envelope);
    // The note-off at about 0.1 s must not cut the attack short, and the loop at point 1 must not
    // hold. The segment ends stay at 0.2, 0.5 and 0.75 s, so at 0.625 s the release is half done
    // and 0.3 of 0.6 is left.
    envelope.SetBoolParameter(RenderEnvelopeIds().noteOffRetrigger, true);
    EnvelopePlayer player(envelope, 48000.0f);
    player.NoteOn();
    player.RenderFor(0.1);
    player.NoteOff();
    player.RenderFor(1.0);

    EXPECT_NEAR(player.At(0.2), 1.0f, 0.01f) << "the attack completes";
    EXPECT_NEAR(player.At(0.5), 0.6f, 0.01f) << "the decay completes";
    EXPECT_NEAR(player.At(0.625), 0.3f, 0.01f) << "then the release runs";
    EXPECT_EQ(player.At(0.8), 0.0f);
    EXPECT_TRUE(player.IsFinished());
}

TEST(MultiPointEnvelopeLoop, ALoopRepeatsItsSegmentsThroughTheNoteOff)
{
    PointEnvelope envelope;
    envelope.AddPoint(0.01f, 0.0f, 0.0f);
    envelope.AddPoint(0.1f, 1.0f, 0.0f);
    envelope.AddPoint(0.1f, 0.0f, 0.0f);
    // Returning from point 2 to point 0 takes no time, and the 0.01 s of point 0 is spent once, at
    // the start. A cycle therefore lasts 0.2 s, not 0.21 s, with peaks at 0.11, 0.31, 0.51 and
    // 0.71 s.
    envelope.SetLoopStart(0);
    envelope.SetLoopEnd(2);

    EnvelopePlayer player(envelope, 44100.0f, 64);
    player.NoteOn();
    player.RenderFor(0.4);
    player.NoteOff(); // no release point: the loop goes on
    player.RenderFor(0.5);

    // The note-off comes at about 0.4 s, so the last two cycles show that the loop went on after
    // it.
    for (int cycle = 0; cycle < 4; ++cycle)
    {
        EXPECT_GT(player.At(0.11 + 0.2 * cycle), 0.98f) << cycle;
        EXPECT_LT(player.At(0.21 + 0.2 * cycle), 0.02f) << cycle;
    }
    EXPECT_FALSE(player.IsFinished());
}

//==================================================================================================
// Velocity

TEST(MultiPointEnvelopeVelocity, TheSustainLevelIsScaledByTheVelocityFactor)
{
    struct Case
    {
        float amount, sensitivity;
        std::int32_t velocity;
        float factor;
    };
    // The factors fit 1 - amount + amount * c, where c is velocity / 127 bent by the sensitivity:
    // unchanged at 0, cubed at 0.75 and 1 at -1. With an amount of 0 the velocity has no effect.
    const Case cases[] = {
        {0.0f, 0.75f, 64, 1.0f},
        {0.83f, 0.75f, 64, 0.17f + 0.83f * std::pow(64.0f / 127.0f, 3.0f)}, // about 0.276
        {1.0f, 0.0f, 64, 64.0f / 127.0f},
        {1.0f, -1.0f, 1, 1.0f}, // every velocity counts as full
        {0.5f, 0.0f, 127, 1.0f},
    };

    for (const Case& c : cases)
    {
        PointEnvelope envelope;
        envelope.AddPoint(0.0f, 1.0f, 0.0f);
        envelope.AddPoint(0.1f, 0.0f, 0.0f);
        // The envelope jumps to 1 and holds there, so the value read at 0.05 s is the velocity
        // factor itself.
        envelope.SetLoopStart(0);
        envelope.SetLoopEnd(0);
        envelope.SetReleasePoint(1, true);
        envelope.SetFloatParameter(RenderEnvelopeIds().velocityAmount, c.amount);
        envelope.SetFloatParameter(RenderEnvelopeIds().velocitySens, c.sensitivity);

        EnvelopePlayer player(envelope, 48000.0f);
        player.NoteOn(c.velocity);
        player.RenderFor(0.1);
        EXPECT_NEAR(player.At(0.05), c.factor, 1e-5f) << c.amount << " " << c.sensitivity << " " << c.velocity;
    }
}

//==================================================================================================
// Trigger modes

TEST(MultiPointEnvelopeModes, LegatoRestartsOnlyForTheFirstNoteAndReleasesWithTheLast)
{
    PointEnvelope envelope;
    MakeAdsr(envelope);
    envelope.SetIntParameter(RenderEnvelopeIds().retrigger, MultiPointEnvelope::legato);
    // Overlapping notes share one envelope in this mode. The player's State() falls back to the
    // shared state when the voice holds none for the envelope.
    EXPECT_FALSE(envelope.IsPerVoice());

    EnvelopePlayer player(envelope, 48000.0f);
    player.NoteOn();
    player.RenderFor(0.1);
    player.NoteOn(); // overlaps the first: no restart
    player.RenderFor(0.6);
    // The peak at 0.2 s shows that the attack kept its start: restarted by the second note at
    // about 0.1 s, it could not end before 0.3 s.
    EXPECT_NEAR(player.At(0.2), 1.0f, 0.01f);
    EXPECT_FLOAT_EQ(player.At(0.65), 0.6f);

    player.NoteOff(); // the first note: the second still holds
    player.RenderFor(0.3);
    EXPECT_FLOAT_EQ(player.timeline.back(), 0.6f);

    player.NoteOff();
    player.RenderFor(0.3);
    EXPECT_EQ(player.timeline.back(), 0.0f);
    EXPECT_TRUE(player.IsFinished());
}

TEST(MultiPointEnvelopeModes, NoRetriggerStartsByItselfAfterTheModeIsSetAndAfterEachLoad)
{
    PointEnvelope envelope;
    envelope.AddPoint(0.1f, 1.0f, 0.0f);
    envelope.AddPoint(0.1f, 0.0f, 0.0f);
    envelope.SetIntParameter(RenderEnvelopeIds().retrigger, MultiPointEnvelope::noRetrigger);

    RenderContext context;
    EXPECT_FALSE(envelope.IsPerVoice(context)) << "notes never reach it";

    EnvelopePlayer player(envelope, 48000.0f);
    // No note is sent in this test. The player passes no voice and reads the shared state, so
    // rendering alone has to move the envelope.
    player.useVoice = false;
    player.RenderFor(0.3);
    EXPECT_NEAR(player.At(0.1), 1.0f, 0.01f);
    EXPECT_TRUE(player.IsFinished());

    tinyxml2::XMLDocument document;
    // The element lists no points, yet the peak is expected again 0.1 s after the load. The load
    // therefore has to keep the two points and start the envelope anew.
    ASSERT_EQ(document.Parse("<TestPointEnvelope Name=\"Env\" Retrigger=\"0\"/>"), tinyxml2::XML_SUCCESS);
    ElementLoadContext load;
    envelope.LoadFromXml(*document.RootElement(), load, ElementLoadContext::currentLayout);
    // The second run starts at the timeline's length, because 0.3 s in blocks of 512 frames ends
    // at frame 14848 and not at 14400.
    const std::uint64_t loadFrame = player.timeline.size();
    player.RenderFor(0.3);
    EXPECT_NEAR(player.timeline[loadFrame + player.Frame(0.1)], 1.0f, 0.01f) << "restarted once after the load";
    EXPECT_TRUE(player.IsFinished());
}

//==================================================================================================
// Smoothing, tempo sync, bipolar

TEST(MultiPointEnvelopeSmoothing, AStepIsTwoThirdsCoveredAfterTheSmoothingTime)
{
    PointEnvelope envelope;
    envelope.AddPoint(0.0f, 1.0f, 0.0f);
    // This point keeps the target at 1 for a second, so the envelope is still running while the
    // smoothed value catches up with the jump.
    envelope.AddPoint(1.0f, 1.0f, 0.0f);
    envelope.SetFloatParameter(RenderEnvelopeIds().smooth, 0.01f);

    EnvelopePlayer player(envelope, 48000.0f, 32);
    player.NoteOn();
    player.RenderFor(0.1);
    // The smoothing time of 0.01 s is 480 frames at 48000 Hz.
    EXPECT_NEAR(player.timeline[480], 0.667f, 0.03f);
    EXPECT_LT(player.timeline[0], 0.1f) << "the step is not taken at once";
    EXPECT_NEAR(player.timeline.back(), 1.0f, 0.001f);
}

TEST(MultiPointEnvelopeTempo, WithTempoSyncPointTimesAreBeats)
{
    for (const float tempo : {120.0f, 60.0f})
    {
        PointEnvelope envelope;
        envelope.AddPoint(1.0f, 1.0f, 0.0f);
        envelope.AddPoint(1.0f, 1.0f, 0.0f);
        envelope.SetBoolParameter(ProcessingElement::GetSyncToHostParameterId(), true);
        envelope.SetFloatParameter(RenderEnvelopeIds().stepTime[0], 1.0f); // one beat

        EnvelopePlayer player(envelope, 48000.0f);
        player.context.GetMusicalContext().tempo = tempo;
        // The tempo reaches the envelope through the render context, so one block has to pass
        // before the note. Clearing the timeline afterwards makes frame 0 the first frame after
        // the note-on.
        player.RenderBlock(32); // the envelope learns the tempo
        player.timeline.clear();
        player.NoteOn();
        player.RenderFor(2.5);

        // A beat lasts 0.5 s at tempo 120 and 1 s at 60, so the rise over one beat ends at frame
        // 24000 or 48000.
        const double beat = 60.0 / tempo;
        const auto top = player.FirstFrame(0, [](float v) { return v >= 0.999f; });
        EXPECT_NEAR(static_cast<double>(top), beat * 48000.0, frameTolerance) << tempo;
    }
}

TEST(MultiPointEnvelopeBipolar, ABipolarEnvelopeReachesMinusTheFactorAndRestsAtZero)
{
    PointEnvelope envelope;
    envelope.SetBoolParameter(RenderEnvelopeIds().bipolar, true);
    EXPECT_TRUE(envelope.IsBipolar());
    envelope.AddPoint(0.1f, -1.0f, 0.0f);

    EnvelopePlayer player(envelope, 48000.0f);
    player.NoteOn();
    player.RenderFor(0.2);

    // The minimum is searched over the whole run because the value does not stay at the point's
    // level: past its last point this envelope goes to 0, while the unipolar one in the next test
    // stays at 1.
    const float lowest = *std::min_element(player.timeline.begin(), player.timeline.end());
    EXPECT_NEAR(lowest, -1.0f, 0.01f);
    EXPECT_EQ(player.timeline.back(), 0.0f);
    EXPECT_TRUE(player.IsFinished());
}

//==================================================================================================
// Indexes past the list (edits and loads can leave them)

TEST(MultiPointEnvelopeIndexes, LoopAndReleaseIndexesPastTheListAreIgnoredWhileRendering)
{
    PointEnvelope envelope;
    MakeAdsr(envelope);     // loop 1..1, release 2
    envelope.ClearPoints(); // keeps the loop and release settings
    // Only index 0 exists now, while the loop still names 1 and the release 2. Rendering has to
    // compare both with the current list, or the note-off would lead to a point that is gone.
    envelope.AddPoint(0.05f, 1.0f, 0.0f);

    EnvelopePlayer player(envelope, 48000.0f, 31);
    player.NoteOn();
    player.RenderFor(0.02);
    // The note-off falls into the 0.05 s rise. Without a usable release point the rise goes on to
    // 1.
    player.NoteOff();
    player.RenderFor(0.1);

    EXPECT_EQ(player.timeline.back(), 1.0f) << "no loop, no release: the single point ends the envelope";
    EXPECT_TRUE(player.IsFinished());
}

TEST(MultiPointEnvelopeIndexes, EditsRefuseLoopAndReleaseIndexesPastTheList)
{
    PointEnvelope envelope;
    envelope.AddPoint(0.1f, 1.0f, 0.0f);
    envelope.AddPoint(0.1f, 0.0f, 0.0f);

    // With two points the valid indexes are 0 and 1, so 2 is the first one refused. A refused call
    // returns false and leaves no loop or release point behind.
    EXPECT_FALSE(envelope.SetLoopStart(2));
    EXPECT_FALSE(envelope.SetLoopEnd(7));
    EXPECT_FALSE(envelope.HasLoop());
    EXPECT_FALSE(envelope.SetReleasePoint(2, true));
    EXPECT_FALSE(envelope.GetReleasePoint().has_value());
    EXPECT_TRUE(envelope.SetReleasePoint(1, true));
    EXPECT_EQ(envelope.GetReleasePoint(), 1u);
}

//==================================================================================================
// Audio-thread rules

TEST(MultiPointEnvelopeRealTime, PlayingNotesAllocatesNothing)
{
    for (const int mode : {MultiPointEnvelope::retrigger, MultiPointEnvelope::legato})
    {
        PointEnvelope envelope;
        MakeAdsr(envelope);
        envelope.SetFloatParameter(RenderEnvelopeIds().smooth, 0.005f);
        envelope.SetIntParameter(RenderEnvelopeIds().retrigger, mode);
        EnvelopePlayer player(envelope, 48000.0f, 64);
        // The player's own timeline must not grow while allocations are counted. Three notes of
        // 0.7 s need about 101000 frames, well below the 192000 reserved.
        player.timeline.reserve(48000 * 4);

        // Counting starts after the envelope and the player are set up, so preparation may
        // allocate, but the very first note may not.
        const ScopedAllocationCounter counter;
        for (int note = 0; note < 3; ++note)
        {
            player.NoteOn(90);
            player.RenderFor(0.4);
            player.NoteOff();
            player.RenderFor(0.3);
        }
        EXPECT_EQ(counter.GetCount(), 0u) << "mode " << mode;
    }
}

TEST(MultiPointEnvelopeRealTime, PositionReportsReachTheirReceiversOnTheMessageThreadOnly)
{
    // Signals still queued by earlier tests are delivered now, so that the later delivery holds
    // only this envelope's reports.
    AsyncSignalChannel::DeliverPending();

    PointEnvelope envelope;
    envelope.AddPoint(0.05f, 1.0f, 0.0f);
    envelope.AddPoint(0.05f, 0.0f, 0.0f);

    std::vector<CheckedValue<double>> positions;
    std::vector<std::thread::id> threads;
    envelope.positionChanged.Connect(&positions,
                                     [&](const MultiPointEnvelope* source, CheckedValue<double> p)
                                     {
                                         EXPECT_EQ(source, &envelope);
                                         positions.push_back(p);
                                         threads.push_back(std::this_thread::get_id());
                                     });

    EnvelopePlayer player(envelope, 48000.0f);
    std::thread audio(
        [&]
        {
            player.NoteOn();
            player.RenderFor(0.15);
        });
    // The join comes before positions is read, so the check needs no lock and would see any
    // receiver call made on the audio thread.
    audio.join();
    EXPECT_TRUE(positions.empty()) << "nothing runs on the audio thread";

    AsyncSignalChannel::DeliverPending();
    // Two positions and the end report are the least expected, and this also guarantees that
    // back() below has an element.
    ASSERT_GE(positions.size(), 3u);
    for (const std::thread::id id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());

    // With two points the position runs from 0 to 2 and must rise strictly. The last report is not
    // valid, so 3.0, which lies above the whole range, takes its place in the final comparison.
    for (std::size_t k = 0; k + 1 < positions.size(); ++k)
    {
        ASSERT_TRUE(positions[k].IsValid());
        EXPECT_LT(positions[k].Get(), positions[k + 1].IsValid() ? positions[k + 1].Get() : 3.0);
        EXPECT_GE(positions[k].Get(), 0.0);
        EXPECT_LE(positions[k].Get(), 2.0);
    }
    EXPECT_FALSE(positions.back().IsValid()) << "the end is reported as no position";
}

} // namespace
} // namespace qel::test
