/*
 * Runs SequencerBase block by block and checks how it splits blocks, relocates, queues commands,
 * records and passes events on. FakeSequencer derives from it, logs the calls the base makes and
 * can produce notes at a steady rate. Some tests set up a RenderContext and process single blocks;
 * others hand a list of commands to RunTimeline and compare the events that come out. At 48 kHz
 * and 120 BPM a beat is 24000 frames, from which the expected times are worked out.
 */
#include "engine/sequencers/SequencerBase.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "SequencerTestSupport.h"
#include "engine/events/EventListEdit.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/sequencers/StepDivision.h"
#include "foundation/AsyncSignalChannel.h"
#include "support/AllocationCounter.h"
#include "vfs/Path.h"

namespace
{

using qel::EventType;
using qel::RenderEvent;
using seqtest::Command;

// A run of frames within one block. The defaulted comparison lets whole vectors of them be
// compared with EXPECT_EQ.
struct Stretch
{
    std::uint32_t offset;
    std::uint32_t frames;
    bool operator==(const Stretch&) const = default;
};

// Plays a note every half beat of its own frame count (on at 0, off at 6000 of every 12000 frames
// at 48 kHz and 120 BPM) and records what the base asked of it.
class FakeSequencer : public qel::SequencerBase
{
public:
    FakeSequencer() : SequencerBase("SequencerTrack") {}

    std::uint32_t GetSequenceableCount() const override { return 4; }
    qel::String GetSequenceableName(std::uint32_t) const override { return {}; }
    void SetSequenceableName(std::uint32_t, const qel::String&) override {}
    double GetSequenceableLength(std::uint32_t) const override { return 4.0; }
    bool IsSequenceableEmpty(std::uint32_t) const override { return true; }
    std::int32_t GetCurrentSequenceable() const override { return current; }
    void SaveSequenceable(std::uint32_t, tinyxml2::XMLElement&) override {}
    void LoadSequenceable(std::uint32_t, const tinyxml2::XMLElement&) override {}
    void ClearSequenceable(std::uint32_t) override {}
    void SetCurrentSequenceable(std::int32_t index) override { current = index; }
    // Counts the requests; after the increment the count is above 0, so the result is true.
    bool SaveUndoSnapshot() override { return ++undoSnapshots > 0; }
    bool RestoreUndoSnapshot() override { return false; }
    bool CopyToClipboard() override { return false; }
    bool PasteFromClipboard() override { return false; }
    bool ClearCurrent() override { return false; }
    bool ExportMidiFile(const qel::Path&, int, int, double) override { return false; }

    // These three lists take entries only up to the capacity a test has reserved, so that logging
    // does not allocate in the middle of a block. A test that wants to read one must call reserve
    // first.
    std::vector<Stretch> played;
    std::vector<Stretch> recorded;
    std::vector<double> locatedTo;
    int starts = 0, stops = 0, undoSnapshots = 0;
    std::int32_t current = -1;
    bool makeNotes = false;
    // Frames played since the last locate, carried across blocks. The notes derive from it, so
    // they do not depend on how the time is cut into blocks.
    std::uint64_t framesSinceLocate = 0;

protected:
    void OnTransportStart(qel::RenderContext&, const RenderEvent&) noexcept override { ++starts; }
    void OnTransportStop(qel::RenderContext&, const RenderEvent&) noexcept override { ++stops; }
    void OnLocate(qel::EventBuffer&, std::uint32_t) noexcept override
    {
        if (locatedTo.size() < locatedTo.capacity())
            locatedTo.push_back(GetPosition());
        // Starts the note pattern over, so playing on from a relocation begins with a note-on of
        // pitch 60.
        framesSinceLocate = 0;
    }
    void Record(qel::RenderContext&, std::span<const RenderEvent>, std::uint32_t frames, std::uint32_t offset) noexcept override
    {
        if (recorded.size() < recorded.capacity())
            recorded.push_back({offset, frames});
    }
    // Called once per stretch, so a block that is split gives several calls. offset is where the
    // stretch starts in the block and has to be added to the time of each event.
    void Play(qel::RenderContext&, qel::EventBuffer& output, std::uint32_t frames, std::uint32_t offset) noexcept override
    {
        if (played.size() < played.capacity())
            played.push_back({offset, frames});
        // With makeNotes off the loop ends at once, but the frame count below still moves on.
        for (std::uint32_t f = 0; makeNotes && f < frames; ++f)
        {
            const std::uint64_t at = framesSinceLocate + f;
            // The pitch changes every 12000 frames: frame 6000 ends 60, 12000 starts 61, and 48000
            // is back at 60. The on and off of a note fall into the same 12000 frames and so share
            // their pitch.
            if (at % 12000 == 0 || at % 12000 == 6000)
                (void) qel::AppendBlockEvent(output, seqtest::Note(at % 12000 == 0, offset + f, 60 + static_cast<int>(at / 12000 % 4)));
        }
        framesSinceLocate += frames;
    }
};

// Keeps the order of the input. An event is taken once for each matching entry in types, so a type
// listed twice would double it.
std::vector<RenderEvent> Only(const std::vector<RenderEvent>& events, std::initializer_list<EventType> types)
{
    std::vector<RenderEvent> out;
    for (const RenderEvent& e : events)
        for (EventType t : types)
            if (e.type == t)
                out.push_back(e);
    return out;
}

TEST(StepDivision, TableAndOutOfRangeValues)
{
    // Indices 0 to 4 are the table itself; -1, 5 and 7 lie outside and fall back to 16 steps with
    // the name 16.
    const struct
    {
        std::int32_t index;
        double steps;
        const char* name;
    } rows[] = {{0, 8.0, "8"}, {1, 12.0, "8T"}, {2, 16.0, "16"}, {3, 24.0, "16T"}, {4, 32.0, "32"},
                {5, 16.0, "16"}, {-1, 16.0, "16"}, {7, 16.0, "16"}};
    for (const auto& row : rows)
    {
        EXPECT_EQ(qel::StepsPerBar(row.index), row.steps) << row.index;
        EXPECT_STREQ(qel::StepDivisionName(row.index), row.name) << row.index;
    }
    EXPECT_EQ(qel::StepDivisionFromName("32"), 4);
    EXPECT_EQ(qel::StepDivisionFromName("8T"), 1);
    // Names match by case: 16t is not 16T, which would give 3, and falls back to index 2.
    EXPECT_EQ(qel::StepDivisionFromName("16t"), 2);
    EXPECT_EQ(qel::StepDivisionFromName(""), 2);
}

TEST(SequencerBase, NewSequencerValuesAndResolutionTexts)
{
    FakeSequencer s;
    EXPECT_FALSE(s.GetRecord());
    EXPECT_TRUE(s.GetOverdub());
    EXPECT_TRUE(s.GetQuantize());
    EXPECT_EQ(s.GetResolution(), 2);
    EXPECT_EQ(s.GetMidiInput(), -1);
    EXPECT_EQ(s.GetMidiChannel(), -1);
    EXPECT_EQ(s.GetGroovePositionDepth(), 1.0f);
    EXPECT_EQ(s.GetGrooveVelocityDepth(), 1.0f);
    EXPECT_FALSE(s.IsPlaying());

    // Registering comes before the lookup, which needs the id it returns.
    const auto& ids = qel::SequencerBase::RegisterParameters();
    const auto* resolution = qel::ParameterRegistry::GetInstance().FindInt(ids.resolution);
    ASSERT_NE(resolution, nullptr);
    // Indexed by resolution; the texts must agree with the names in the step division table.
    const char* texts[] = {"8", "8T", "16", "16T", "32"};
    for (int v = 0; v < 5; ++v)
        EXPECT_EQ(resolution->ValueToText(&s, v), texts[v]) << v;
    int signals = 0;
    // The handler has run by the time SetResolution returns, so no pending signals need delivering
    // before the count is checked. Resolution 3 is 16T, hence the 24 steps.
    s.resolutionChanged.Connect(&signals, [&signals]() { ++signals; });
    s.SetResolution(3);
    EXPECT_EQ(s.GetStepsPerBar(), 24.0);
    EXPECT_EQ(signals, 1);
}

// The host loop 0..4 at 120 BPM and 48 kHz, the block starting at beat 3.75: the loop end lies
// 6000 frames in, where a sequencer that follows the transport relocates to 0.
struct LoopEndCase
{
    const char* name;
    double playPosition;
    std::uint32_t frames;
    // Offsets in the block at which a HostLoopWrap event must appear.
    std::vector<std::uint64_t> wrapOffsets;
    // The pieces Play must be called for; a loop end inside the block splits it in two.
    std::vector<Stretch> stretches;
    // Positions in beats after each relocation, empty when the block stops before the loop end.
    std::vector<double> locations;
};

class SequencerLoopEnd : public testing::TestWithParam<LoopEndCase>
{
};

TEST_P(SequencerLoopEnd, MarksTheLoopEndAndRelocatesThere)
{
    const LoopEndCase& c = GetParam();
    FakeSequencer s;
    s.played.reserve(16);
    s.locatedTo.reserve(16);
    qel::RenderContext context;
    context.SetSampleRate(48000.0f);
    context.tempo = 120.0f;
    context.playState = qel::PlayState::Playing;
    context.looping = true;
    context.loopStart = 0.0;
    context.loopEnd = 4.0;
    // One frame at this tempo is 1/24000 beat, so the one-frame block below ends exactly at
    // playPosition.
    context.beatPosition = c.playPosition - 1.0 / 24000.0;

    // Started at the last frame of the previous block, following the transport.
    {
        qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
        events.push_back(Command(EventType::TransportStart, 0));
        s.ProcessEventBlock(context, events, 1);
    }
    // clear keeps the reserved capacity, so logging goes on for the block under test, without the
    // entries from the start.
    s.played.clear();
    s.locatedTo.clear();
    context.beatPosition = c.playPosition;
    qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
    s.ProcessEventBlock(context, events, c.frames);

    std::vector<std::uint64_t> wraps;
    for (const RenderEvent& e : events)
        if (e.type == EventType::HostLoopWrap)
            wraps.push_back(e.time);
    EXPECT_EQ(wraps, c.wrapOffsets);
    EXPECT_EQ(s.played, c.stretches);
    EXPECT_EQ(s.locatedTo, c.locations);
}

// In the first row the end is 0.25 * 24000 = 6000 frames away, which leaves 8192 - 6000 = 2192
// after it. At beat 4.0 the wrap falls on frame 0, and no empty stretch comes before it. With 5999
// frames the block stops short of the end, so there is neither wrap nor relocation. The lambda
// builds the test names, for which gtest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SequencerLoopEnd,
    testing::Values(LoopEndCase{"QuarterBeatBeforeTheEnd", 3.75, 8192, {6000}, {{0, 6000}, {6000, 2192}}, {0.0}},
                    LoopEndCase{"AtTheEnd", 4.0, 512, {0}, {{0, 512}}, {0.0}},
                    LoopEndCase{"EndBeyondTheBlock", 3.75, 5999, {}, {{0, 5999}}, {}}),
    [](const testing::TestParamInfo<LoopEndCase>& row) { return std::string(row.param.name); });

TEST(SequencerBase, StopEndsItsNotesInOrderAtTheStopOffsetAndSwitchesRecordOff)
{
    qel::RenderContext c2;
    c2.SetSampleRate(48000.0f);
    // The sequencer's own notes, 64 then 60: the note-offs go in note order.
    class Player : public FakeSequencer
    {
    protected:
        // Sends 64 before 60, so the note-offs cannot get their order from that of the note-ons.
        // sent limits this to the first call, as the block with the stop has frames to play before
        // it too.
        void Play(qel::RenderContext&, qel::EventBuffer& output, std::uint32_t, std::uint32_t offset) noexcept override
        {
            if (! sent)
            {
                (void) qel::AppendBlockEvent(output, seqtest::Note(true, offset, 64));
                (void) qel::AppendBlockEvent(output, seqtest::Note(true, offset, 60));
                sent = true;
            }
        }
        bool sent = false;
    } player;
    {
        qel::EventBuffer events = qel::MakeBlockEventBuffer(c2);
        events.push_back(Command(EventType::StartLoopPlayers, 0, 0, 1));
        player.ProcessEventBlock(c2, events, 64);
    }
    // Switched on between the two blocks, so the stop is what has to switch it off again.
    player.SetRecord(true);
    qel::EventBuffer events = qel::MakeBlockEventBuffer(c2);
    // Frame 200 lies inside the block; the note-offs must come there and not at the edge of the
    // block.
    events.push_back(Command(EventType::StopLoopPlayers, 200));
    player.ProcessEventBlock(c2, events, 512);

    const auto offs = Only({events.begin(), events.end()}, {EventType::NoteOff});
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(offs[0].data1, 60);
    EXPECT_EQ(offs[1].data1, 64);
    for (const RenderEvent& e : offs)
    {
        EXPECT_EQ(e.time, 200u);
        EXPECT_EQ(e.input, -1);
        EXPECT_EQ(e.channel, -1);
        EXPECT_EQ(e.id, -1);
    }
    EXPECT_FALSE(player.GetRecord());
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.stops, 1);
}

TEST(SequencerBase, StartsRelocateToTheOffsetOrTheBeatCount)
{
    // The start asks for an offset of 2 beats. With 10 beats counted it locates to 2.0, but with
    // 1.5 counted it goes to 1.5, the smaller of the two in both rows.
    const struct
    {
        double beatCount;
        double expected;
    } rows[] = {{10.0, 2.0}, {1.5, 1.5}};
    for (const auto& row : rows)
    {
        FakeSequencer s;
        s.locatedTo.reserve(4);
        qel::RenderContext context;
        context.SetSampleRate(48000.0f);
        context.tempo = 120.0f;
        // Moves the count on by 10 * 24000 = 240000 frames in the first row and 1.5 * 24000 =
        // 36000 in the second.
        context.BeginBlock(static_cast<std::uint32_t>(row.beatCount * 24000.0)); // the beat count
        qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
        qel::LoopPlayersStart{0, true, 2.0}.WriteTo(events.emplace_back());
        s.ProcessEventBlock(context, events, 32);
        ASSERT_EQ(s.locatedTo.size(), 1u) << row.beatCount;
        EXPECT_DOUBLE_EQ(s.locatedTo[0], row.expected) << row.beatCount;
        // The position then advances at the context's rate, the element never prepared.
        EXPECT_DOUBLE_EQ(s.GetPosition(), row.expected + 32.0 / 24000.0) << row.beatCount;
    }
}

TEST(SequencerBase, AnEngineStartFollowsTheTransportPosition)
{
    FakeSequencer s;
    s.locatedTo.reserve(4);
    qel::RenderContext context;
    context.SetSampleRate(48000.0f);
    context.playState = qel::PlayState::Playing;
    context.beatPosition = 8.25;
    qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
    // Frame 240 is 240 / 24000 = 0.01 beat after the block's own position of 8.25, and the locate
    // must include that.
    events.push_back(Command(EventType::TransportStart, 240));
    s.ProcessEventBlock(context, events, 480);
    ASSERT_EQ(s.locatedTo.size(), 1u);
    EXPECT_DOUBLE_EQ(s.locatedTo[0], 8.25 + 0.01);
    EXPECT_EQ(s.starts, 1);
    // A second start only relocates.
    qel::EventBuffer again = qel::MakeBlockEventBuffer(context);
    again.push_back(Command(EventType::TransportStart, 0));
    s.ProcessEventBlock(context, again, 32);
    EXPECT_EQ(s.starts, 1);
    EXPECT_EQ(s.locatedTo.size(), 2u);
}

// Commands with trigger mode 1 (next beat) and 2 (next bar) wait for the first block in which that
// beat or bar falls; one falling later in the command's own block does not release them.
TEST(SequencerBase, QueuedCommandsReleaseAtTheBeatOrBarOfALaterBlock)
{
    // Port 0 acts at once, at 100. Port 1 waits for the next beat, at 24000, and port 2 for the
    // next bar, at 4 * 24000 = 96000.
    const struct
    {
        std::int32_t port;
        std::uint64_t expectedStart;
    } rows[] = {{0, 100}, {1, 24000}, {2, 96000}};
    for (const auto& row : rows)
    {
        FakeSequencer s;
        s.played.reserve(64);
        seqtest::HostTimeline host;
        // The command arrives at 100 in a block that holds the beat at 300 of the next one... the
        // blocks are 512 frames, so the beat at 24000 lies in the block starting at 23552.
        const auto out = seqtest::RunTimeline(s, host, 512, 100000, {Command(EventType::StartLoopPlayers, 100, row.port, 1)});
        // The command itself passes on at 100; a queued one is acted on as a copy with port 0.
        std::vector<std::uint64_t> actedOn;
        // For port 0 the command itself already has input 0, so this picks a single event in each
        // row.
        for (const RenderEvent& e : Only(out, {EventType::StartLoopPlayers}))
            if (e.input == 0)
                actedOn.push_back(e.time);
        EXPECT_EQ(actedOn, std::vector<std::uint64_t>{row.expectedStart}) << row.port;
        EXPECT_EQ(s.starts, 1) << row.port;
    }

    // A beat later in the same block as the command is not the one it waits for.
    FakeSequencer s;
    seqtest::HostTimeline host;
    // The first block covers frames 0 to 24511 and holds the beat at 24000, but the command
    // arrived in that same block. The second block holds the beat at 48000, which releases it.
    const auto out = seqtest::RunTimeline(s, host, 24512, 49024, {Command(EventType::StartLoopPlayers, 100, 1, 1)});
    const auto starts = Only(out, {EventType::StartLoopPlayers});
    // The original that passes on at 100 and the copy that is acted on.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].time, 48000u);
}

TEST(SequencerBase, OutputIsTheSameForEveryBlockSize)
{
    seqtest::HostTimeline host;
    // Started at 100, stopped by a posted command at the beat after 30000, started again from
    // the trigger time with a record-on in between; notes come in and pass through.
    const std::vector<RenderEvent> incoming{Command(EventType::StartLoopPlayers, 100, 0, 1),
                                            seqtest::Note(true, 6100, 70),
                                            seqtest::Note(false, 7000, 70),
                                            Command(EventType::RecordStart, 40000),
                                            Command(EventType::StartLoopPlayers, 60000, 0, 1)};
    std::vector<std::vector<RenderEvent>> runs;
    // 333 does not divide the 24000 frames of a beat, so events fall on shifting offsets. 8192 is
    // large enough for a note to end in the same block as the stop.
    for (const std::uint32_t blockSize : {32u, 64u, 333u, 8192u})
    {
        FakeSequencer s;
        s.makeNotes = true;
        s.recorded.reserve(4096);
        // Waits from 30000 for a beat. Even with blocks of 8192 the one that holds 30000 ends
        // before 32768, well ahead of the beat at 48000, so the rule that the beat must fall in a
        // later block gives the same result for each size.
        qel::RenderEvent stop = Command(EventType::StopLoopPlayers, 30000, 1);
        // Posted before the first block, so its time counts from the start of the run.
        s.AddEvent(stop);
        runs.push_back(seqtest::RunTimeline(s, host, blockSize, 96000, incoming));
    }
    // The run with 32 frames is the reference. Equal sizes are asserted first, as the inner loop
    // indexes both lists.
    for (std::size_t r = 1; r < runs.size(); ++r)
    {
        ASSERT_EQ(runs[r].size(), runs[0].size()) << r;
        for (std::size_t i = 0; i < runs[0].size(); ++i)
        {
            EXPECT_EQ(runs[r][i].type, runs[0][i].type) << r << " " << i;
            EXPECT_EQ(runs[r][i].time, runs[0][i].time) << r << " " << i;
            EXPECT_EQ(runs[r][i].data1, runs[0][i].data1) << r << " " << i;
        }
    }
    // The stop waited for the beat at 48000; the note that ended before it in the same block gets
    // no second note-off there.
    std::vector<std::uint64_t> stops;
    for (const RenderEvent& e : Only(runs[0], {EventType::StopLoopPlayers}))
        if (e.input == 0)
            stops.push_back(e.time);
    EXPECT_EQ(stops, std::vector<std::uint64_t>{48000});
    // Counted from the start at 100, the last note before the stop begins at 36100 and ends at
    // 42100. With 8192 frames that end lies in the block from 40960 to 49151, the one that also
    // holds the stop.
    for (const RenderEvent& e : runs.back())
        EXPECT_FALSE(e.type == EventType::NoteOff && e.time == 48000u);
}

TEST(SequencerBase, IncomingEventsStayAheadOfTheSequencersOwnAtTheSameOffset)
{
    FakeSequencer s;
    s.makeNotes = true;
    qel::RenderContext context;
    context.SetSampleRate(48000.0f);
    qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
    events.push_back(Command(EventType::StartLoopPlayers, 0, 0, 1));
    // Shares offset 0 with the sequencer's own first note, 60, so only the rule for equal times
    // decides their order.
    events.push_back(seqtest::Note(true, 0, 90));
    s.ProcessEventBlock(context, events, 64);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, EventType::StartLoopPlayers);
    EXPECT_EQ(events[1].data1, 90);
    EXPECT_EQ(events[2].data1, 60);
}

TEST(SequencerBase, PostedEventsReleaseInTimeOrderWhateverOrderTheyCameIn)
{
    FakeSequencer s;
    qel::RenderContext context;
    context.SetSampleRate(48000.0f);
    // Posted with the latest first. The first block covers frames 0 to 8191, so 10 and 8191 belong
    // to it, the latter as its last frame; 9000 comes out in the second at 9000 - 8192 = 808.
    s.AddEvent(Command(EventType::SelectSequence, 9000, 0, 3));
    s.AddEvent(Command(EventType::SelectSequence, 10, 0, 1));
    s.AddEvent(Command(EventType::SelectSequence, 8191, 0, 2));
    std::vector<std::pair<std::uint64_t, std::int32_t>> released;
    for (int block = 0; block < 2; ++block)
    {
        qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
        s.ProcessEventBlock(context, events, 8192);
        // Times are relative to the block, so the block's start is added back; the channel holds
        // the sequence index.
        for (const RenderEvent& e : events)
            released.emplace_back(e.time + 8192u * static_cast<unsigned>(block), e.channel);
    }
    EXPECT_EQ(released, (std::vector<std::pair<std::uint64_t, std::int32_t>>{{10, 1}, {8191, 2}, {9000, 3}}));
    // The select released last decides the current sequence, not the one posted last.
    EXPECT_EQ(s.current, 3);
}

TEST(SequencerBase, AFullPendingListDropsAndCountsWithoutAllocating)
{
    FakeSequencer s;
    std::size_t allocations = 0;
    {
        const qel::test::ScopedAllocationCounter counter;
        // No block runs in between to empty the list, so five events find no room.
        for (std::size_t i = 0; i < qel::SequencerBase::pendingCapacity + 5; ++i)
            s.AddEvent(Command(EventType::Locate, i));
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(s.GetDroppedEventCount(), 5u);
}

TEST(SequencerBase, PlayingRecordingAndCommandsAllocateNothing)
{
    FakeSequencer s;
    s.makeNotes = true;
    seqtest::HostTimeline host;
    qel::RenderContext context;
    // Warm up the context's arenas, then count a stretch of blocks with every kind of command.
    host.SetUpBlock(context, 0);
    context.BeginBlock(0);
    std::size_t allocations = 0;
    {
        const qel::test::ScopedAllocationCounter counter;
        // Runs 100 blocks of 480 frames. The starts compared below must be multiples of 480, or
        // their branches would not run.
        for (std::uint64_t start = 0; start < 48000; start += 480)
        {
            host.SetUpBlock(context, start);
            qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
            (void) qel::AppendBlockEvent(events, Command(start == 0 ? EventType::TransportStart : EventType::Locate, 0));
            // Port 1 makes this one wait for a beat, so the queue is covered by the count as well.
            if (start == 4800)
                (void) qel::AppendBlockEvent(events, Command(EventType::RecordStop, 10, 1));
            if (start == 9600)
                (void) qel::AppendBlockEvent(events, Command(EventType::SelectSequence, 0, 2, 1));
            // Stops five frames into the block; the start ten blocks later sets it playing again.
            if (start == 14400)
                (void) qel::AppendBlockEvent(events, Command(EventType::StopLoopPlayers, 5, 0));
            if (start == 19200)
                (void) qel::AppendBlockEvent(events, Command(EventType::StartLoopPlayers, 5, 0, 1));
            // Set again for each block, as a stop switches Record off and recording would then
            // drop out of the count.
            s.SetRecord(true);
            s.ProcessEventBlock(context, events, 480);
            context.BeginBlock(480);
        }
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    // The start at 19200 came after the stop at 14400, so the run ends playing.
    EXPECT_TRUE(s.IsPlaying());
}

TEST(SequencerBase, RecordOnAsksForTheUndoSnapshotOnTheMessageThread)
{
    FakeSequencer s;
    qel::RenderContext context;
    context.SetSampleRate(48000.0f);
    qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
    events.push_back(Command(EventType::RecordStart, 0));
    s.ProcessEventBlock(context, events, 32);
    EXPECT_TRUE(s.GetRecord());
    // ProcessEventBlock only asks for the snapshot; it is taken when DeliverPending runs the
    // request.
    EXPECT_EQ(s.undoSnapshots, 0);
    // Switching Record on does not start the sequencer by itself.
    EXPECT_FALSE(s.IsPlaying());
    EXPECT_TRUE(s.played.empty());
    qel::AsyncSignalChannel::DeliverPending();
    EXPECT_EQ(s.undoSnapshots, 1);

    // A stop while stopped calls nothing but switches Record off.
    qel::EventBuffer stop = qel::MakeBlockEventBuffer(context);
    stop.push_back(Command(EventType::TransportStop, 0));
    s.ProcessEventBlock(context, stop, 32);
    EXPECT_FALSE(s.GetRecord());
    EXPECT_EQ(s.stops, 0);
}

TEST(SequencerBase, AnEmptyBlockPlaysNothing)
{
    FakeSequencer s;
    s.played.reserve(4);
    qel::RenderContext context;
    context.SetSampleRate(48000.0f);
    qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
    events.push_back(Command(EventType::StartLoopPlayers, 0, 0, 1));
    // A block of zero frames holds no offset, not even 0, so the start is not acted on and Play is
    // not called.
    s.ProcessEventBlock(context, events, 0);
    EXPECT_FALSE(s.IsPlaying());
    EXPECT_TRUE(s.played.empty());
}

} // namespace
