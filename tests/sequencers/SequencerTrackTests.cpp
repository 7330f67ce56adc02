#include "engine/sequencers/SequencerTrack.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SequencerTestSupport.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "foundation/AsyncSignalChannel.h"
#include "foundation/RecursiveSpinLock.h"
#include "support/AllocationCounter.h"
#include "vfs/Path.h"

namespace
{

using qel::EventType;
using qel::RenderEvent;
using qel::Sequence;
using qel::SequenceEvent;
using qel::SequencerTrack;
using seqtest::Command;

constexpr double framesPerBeat = 24000.0; // 120 BPM at 48 kHz

// A track on a render context at 120 BPM and 48 kHz whose transport is stopped unless a test
// says otherwise; blocks are run one by one and the context's beat count advances after each.
class TrackRig
{
public:
    TrackRig()
    {
        context.SetSampleRate(48000.0f);
        context.tempo = 120.0f;
        context.playState = qel::PlayState::Stopped;
    }

    /** One block; returns its events after processing, with times from the block start. */
    std::vector<RenderEvent> Block(std::uint32_t frames, std::vector<RenderEvent> in = {})
    {
        qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
        for (const RenderEvent& e : in)
            events.push_back(e);
        track.ProcessEventBlock(context, events, frames);
        std::vector<RenderEvent> out(events.begin(), events.end());
        context.BeginBlock(frames);
        return out;
    }

    /** Starts playing from the trigger time with a start offset in beats (the beat count must
        be at least that offset for the track to start there). */
    std::vector<RenderEvent> Start(std::uint32_t frames, std::uint64_t at = 0, double startOffset = 0.0)
    {
        RenderEvent start{};
        qel::LoopPlayersStart{0, true, startOffset}.WriteTo(start);
        start.time = at;
        return Block(frames, {start});
    }

    /** Runs the frames in blocks of blockSize, times counted from the first block's start; the
        takes are committed after every block, as the message thread would. */
    std::vector<RenderEvent> Run(std::uint64_t frames, std::uint32_t blockSize, std::vector<RenderEvent> in = {})
    {
        std::vector<RenderEvent> out;
        std::size_t next = 0;
        for (std::uint64_t start = 0; start < frames; start += blockSize)
        {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(blockSize, frames - start));
            std::vector<RenderEvent> block;
            while (next < in.size() && in[next].time < start + n)
            {
                block.push_back(in[next++]);
                block.back().time -= start;
            }
            for (RenderEvent e : Block(n, block))
            {
                e.time += start;
                out.push_back(e);
            }
            track.CommitRecorded();
        }
        return out;
    }

    void SetPattern(double length, const std::vector<SequenceEvent>& events, std::uint32_t index = 0)
    {
        track.EditPattern(index, [&](Sequence& s) {
            s.Clear();
            s.SetLength(length);
            for (const SequenceEvent& e : events)
                s.AddEvent(e);
        });
    }

    qel::RenderContext context;
    SequencerTrack track;
};

std::vector<RenderEvent> OfType(const std::vector<RenderEvent>& events, EventType type)
{
    std::vector<RenderEvent> out;
    for (const RenderEvent& e : events)
        if (e.type == type)
            out.push_back(e);
    return out;
}

std::vector<std::uint64_t> Times(const std::vector<RenderEvent>& events)
{
    std::vector<std::uint64_t> out;
    for (const RenderEvent& e : events)
        out.push_back(e.time);
    return out;
}

std::vector<double> PatternPositions(const Sequence& s)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < s.GetNumEvents(); ++i)
        out.push_back(s.GetEvent(i)->position);
    return out;
}

SequenceEvent Controller(int cc, double position, double value)
{
    SequenceEvent e;
    e.SetControlChange(cc, position, value);
    return e;
}

TEST(SequencerTrack, PlaysEventsAtTheirSampleOffsets)
{
    const struct
    {
        const char* what;
        std::uint64_t startAt;
        SequenceEvent event;
        EventType type;
        std::uint64_t time;
        std::int32_t data1;
        std::int32_t data2;
    } rows[] = {
        {"a note at 0.25 from offset 0", 0, SequenceEvent(60, 0.25, 0.25, 0.5), EventType::NoteOn, 6000, 60, 64},
        {"from offset 100", 100, SequenceEvent(60, 0.25, 0.25, 0.5), EventType::NoteOn, 6100, 60, 64},
        {"velocity 0 plays as 1", 0, SequenceEvent(61, 0.0, 0.25, 0.0), EventType::NoteOn, 0, 61, 1},
        {"velocity 1 plays as 127", 0, SequenceEvent(61, 0.0, 0.25, 1.0), EventType::NoteOn, 0, 61, 127},
        {"controller value 1 plays as 127", 0, Controller(7, 0.125, 1.0), EventType::Controller, 3000, 7, 127},
        {"bend 1 plays as 127, 127", 0, SequenceEvent::MakePitchBend(0.0, 1.0), EventType::PitchBend, 0, 127, 127},
        {"bend -1 plays as 0, 0", 0, SequenceEvent::MakePitchBend(0.0, -1.0), EventType::PitchBend, 0, 0, 0},
        {"bend 0 plays as 0, 64", 0, SequenceEvent::MakePitchBend(0.0, 0.0), EventType::PitchBend, 0, 0, 64},
        // Values as files written to six places hold them come back to the recorded numbers.
        {"controller 64/127 to six places plays as 64", 0, Controller(7, 0.0, 0.503937), EventType::Controller, 0, 7, 64},
        {"bend 16000 to six places plays as 16000", 0, SequenceEvent::MakePitchBend(0.0, 0.953241), EventType::PitchBend,
         0, 16000 & 0x7F, 16000 >> 7},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        TrackRig rig;
        rig.SetPattern(4.0, {row.event});
        const auto played = OfType(rig.Start(8192, row.startAt), row.type);
        ASSERT_EQ(played.size(), 1u);
        EXPECT_EQ(played[0].time, row.time);
        EXPECT_EQ(played[0].data1, row.data1);
        EXPECT_EQ(played[0].data2, row.data2);
        EXPECT_EQ(played[0].input, -1);
        EXPECT_EQ(played[0].channel, -1);
    }
}

TEST(SequencerTrack, LoopsThePatternAndEndsANoteCrossingTheLoopEndAtTheLoopPoint)
{
    TrackRig rig;
    rig.SetPattern(4.0, {SequenceEvent(60, 0.0, 0.5, 1.0), SequenceEvent(62, 3.5, 1.0, 1.0)});
    const auto out = rig.Run(2 * 96000, 8192, {Command(EventType::StartLoopPlayers, 0, 0, 1)});
    EXPECT_EQ(Times(OfType(out, EventType::NoteOn)), (std::vector<std::uint64_t>{0, 84000, 96000, 180000}));
    // 60 ends after half a beat; 62 at the loop point, not half a beat beyond it.
    const auto offs = OfType(out, EventType::NoteOff);
    ASSERT_GE(offs.size(), 3u);
    EXPECT_EQ(offs[0].time, 12000u);
    EXPECT_EQ(offs[1].time, 96000u);
    EXPECT_EQ(offs[1].data1, 62);
    EXPECT_EQ(offs[2].time, 108000u);
    EXPECT_EQ(offs[2].data1, 60);
}

// What a recorded take commits: with Quantize on at sixteenths, 1.13 goes to 1.25 and 1.12 to
// 1.0; a take at absolute beat 9.5 lands at 1.5 of a 4-beat pattern; a 0.004-beat bounce is
// dropped at its note-off and does not take the next note-off of its key.
TEST(SequencerTrack, RecordedNotesCommitQuantizedAndWrapped)
{
    const struct
    {
        const char* what;
        double startBeat;
        bool quantize;
        std::vector<std::pair<double, double>> presses; // (on, off) in beats from the start
        std::vector<double> positions;
        std::vector<double> lengths;
    } rows[] = {
        {"1.13 to 1.25", 0.0, true, {{1.13, 1.63}}, {1.25}, {0.5}},
        {"1.12 to 1.0", 0.0, true, {{1.12, 1.62}}, {1.0}, {0.5}},
        {"unquantized", 0.0, false, {{1.13, 1.63}}, {1.13}, {0.5}},
        {"9.5 wraps to 1.5", 9.5, true, {{0.0, 0.5}}, {1.5}, {0.5}},
        {"a bounce is dropped", 0.0, false, {{1.0, 1.004}, {2.0, 2.5}}, {2.0}, {0.5}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        TrackRig rig;
        rig.SetPattern(4.0, {});
        rig.track.SetQuantize(row.quantize);
        if (row.startBeat > 0.0)
            rig.Run(static_cast<std::uint64_t>(row.startBeat * framesPerBeat), 8192);
        rig.track.SetRecord(true);
        std::vector<RenderEvent> in{Command(EventType::StartLoopPlayers, 0, 0, 1)};
        qel::LoopPlayersStart{0, true, row.startBeat}.WriteTo(in[0]);
        for (const auto& [on, off] : row.presses)
        {
            in.push_back(seqtest::Note(true, static_cast<std::uint64_t>(std::llround(on * framesPerBeat)), 64));
            in.push_back(seqtest::Note(false, static_cast<std::uint64_t>(std::llround(off * framesPerBeat)), 64));
        }
        rig.Run(3 * 24000, 1000, in);
        rig.track.CommitRecorded();
        const Sequence& s = rig.track.GetPattern(0);
        ASSERT_EQ(s.GetNumEvents(), row.positions.size());
        for (std::size_t i = 0; i < row.positions.size(); ++i)
        {
            EXPECT_NEAR(s.GetEvent(i)->position, row.positions[i], 1e-9);
            EXPECT_NEAR(s.GetEvent(i)->length, row.lengths[i], 1e-9);
        }
    }
}

TEST(SequencerTrack, RecordedControllersAndBendsPlayBackWithTheirValues)
{
    TrackRig rig;
    rig.SetPattern(16.0, {});
    rig.track.SetRecord(true);
    std::vector<RenderEvent> in{Command(EventType::StartLoopPlayers, 0, 0, 1)};
    for (int v = 0; v < 128; ++v)
    {
        RenderEvent cc{};
        cc.type = EventType::Controller;
        cc.time = 100 + 100 * static_cast<std::uint64_t>(v);
        cc.data1 = 11;
        cc.data2 = v;
        in.push_back(cc);
    }
    for (int v = 0; v < 16384; ++v)
    {
        RenderEvent bend{};
        bend.type = EventType::PitchBend;
        bend.time = 20000 + 10 * static_cast<std::uint64_t>(v);
        bend.data1 = v & 0x7F;
        bend.data2 = v >> 7;
        in.push_back(bend);
    }
    rig.Run(200000, 4096, in);
    rig.track.SetRecord(false);
    rig.track.CommitRecorded();
    ASSERT_EQ(rig.track.GetPattern(0).GetNumEvents(), 128u + 16384u);
    EXPECT_EQ(rig.track.GetDroppedRecordCount(), 0u);

    const auto out = rig.Run(200000, 4096, {Command(EventType::StartLoopPlayers, 0, 0, 1)});
    std::vector<int> ccs, bends;
    for (const RenderEvent& e : out)
    {
        if (e.type == EventType::Controller)
            ccs.push_back(e.data2);
        if (e.type == EventType::PitchBend)
            bends.push_back(e.data1 | e.data2 << 7);
    }
    ASSERT_EQ(ccs.size(), 128u);
    ASSERT_EQ(bends.size(), 16384u);
    for (int v = 0; v < 128; ++v)
        EXPECT_EQ(ccs[static_cast<std::size_t>(v)], v);
    for (int v = 0; v < 16384; ++v)
        ASSERT_EQ(bends[static_cast<std::size_t>(v)], v);
}

TEST(SequencerTrack, ReplacingRecordWipesTheStretchBeforeItSounds)
{
    TrackRig rig;
    rig.SetPattern(4.0, {SequenceEvent(60, 0.5, 0.25, 1.0), SequenceEvent(62, 2.5, 0.25, 1.0)});
    rig.track.SetOverdub(false);
    rig.track.SetRecord(true);
    // Recording runs for the first beat and a half only.
    const auto out = rig.Run(96000, 4000,
                             {Command(EventType::StartLoopPlayers, 0, 0, 1), Command(EventType::RecordStop, 36000)});
    const auto ons = OfType(out, EventType::NoteOn);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].data1, 62);
    rig.track.CommitRecorded();
    EXPECT_EQ(PatternPositions(rig.track.GetPattern(0)), (std::vector<double>{2.5}));
}

TEST(SequencerTrack, ChaseOnRelocationPlaysOnlyTheFirstCoveringNote)
{
    TrackRig rig;
    rig.SetPattern(8.0, {SequenceEvent(48, 0.0, 4.0, 0.5), SequenceEvent(52, 1.0, 2.0, 1.0)});
    rig.track.SetChaseOnLocate(true);
    rig.context.playState = qel::PlayState::Playing;
    rig.context.beatPosition = 1.5;
    const auto ons = OfType(rig.Block(512, {Command(EventType::TransportStart, 0)}), EventType::NoteOn);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].data1, 48);
    EXPECT_EQ(ons[0].data2, 64);
    EXPECT_EQ(ons[0].time, 0u);
    EXPECT_EQ(ons[0].payloadKind, qel::NotePayloadKind::PartWay);
    EXPECT_DOUBLE_EQ(ons[0].elapsed, 1.5);
}

TEST(SequencerTrack, OutOfRangeIndexesAndNoCurrentPatternAreRefused)
{
    TrackRig rig;
    EXPECT_EQ(rig.track.GetSequenceableName(2), "Sequence 3");
    EXPECT_EQ(rig.track.GetSequenceableName(16), "");
    rig.track.SetSequenceableName(99, "x");
    rig.track.ClearSequenceable(99);
    rig.track.SetCurrentSequenceable(20);
    EXPECT_EQ(rig.track.GetCurrentSequenceable(), 0);

    rig.track.SetCurrentSequenceable(-1);
    EXPECT_EQ(rig.track.GetCurrentSequenceable(), -1);
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("Root");
    document.InsertFirstChild(root);
    root->InsertNewChildElement("Sequence");
    EXPECT_FALSE(rig.track.SaveUndoSnapshot());
    EXPECT_FALSE(rig.track.RestoreUndoSnapshot());
    EXPECT_FALSE(rig.track.CopyToClipboard());
    EXPECT_FALSE(rig.track.ClearCurrent());
    EXPECT_FALSE(rig.track.ResetCurrentSequence());
    EXPECT_FALSE(rig.track.LoadCurrentSequence(*root));
    EXPECT_FALSE(rig.track.SaveCurrentSequence(*root));
    EXPECT_FALSE(rig.track.ExportMidiFile(qel::Path("/tmp/none.mid"), 4, 4, 120.0));

    // Playing and recording without a pattern do nothing, and the change signals still come.
    int changes = 0;
    rig.track.sequencesChanged.Connect(&changes, [&changes]() { ++changes; });
    rig.track.SetRecord(true);
    const auto out = rig.Start(4096, 0);
    rig.Block(4096, {seqtest::Note(true, 0, 60), seqtest::Note(false, 2000, 60)});
    EXPECT_TRUE(OfType(out, EventType::NoteOn).empty());
    rig.track.CommitRecorded();
    qel::AsyncSignalChannel::DeliverPending();
    EXPECT_GE(changes, 1);
    for (std::uint32_t i = 0; i < rig.track.GetSequenceableCount(); ++i)
        EXPECT_TRUE(rig.track.IsSequenceableEmpty(i)) << i;
}

TEST(SequencerTrack, UndoSnapshotIsTakenBeforeTheTakeAndRestores)
{
    TrackRig rig;
    rig.SetPattern(4.0, {SequenceEvent(60, 0.5, 0.25, 1.0)});
    rig.track.SetOverdub(false);
    rig.Run(48000, 4800, {Command(EventType::StartLoopPlayers, 0, 0, 1), Command(EventType::RecordStart, 0)});
    // The snapshot request and the take reach the message thread in that order.
    qel::AsyncSignalChannel::DeliverPending();
    EXPECT_TRUE(rig.track.GetPattern(0).IsEmpty());
    EXPECT_TRUE(rig.track.RestoreUndoSnapshot());
    EXPECT_EQ(PatternPositions(rig.track.GetPattern(0)), (std::vector<double>{0.5}));
    EXPECT_TRUE(rig.track.RestoreUndoSnapshot());
    EXPECT_EQ(rig.track.GetPattern(0).GetNumEvents(), 1u);
}

TEST(SequencerTrack, XmlKeepsThePatternsAndWantsTheirCount)
{
    SequencerTrack source;
    source.EditPattern(1, [](Sequence& s) {
        s.SetLength(2.0);
        s.SetName("B");
        s.AddEvent(SequenceEvent(40, 0.5, 0.5, 0.5));
    });
    tinyxml2::XMLDocument document;
    qel::ElementSaveContext saveContext;
    source.SaveToXml(document, saveContext);
    tinyxml2::XMLElement* xml = document.RootElement();
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->IntAttribute("numPatterns"), 16);

    SequencerTrack loaded;
    qel::ElementLoadContext loadContext;
    EXPECT_TRUE(loaded.LoadFromXml(*xml, loadContext, qel::ElementLoadContext::currentLayout));
    EXPECT_EQ(loaded.GetSequenceableName(1), "B");
    EXPECT_EQ(loaded.GetSequenceableLength(1), 2.0);
    EXPECT_EQ(loaded.GetPattern(1).GetNumEvents(), 1u);

    xml->DeleteAttribute("numPatterns");
    SequencerTrack uncounted;
    EXPECT_FALSE(uncounted.LoadFromXml(*xml, loadContext, qel::ElementLoadContext::currentLayout));
    EXPECT_EQ(uncounted.GetPattern(1).GetNumEvents(), 1u);
}

// A pattern may hold thousands of notes at one time (a file of 20,000 at beat 0 is 0.8 MB). One
// block starts at most the event processors' share of them (EventProcessor::maxEventsPerBlock),
// the rest wait, in order, for the next blocks, and a note that finds no room to be ended later
// is not started. The bookkeeping grows with the events taken and the notes that start and end,
// not with their product (each note-off was inserted into the block's list where its time fell,
// and the sounding notes were sorted again by insertion after every pass).
TEST(SequencerTrack, ManyNotesAtOneTimeStartABoundedNumberPerBlockAtLinearCost)
{
    struct Case
    {
        const char* name;
        double spacing; // beats between consecutive notes
        double length;  // beats
        std::size_t started;
    };
    constexpr int notes = 20000;
    constexpr std::uint32_t block = 512;
    constexpr int blocks = 100;
    for (const Case& c : {Case{"at one time, each ending at once", 0.0, 0.0001, notes},
                          Case{"at one time, held", 0.0, 1.0, SequencerTrack::soundingCapacity},
                          Case{"four a frame, held", 1.0e-5, 1.0, SequencerTrack::soundingCapacity}})
    {
        SCOPED_TRACE(c.name);
        TrackRig rig;
        std::vector<SequenceEvent> events;
        for (int i = 0; i < notes; ++i)
            events.push_back(SequenceEvent(20 + i % 100, i * c.spacing, c.length, 0.8));
        rig.SetPattern(4.0, events);
        const auto out = rig.Run(blocks * block, block, {Command(EventType::StartLoopPlayers, 0, 0, 1)});

        std::vector<std::size_t> onsPerBlock(blocks);
        std::vector<int> held(128);
        std::size_t ons = 0, offs = 0;
        for (const RenderEvent& e : out)
            if (e.type == EventType::NoteOn)
            {
                ++ons;
                ++onsPerBlock[e.time / block];
                ++held[static_cast<std::size_t>(e.data1)];
            }
            else if (e.type == EventType::NoteOff)
            {
                ++offs;
                ASSERT_GT(held[static_cast<std::size_t>(e.data1)]--, 0) << "a note-off before its note-on at " << e.time;
            }
        EXPECT_LE(*std::max_element(onsPerBlock.begin(), onsPerBlock.end()), qel::EventProcessor::maxEventsPerBlock);
        EXPECT_EQ(ons, c.started);
        EXPECT_LE(rig.track.GetNoteVisitCount(), 4 * (notes + ons + offs + blocks));
    }
}

// A loop shorter than the blocks its notes wait for: every event still plays, in order, and the
// next loop starts once the waiting ones are taken; none of a loop is lost to the wrap.
TEST(SequencerTrack, NotesWaitingAtALoopEndPlayBeforeTheLoopStartsAgain)
{
    constexpr int notes = 1950;
    std::vector<SequenceEvent> events;
    for (int i = 0; i < notes; ++i)
        events.push_back(SequenceEvent(20 + i % 100, 0.0, 0.0001, 0.8));
    TrackRig rig;
    rig.SetPattern(0.01, events); // 240 frames at 120 BPM
    const auto ons = OfType(rig.Run(40 * 256, 256, {Command(EventType::StartLoopPlayers, 0, 0, 1)}), EventType::NoteOn);
    ASSERT_EQ(ons.size(), 40 * qel::EventProcessor::maxEventsPerBlock);
    for (std::size_t k = 0; k < ons.size(); ++k)
        ASSERT_EQ(ons[k].data1, 20 + static_cast<int>(k % notes) % 100) << k;
}

TEST(SequencerTrack, PlayingAndRecordingAllocateNothing)
{
    TrackRig rig;
    std::vector<SequenceEvent> events;
    for (int i = 0; i < 16; ++i)
        events.push_back(SequenceEvent(60 + i, 0.25 * i, 0.2, 0.8));
    events.push_back(Controller(1, 0.1, 0.5));
    rig.SetPattern(4.0, events);
    rig.track.SetRecord(true);
    rig.Block(32); // the context's arenas and the signal channel exist from here on
    std::vector<RenderEvent> in{Command(EventType::StartLoopPlayers, 0, 0, 1)};
    for (std::uint64_t f = 1000; f < 90000; f += 3000)
    {
        in.push_back(seqtest::Note(true, f, 70));
        in.push_back(seqtest::Note(false, f + 1500, 70));
        RenderEvent cc{};
        cc.type = EventType::Controller;
        cc.time = f + 10;
        cc.data1 = 1;
        cc.data2 = 64;
        in.push_back(cc);
    }
    in.push_back(Command(EventType::SelectSequence, 50000, 0, 2));
    std::size_t allocations = 0;
    std::vector<RenderEvent> out;
    out.reserve(4096);
    {
        const qel::test::ScopedAllocationCounter counter;
        std::size_t next = 0;
        for (std::uint64_t start = 0; start < 96000; start += 512)
        {
            qel::EventBuffer block = qel::MakeBlockEventBuffer(rig.context);
            block.reserve(64);
            while (next < in.size() && in[next].time < start + 512)
            {
                RenderEvent e = in[next++];
                e.time -= start;
                block.push_back(e);
            }
            rig.track.ProcessEventBlock(rig.context, block, 512);
            for (const RenderEvent& e : block)
                if (out.size() < out.capacity())
                    out.push_back(e);
            rig.context.BeginBlock(512);
        }
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_FALSE(OfType(out, EventType::NoteOn).empty());
    rig.track.CommitRecorded();
    EXPECT_FALSE(rig.track.GetPattern(0).IsEmpty());
}

// The message thread switches and renames patterns and commits takes while the audio thread
// plays and records under the element lock it only tries.
TEST(SequencerTrack, EditsFromTheMessageThreadWhileTheAudioThreadPlaysAndRecords)
{
    SequencerTrack track;
    for (std::uint32_t p = 0; p < track.GetSequenceableCount(); ++p)
        track.EditPattern(p, [p](Sequence& s) {
            s.SetLength(1.0 + p % 4);
            for (int i = 0; i < 8; ++i)
                s.AddEvent(SequenceEvent(50 + i, 0.125 * i, 0.1, 0.7));
        });
    track.SetRecord(true);
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio([&]() {
        qel::RenderContext context;
        context.SetSampleRate(48000.0f);
        context.tempo = 120.0f;
        // Until 3,000 blocks have played: a busy lock skips a block, as on the audio thread, and
        // a loaded machine may make many attempts miss (bounded, so a lost lock cannot hang).
        for (long attempt = 0, b = 0; b < 3000 && attempt < 100'000'000; ++attempt)
        {
            {
                const qel::ScopedTrySpinLock lock(track.GetLock());
                if (lock.IsLocked())
                {
                    qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
                    if (b == 0)
                        events.push_back(Command(EventType::StartLoopPlayers, 0, 0, 1));
                    events.push_back(seqtest::Note(b % 2 == 0, 7, 40 + static_cast<int>(b % 20)));
                    track.ProcessEventBlock(context, events, 256);
                    blocks.fetch_add(1);
                    ++b;
                }
                else
                    std::this_thread::yield();
            }
            context.BeginBlock(256);
        }
        done = true;
    });
    for (int i = 0; ! done; ++i)
    {
        track.SelectSequenceable(i % 17 - 1);
        track.SetSequenceableName(static_cast<std::uint32_t>(i % 16), ("P" + std::to_string(i)).c_str());
        track.CommitRecorded();
        std::this_thread::yield();
    }
    audio.join();
    track.CommitRecorded();
    EXPECT_GT(blocks.load(), 0);
}

} // namespace
