/*
 * Drives the step sequencer as an audio callback would, block by block, and compares the notes
 * that come out with exact frame times. A rig holds a sequencer and its render context; events go
 * in with times relative to the block, the sequencer answers in the same buffer, and the context
 * moves on, so a later run continues where the last one stopped. Other tests work from the message
 * side with edits, XML, undo and posted commands, whose effects or clean-up may wait for a block
 * or for pending signals to be delivered. Allocation counters guard the audio path, and the last
 * test runs both sides on two threads.
 */
#include "engine/sequencers/StepSequencer.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SequencerTestSupport.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/events/Groove.h"
#include "engine/sequencers/TrackPlayer.h"
#include "foundation/AsyncSignalChannel.h"
#include "foundation/RecursiveSpinLock.h"
#include "support/AllocationCounter.h"

namespace
{

using qel::EventType;
using qel::RenderEvent;
using qel::stepseq::Step;
using qel::stepseq::StepReference;
using qel::stepseq::StepSequencer;
using seqtest::Command;

// A step sequencer of two tracks on a context at 48 kHz: 6000 frames a sixteenth at 120 BPM.
struct StepRig
{
    // The arguments are the steps, the tracks and the patterns, in that order.
    StepRig() : sequencer(128, 2, 2)
    {
        context.SetSampleRate(48000.0f);
        context.tempo = 120.0f;
    }

    // Runs frames in blocks from the current state; times counted from the first block.
    std::vector<RenderEvent> Run(std::uint64_t frames, std::uint32_t blockSize, std::vector<RenderEvent> in = {})
    {
        std::vector<RenderEvent> out;
        // Walks the input once, so the events must be in order of time; one placed behind a later
        // event would be handed over too late.
        std::size_t next = 0;
        for (std::uint64_t start = 0; start < frames; start += blockSize)
        {
            // The last block may be shorter: 24000 frames in blocks of 333 end with one of 24.
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(blockSize, frames - start));
            qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
            while (next < in.size() && in[next].time < start + n)
            {
                events.push_back(in[next++]);
                // The sequencer takes times counted from the start of its block, so the run's time
                // is made relative here and absolute again on the way out.
                events.back().time -= start;
            }
            sequencer.ProcessEventBlock(context, events, n);
            for (RenderEvent e : events)
            {
                e.time += start;
                out.push_back(e);
            }
            // Comes after the block is processed, because the sequencer has to see the context at
            // the block's start. The position also carries over into the next Run.
            context.BeginBlock(n);
        }
        return out;
    }

    // Puts a start command at frame 0 on each call. To continue playback without a second start,
    // call Run.
    std::vector<RenderEvent> Play(std::uint64_t frames, std::uint32_t blockSize = 512)
    {
        return Run(frames, blockSize, {Command(EventType::StartLoopPlayers, 0, 0, 1)});
    }

    qel::RenderContext context;
    StepSequencer sequencer;
};

// The defaulted comparison lets whole vectors of notes be checked at once, so their order counts
// as well as their values.
struct PlayedNote
{
    bool on;
    std::uint64_t time;
    std::int32_t velocity;
    bool operator==(const PlayedNote&) const = default;
};

// Makes a failed comparison readable in the test output, for example on@6000/127.
std::ostream& operator<<(std::ostream& stream, const PlayedNote& n)
{
    return stream << (n.on ? "on@" : "off@") << n.time << "/" << n.velocity;
}

// Keeps the order of the buffer, which shows whether a note-off comes before a note-on on the same
// frame.
std::vector<PlayedNote> NotesOf(const std::vector<RenderEvent>& events, std::int32_t note)
{
    std::vector<PlayedNote> out;
    for (const RenderEvent& e : events)
        if ((e.type == EventType::NoteOn || e.type == EventType::NoteOff) && e.data1 == note)
            out.push_back({e.type == EventType::NoteOn, e.time, e.data2});
    return out;
}

// Changes its own copy, so a step and its length fit into one table entry.
Step WithLength(Step step, double length)
{
    step.SetAttribute(static_cast<std::int32_t>(qel::stepseq::StepAttribute::Length), length);
    return step;
}

TEST(StepSequencer, PlaysStepsSampleExactly)
{
    // Times follow from 6000 frames a step: a shift of 0.5 on step 3 starts it at 3.5 x 6000 =
    // 21000, which also ends step 2 there. Velocities scale to 127, so 0.5 gives 64, while 0.003
    // gives about 0.4, rounds to 0 and produces neither note-on nor note-off.
    const struct
    {
        const char* what;
        std::vector<std::pair<std::uint32_t, Step>> steps;
        std::vector<PlayedNote> notes; // of track 0 (note 36) over the first 4 steps
    } rows[] = {
        {"Length 0.5 ends half way", {{0, WithLength(Step(true, 0, 1, 1.0), 0.5)}}, {{true, 0, 127}, {false, 3000, 0}}},
        {"Length 1 ends at the boundary", {{1, Step(true, 0, 1, 1.0)}}, {{true, 6000, 127}, {false, 12000, 0}}},
        {"three fill events, each off before the next on",
         {{0, Step(true, 0, 3, 0.5)}},
         {{true, 0, 64}, {false, 2000, 0}, {true, 2000, 64}, {false, 4000, 0}, {true, 4000, 64}, {false, 6000, 0}}},
        {"TimeShift 0.5 on step 3: step 2 lasts 9000 frames, step 3 3000",
         {{2, Step(true, 0, 1, 1.0)}, {3, Step(true, 0, 1, 1.0, 0.0, 0.0, 0.5)}},
         {{true, 12000, 127}, {false, 21000, 0}, {true, 21000, 127}, {false, 24000, 0}}},
        {"1 and -1 on neighbours hold each other at their indexes",
         {{1, Step(true, 0, 1, 1.0, 0.0, 0.0, 1.0)}, {2, Step(true, 0, 1, 1.0, 0.0, 0.0, -1.0)}},
         {{true, 6000, 127}, {false, 12000, 0}, {true, 12000, 127}, {false, 18000, 0}}},
        {"Length 0 ends on its own frame, after the note-on",
         {{0, WithLength(Step(true, 0, 1, 1.0), 0.0)}},
         {{true, 0, 127}, {false, 0, 0}}},
        {"a fill event of velocity 0 plays nothing", {{0, Step(true, 0, 2, 0.0)}, {1, Step(true, 0, 1, 0.003)}}, {}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        StepRig rig;
        for (const auto& [index, step] : row.steps)
            rig.sequencer.SetStep(0, 0, index, step);
        // 333 does not divide 6000, so steps and fill events start inside blocks and a start
        // rounded to a block edge would show.
        const auto out = rig.Play(24000, 333);
        EXPECT_EQ(NotesOf(out, 36), row.notes);
        EXPECT_EQ(rig.sequencer.GetFramesPerStep(), 6000.0);
    }
}

TEST(StepSequencer, NoteOnsCarryTheirTrackStepAndFillEvent)
{
    StepRig rig;
    // SetStep takes pattern, track and step; GetStep takes only track and step and reads the
    // current pattern.
    rig.sequencer.SetStep(0, 1, 2, Step(true, 0, 2, 1.0));
    const auto out = rig.Play(18000);
    std::vector<std::array<std::int32_t, 3>> references;
    for (const RenderEvent& e : out)
    {
        // Asked of each event and not only of note-ons, so a reference on a note-off would
        // lengthen the list and fail the comparison.
        StepReference r;
        if (StepReference::ReadFrom(e, r))
            references.push_back({r.track, r.step, r.fill});
        if (e.type == EventType::NoteOn)
        {
            EXPECT_EQ(e.data1, 37);
            EXPECT_EQ(e.input, -1);
            EXPECT_EQ(e.id, -1);
        }
    }
    EXPECT_EQ(references, (std::vector<std::array<std::int32_t, 3>>{{1, 2, 0}, {1, 2, 1}}));
}

TEST(StepSequencer, FramesPerStepFollowTheResolution)
{
    const struct
    {
        std::int32_t resolution;
        // At 120 BPM and 48 kHz a beat is 24000 frames; the rows stand for 4, 3, 2 and 8 steps a
        // beat.
        double frames;
    } rows[] = {{2, 6000.0}, {1, 8000.0}, {0, 12000.0}, {4, 3000.0}};
    for (const auto& row : rows)
    {
        StepRig rig;
        rig.sequencer.SetResolution(row.resolution);
        // The step length depends on the context's tempo, so a block has to run before it can be
        // read.
        rig.Play(512);
        EXPECT_EQ(rig.sequencer.GetFramesPerStep(), row.frames) << row.resolution;
        EXPECT_EQ(rig.sequencer.GetPattern(0).resolution, row.resolution);
        EXPECT_EQ(rig.sequencer.GetTrackPlayer(0).GetFramesPerStep(), row.frames);
    }
}

TEST(StepSequencer, RecordsPlayedNotesIntoTheNearestStep)
{
    const struct
    {
        // Frame of the note within a block that starts at step 3. 1500 is position 3.25, nearest
        // to step 3 with a shift of 0.25; 4000 is about 3.67, nearest to step 4 with a shift of
        // -1/3. Quantizing keeps the step and drops the shift.
        std::uint64_t at;
        bool quantize;
        std::uint32_t step;
        double shift;
    } rows[] = {{1500, false, 3, 0.25}, {4000, false, 4, -1.0 / 3.0}, {1500, true, 3, 0.0}};
    for (const auto& row : rows)
    {
        StepRig rig;
        rig.sequencer.SetQuantize(row.quantize);
        // Recording is armed before the start, so the note in the starting block is already
        // recorded.
        rig.sequencer.SetRecord(true);
        // From position 3.0 (steps): start with an offset of 0.75 beat at beat count 0.75.
        rig.Run(18000, 6000);
        RenderEvent start{};
        qel::LoopPlayersStart{0, true, 0.75}.WriteTo(start);
        rig.Run(6000, 6000, {start, seqtest::Note(true, row.at, 36, 127)});
        // A step sounding now or next is written when the player leaves it.
        rig.Run(12000, 6000);
        const Step* step = rig.sequencer.GetStep(0, row.step);
        ASSERT_NE(step, nullptr);
        EXPECT_TRUE(step->GetState()) << row.at;
        // A third of a step has no exact double, so the shift is compared within a tolerance.
        EXPECT_NEAR(step->GetTimeShift(), row.shift, 1e-9) << row.at;
        EXPECT_EQ(step->GetVelocity(0), 1.0);
    }
}

TEST(StepSequencer, RecordingOnlyTouchesStepsLaterAndTheUndoSnapshotIsThePatternBefore)
{
    StepRig rig;
    // Both steps lie within the 96000 frames played, which are 16 steps of 6000, so the recording
    // passes over them.
    rig.sequencer.SetStep(0, 0, 5, Step(true, 0, 1, 0.5));
    rig.sequencer.SetStep(0, 0, 9, Step(true, 0, 1, 0.5));
    rig.sequencer.SetOverdub(false);
    // Recording wipes the steps it passes over, before the message thread takes the snapshot.
    rig.Run(96000, 1024, {Command(EventType::StartLoopPlayers, 0, 0, 1), Command(EventType::RecordStart, 0)});
    EXPECT_FALSE(rig.sequencer.GetStep(0, 5)->GetState());
    EXPECT_FALSE(rig.sequencer.GetStep(0, 9)->GetState());
    // Delivers by hand what the audio side has signalled. The snapshot is taken only now, when
    // both steps are already wiped, and must still hold the pattern from before recording.
    qel::AsyncSignalChannel::DeliverPending();
    EXPECT_TRUE(rig.sequencer.RestoreUndoSnapshot());
    EXPECT_TRUE(rig.sequencer.GetStep(0, 5)->GetState());
    EXPECT_TRUE(rig.sequencer.GetStep(0, 9)->GetState());
}

TEST(StepSequencer, Controller115ClearsTheTracksOfTheHeldNote)
{
    StepRig rig;
    rig.sequencer.SetStep(0, 0, 1, Step(true, 0, 1, 0.5));
    rig.sequencer.SetStep(0, 1, 1, Step(true, 0, 1, 0.5));
    rig.sequencer.SetRecord(true);
    RenderEvent clear{};
    clear.type = EventType::Controller;
    clear.time = 200;
    clear.data1 = 115;
    clear.data2 = 127;
    // Note 36 belongs to track 0 and is still held when the controller arrives at frame 200. Step
    // 1 starts at frame 6000, far beyond this block, so it can only have been cleared by the
    // controller and not by being played over.
    rig.Run(1024, 1024, {Command(EventType::StartLoopPlayers, 0, 0, 1), seqtest::Note(true, 100, 36), clear});
    EXPECT_FALSE(rig.sequencer.GetStep(0, 1)->GetState());
    EXPECT_TRUE(rig.sequencer.GetStep(1, 1)->GetState());
}

TEST(StepSequencer, PlayerPositionsAndHostileTiming)
{
    StepRig rig;
    rig.sequencer.EditPattern(0, [](qel::stepseq::Pattern& p) { p.tracks[0].currentNumSteps = 16; });
    qel::stepseq::TrackPlayer& player = rig.sequencer.GetTrackPlayer(0);
    player.SetFramesPerStep(6000.0);
    // Negative positions count back from the end of the track: 16 - 2.5 = 13.5, which is in step
    // 13.
    player.SetPosition(-2.5);
    EXPECT_EQ(player.GetPosition(), 13.5);
    EXPECT_EQ(player.GetCurrentStep(), 13u);
    // At this size adding 16 changes nothing in a double, so wrapping by repeated addition would
    // never finish.
    player.SetPosition(-1e300);
    EXPECT_LT(player.GetPosition(), 16.0);

    // Before the first tempo and on a track without steps nothing renders, and nothing hangs.
    StepRig fresh;
    qel::EventBuffer events = qel::MakeBlockEventBuffer(fresh.context);
    // Called straight on the player, before any block has given it a step length.
    fresh.sequencer.GetTrackPlayer(0).Render(events, 4096, 0);
    EXPECT_TRUE(events.empty());
    fresh.sequencer.SetStep(0, 0, 0, Step(true, 0, 1, 1.0));
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<Pattern numSteps="16"><Track CurrentNumSteps="0"/></Pattern>)"), tinyxml2::XML_SUCCESS);
    fresh.sequencer.LoadSequenceable(0, *document.RootElement());
    // A length of 0 in the file is kept as it is and not raised to 1, so players must cope with an
    // empty track.
    EXPECT_EQ(fresh.sequencer.GetTrackLength(0), 0u);
    const auto out = fresh.Play(24000);
    EXPECT_TRUE(NotesOf(out, 36).empty());
}

TEST(StepSequencer, OutOfRangeIndexesAreRefused)
{
    StepSequencer s(16, 2, 3);
    EXPECT_EQ(s.GetSequenceableName(3), "");
    // Names count from one, so index 2 is "Pattern 3".
    EXPECT_EQ(s.GetSequenceableName(2), "Pattern 3");
    s.SetCurrentSequenceable(7);
    EXPECT_EQ(s.GetCurrentSequenceable(), 0);
    EXPECT_EQ(s.GetStep(5, 0), nullptr);
    EXPECT_EQ(s.GetStep(0, 16), nullptr);
    // There is no result to look at; the call only has to return without touching a track that
    // does not exist.
    s.SetStep(5, 0, Step(true));
    EXPECT_EQ(s.FindStep(-1, 0), nullptr);
    // Unlike 7, which is ignored, -1 is accepted and means that no pattern is selected. Whatever
    // works on the current pattern must then refuse.
    s.SetCurrentSequenceable(-1);
    EXPECT_EQ(s.GetStep(0, 0), nullptr);
    EXPECT_FALSE(s.ClearCurrent());
    EXPECT_FALSE(s.SaveUndoSnapshot());
    EXPECT_FALSE(s.ExportMidiFile(qel::Path("/tmp/none.mid"), 4, 4, 120.0));
    s.SetCurrentSequenceable(2);
    EXPECT_EQ(s.GetCurrentSequenceable(), 2);
    // Cutting down to one pattern removes the selected index 2, so the selection falls back to
    // none.
    s.Configure(16, 2, 1);
    EXPECT_EQ(s.GetCurrentSequenceable(), -1);
}

std::string SaveSequencerText(StepSequencer& s)
{
    tinyxml2::XMLDocument document;
    qel::ElementSaveContext context;
    s.SaveToXml(document, context);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

// Passes on the loader's own result; a parse failure is reported separately, so a false from here
// can be expected by a test.
bool LoadSequencerText(StepSequencer& s, const std::string& text)
{
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    qel::ElementLoadContext context;
    return s.LoadFromXml(*document.RootElement(), context, qel::ElementLoadContext::currentLayout);
}

TEST(StepSequencer, XmlSaveLoadSaveIsAFixedPoint)
{
    StepSequencer source(32, 3, 2);
    // The fractions here are written exactly with six decimals, so even the first text must come
    // back unchanged.
    source.SetStep(0, 2, 7, Step(true, 3, 2, 0.5, 0.25, -10.0, 0.125));
    source.SetSequenceableName(1, "Fill");
    source.GetTrackPlayer(1).SetNote(44);
    const std::string first = SaveSequencerText(source);
    // Starts with other counts than the source, so the 3 tracks and 2 patterns checked below can
    // only come from the text.
    StepSequencer loaded(8, 1, 1);
    EXPECT_TRUE(LoadSequencerText(loaded, first));
    EXPECT_EQ(SaveSequencerText(loaded), first);
    EXPECT_EQ(loaded.GetNumTrackPlayers(), 3u);
    EXPECT_EQ(loaded.GetTrackPlayer(1).GetNote(), 44);
    EXPECT_EQ(loaded.GetSequenceableName(1), "Fill");
}

TEST(StepSequencer, HostileCountsFailWithoutLargeAllocations)
{
    const char* rows[] = {
        R"(<StepSequencer maxNumSteps="128" numTracks="16" numPatterns="1000000000"/>)",
        R"(<StepSequencer maxNumSteps="2000000000" numTracks="16" numPatterns="16"/>)",
        R"(<StepSequencer maxNumSteps="128" numTracks="-1" numPatterns="16"/>)",
        R"(<StepSequencer maxNumSteps="16" numTracks="2" numPatterns="2"><Pattern numSteps="16"><Track><Step id="2000000000" State="1" NumFillEvents="50"/><Step State="1" NumFillEvents="50"/></Track></Pattern></StepSequencer>)",
    };
    for (const char* xml : rows)
    {
        SCOPED_TRACE(xml);
        StepSequencer s(16, 2, 2);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(xml), tinyxml2::XML_SUCCESS);
        qel::ElementLoadContext context;
        std::size_t allocations = 0;
        bool loaded = false;
        {
            const qel::test::ScopedAllocationCounter counter;
            // The result is not checked here, because the last row has acceptable counts and only
            // its step id and fill counts are extreme. The limits below must hold whether or not
            // the load succeeds.
            loaded = s.LoadFromXml(*document.RootElement(), context, qel::ElementLoadContext::currentLayout);
            allocations = counter.GetCount();
        }
        EXPECT_LT(allocations, 2000u);
        EXPECT_LE(s.GetNumPatterns(), StepSequencer::maxPatternsBound);
        EXPECT_LE(s.GetMaxNumSteps(), StepSequencer::maxStepsBound);
        // A refused load may leave no patterns or tracks, so the steps are looked at only if there
        // are some.
        if (s.GetNumPatterns() > 0 && ! s.GetPattern(0).tracks.empty())
        {
            EXPECT_LE(s.GetPattern(0).tracks[0].steps.size(), s.GetMaxNumSteps());
        }
        (void) loaded;
    }
    StepSequencer s(16, 2, 2);
    EXPECT_FALSE(LoadSequencerText(s, R"(<StepSequencer maxNumSteps="128" numTracks="16" numPatterns="1000000000"/>)"));
    // Runs on the sequencer that has just refused a load, so it also shows that a failed load
    // leaves it usable.
    EXPECT_TRUE(LoadSequencerText(s, R"(<StepSequencer maxNumSteps="16" numTracks="2" numPatterns="2"><Pattern numSteps="16"><Track><Step State="1" NumFillEvents="50"/></Track></Pattern></StepSequencer>)"));
    EXPECT_EQ(s.GetPattern(0).tracks[0].steps[0].GetNumFillEvents(), Step::maxFillEvents);
}

TEST(StepSequencer, PlayingRecordingAndSwitchingAllocateNothing)
{
    StepRig rig;
    for (std::uint32_t i = 0; i < 16; i += 2)
        rig.sequencer.SetStep(0, 0, i, Step(true, 0, 1 + i % 3, 0.8));
    for (std::uint32_t i = 0; i < 16; i += 4)
        rig.sequencer.SetStep(1, 1, i, Step(true, 0, 1, 0.8));
    rig.sequencer.SetRecord(true);
    // Starts playback before the counting begins; the counter covers only the running state.
    rig.Run(512, 512, {Command(EventType::StartLoopPlayers, 0, 0, 1)});
    std::vector<RenderEvent> in;
    for (std::uint64_t f = 100; f < 90000; f += 2500)
        in.push_back(seqtest::Note(true, f, 37));
    in.push_back(Command(EventType::SelectSequence, 40000, 0, 1));
    in.push_back(Command(EventType::SelectSequence, 70000, 1, 0));
    std::size_t allocations = 0;
    std::size_t notes = 0;
    {
        const qel::test::ScopedAllocationCounter counter;
        std::size_t next = 0;
        for (std::uint64_t start = 0; start < 96000; start += 480)
        {
            qel::EventBuffer events = qel::MakeBlockEventBuffer(rig.context);
            // Making the buffer and reserving its 64 events fall inside the counted stretch, so
            // they too must get by without an allocation.
            events.reserve(64);
            while (next < in.size() && in[next].time < start + 480)
            {
                RenderEvent e = in[next++];
                e.time -= start;
                events.push_back(e);
            }
            rig.sequencer.ProcessEventBlock(rig.context, events, 480);
            for (const RenderEvent& e : events)
                notes += e.type == EventType::NoteOn && e.data1 == 36 ? 1 : 0;
            rig.context.BeginBlock(480);
        }
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    // A silent run would allocate nothing either, so some notes of track 0 must have been heard.
    EXPECT_GT(notes, 0u);
    EXPECT_EQ(rig.sequencer.GetCurrentSequenceable(), 0);
}

} // namespace

namespace
{

// A groove shifting every step by a quarter step, beside a step sequencer that names it.
TEST(StepSequencer, TheGrooveShiftsStepsByItsDepths)
{
    for (const float depth : {1.0f, 0.0f})
    {
        SCOPED_TRACE(depth);
        // Serves only as the common parent that the path "../G" climbs to.
        qel::Groove container;
        auto groove = std::make_unique<qel::Groove>();
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(R"(<Groove name="G"><GrooveTemplate numSteps="1" resolution="16">)"
                                 R"(<Step timeShift="0.25"/></GrooveTemplate></Groove>)"),
                  tinyxml2::XML_SUCCESS);
        qel::ElementLoadContext loadContext;
        ASSERT_TRUE(groove->LoadFromXml(*document.RootElement(), loadContext, qel::ElementLoadContext::currentLayout));
        groove->SetName("G");
        container.AddChild(std::move(groove));
        auto owned = std::make_unique<StepSequencer>(16, 1, 1);
        // Taken before ownership moves into the container; the sequencer stays where it is and
        // lives as long as the container.
        StepSequencer& sequencer = *owned;
        container.AddChild(std::move(owned));
        sequencer.SetGroovePath("../G");
        // Has to come after both children are added, since the path is looked up through the
        // parent.
        sequencer.ResolveReferences();
        ASSERT_NE(sequencer.GetGroove(), nullptr);
        sequencer.GetTrackPlayer(0).SetGroovePositionDepth(depth);
        sequencer.SetStep(0, 0, 1, Step(true, 0, 1, 1.0));

        qel::RenderContext context;
        context.SetSampleRate(48000.0f);
        context.tempo = 120.0f;
        std::vector<RenderEvent> out;
        for (std::uint64_t start = 0; start < 24000; start += 1000)
        {
            qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
            if (start == 0)
                events.push_back(Command(EventType::StartLoopPlayers, 0, 0, 1));
            sequencer.ProcessEventBlock(context, events, 1000);
            for (RenderEvent e : events)
                if (e.type == EventType::NoteOn)
                {
                    e.time += start;
                    out.push_back(e);
                }
            context.BeginBlock(1000);
        }
        ASSERT_EQ(out.size(), 1u);
        // Step 1 starts at frame 6000. The full depth adds a quarter of a step, 1500 frames, and
        // depth 0 leaves the step where it was.
        EXPECT_EQ(out[0].time, depth > 0.0f ? 7500u : 6000u);
    }
}

} // namespace

namespace
{

// Records where it ran and when it was freed.
class ProbeCommand : public qel::SequencerCommand
{
public:
    ProbeCommand(std::vector<int>& runs, int& freed, int id) : runLog(runs), freedCount(freed), tag(id) {}
    // Counting in the destructor shows at which call a command is released, separately from when
    // it ran.
    ~ProbeCommand() override { ++freedCount; }
    void Execute(qel::SequencerBase&) noexcept override
    {
        // Logs only while there is spare capacity, so push_back never allocates on the audio side
        // and cannot throw out of a noexcept function.
        if (runLog.size() < runLog.capacity())
            runLog.push_back(tag);
    }

private:
    std::vector<int>& runLog;
    int& freedCount;
    int tag;
};

TEST(StepSequencer, CommandsRunAtTheNextBlockAndAreFreedOffTheAudioThread)
{
    StepRig rig;
    std::vector<int> runs;
    // Needed for the log to work at all: with a capacity of 0 the probe would record nothing.
    runs.reserve(8);
    int freed = 0;
    ASSERT_TRUE(rig.sequencer.PostCommand(std::make_unique<ProbeCommand>(runs, freed, 1)));
    ASSERT_TRUE(rig.sequencer.PostCommand(std::make_unique<ProbeCommand>(runs, freed, 2)));
    EXPECT_TRUE(runs.empty());
    std::size_t allocations = 0;
    {
        const qel::test::ScopedAllocationCounter counter;
        rig.Run(512, 512);
        allocations = counter.GetCount();
    }
    EXPECT_EQ(runs, (std::vector<int>{1, 2}));
    EXPECT_EQ(freed, 0) << "spent commands wait for the message thread";
    EXPECT_EQ(allocations, 0u);
    // Posting is what releases the spent commands, on the posting thread. The third has not run
    // yet, so two are freed and not three.
    ASSERT_TRUE(rig.sequencer.PostCommand(std::make_unique<ProbeCommand>(runs, freed, 3)));
    EXPECT_EQ(freed, 2);
}

TEST(StepSequencer, RecordedStepsWaitWhileTheyMaySoundAndPlayersWrapOnLoad)
{
    StepRig rig;
    rig.sequencer.EditPattern(0, [](qel::stepseq::Pattern& p) { p.tracks[0].currentNumSteps = 16; });
    rig.Play(6000 * 2 + 100); // in step 2
    qel::stepseq::TrackPlayer& player = rig.sequencer.GetTrackPlayer(0);
    ASSERT_EQ(player.GetCurrentStep(), 2u);
    // With the player in step 2, steps 2 and 3 may already be sounding or prepared and are held
    // back, while 7 is far enough ahead to be written at once.
    for (const std::uint32_t index : {2u, 3u, 7u})
        player.RecordStep(index, Step(true, 0, 1, 0.5));
    EXPECT_FALSE(rig.sequencer.GetStep(0, 2)->GetState());
    EXPECT_FALSE(rig.sequencer.GetStep(0, 3)->GetState());
    EXPECT_TRUE(rig.sequencer.GetStep(0, 7)->GetState());
    // One step further the player has left 2, which is written, and is now in 3, which goes on
    // waiting until the next run.
    rig.Run(6000, 500);
    EXPECT_TRUE(rig.sequencer.GetStep(0, 2)->GetState());
    EXPECT_FALSE(rig.sequencer.GetStep(0, 3)->GetState());
    rig.Run(6000, 500);
    EXPECT_TRUE(rig.sequencer.GetStep(0, 3)->GetState());

    // A player at step 20 that loads onto a 16-step track is at step 4.
    StepSequencer big(32, 1, 1);
    qel::stepseq::TrackPlayer& far = big.GetTrackPlayer(0);
    far.SetFramesPerStep(6000.0);
    far.SetPosition(20.25);
    ASSERT_EQ(far.GetCurrentStep(), 20u);
    // The edit shortens the track below the player's position. Loading then wraps it: 20.25 - 16 =
    // 4.25, in step 4.
    big.EditPattern(0, [](qel::stepseq::Pattern& p) { p.tracks[0].currentNumSteps = 16; });
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<TrackPlayer name="TrackPlayer 0" Note="40"/>)"), tinyxml2::XML_SUCCESS);
    qel::ElementLoadContext context;
    EXPECT_TRUE(far.LoadFromXml(*document.RootElement(), context, qel::ElementLoadContext::currentLayout));
    EXPECT_EQ(far.GetCurrentStep(), 4u);
    EXPECT_EQ(far.GetNote(), 40);
}

// The message thread switches and renames patterns and edits steps while the audio thread plays
// and records under the element lock it only tries.
TEST(StepSequencer, EditsFromTheMessageThreadWhileTheAudioThreadPlaysAndRecords)
{
    StepSequencer sequencer(32, 4, 4);
    for (std::uint32_t p = 0; p < 4; ++p)
        for (std::uint32_t s = 0; s < 32; s += 3)
            sequencer.SetStep(p, p % 4, s, Step(true, 0, 1 + s % 3, 0.7));
    sequencer.SetRecord(true);
    std::atomic<bool> done{false};
    std::thread audio([&]() {
        qel::RenderContext context;
        context.SetSampleRate(48000.0f);
        context.tempo = 140.0f;
        for (int b = 0; b < 3000; ++b)
        {
            {
                // The audio side never waits. If the message thread holds the lock, the block is
                // skipped and only the context moves on.
                const qel::ScopedTrySpinLock lock(sequencer.GetLock());
                if (lock.IsLocked())
                {
                    qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
                    if (b == 0)
                        events.push_back(Command(EventType::StartLoopPlayers, 0, 0, 1));
                    // Notes 36 to 39 reach all four tracks, so recording competes with the edits
                    // below.
                    if (b % 7 == 0)
                        events.push_back(seqtest::Note(true, 11, 36 + b % 4));
                    sequencer.ProcessEventBlock(context, events, 256);
                }
            }
            context.BeginBlock(256);
        }
        done = true;
    });
    for (int i = 0; ! done; ++i)
    {
        // Runs from -1 to 3, so the audio thread also meets the state in which no pattern is
        // selected.
        sequencer.SetCurrentPattern(i % 5 - 1);
        sequencer.SetSequenceableName(static_cast<std::uint32_t>(i % 4), ("P" + std::to_string(i)).c_str());
        sequencer.SetStep(static_cast<std::uint32_t>(i % 4), 1, static_cast<std::uint32_t>(i % 32), Step(i % 2 == 0, 0, 1, 0.5));
        qel::AsyncSignalChannel::DeliverPending();
        std::this_thread::yield();
    }
    audio.join();
    // Signals sent after the loop's last delivery are still waiting, and no new ones can come once
    // the audio thread has been joined.
    qel::AsyncSignalChannel::DeliverPending();
    // Where the selection ends depends on timing, so only its upper limit can be checked.
    EXPECT_LE(sequencer.GetCurrentSequenceable(), 3);
}

} // namespace
