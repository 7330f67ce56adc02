/*
 * Sends trigger notes, song positions and XML through SequenceableManager and checks what reaches
 * the sequencers registered with it. FakeHolder takes the place of a sequencer and turns each
 * command into a short text, so a whole run compares as a list of strings. Scenes are loaded
 * before holders register, since registering fills in the scenes' assignments, and blocks are
 * processed after that. The last test uses real SequencerTrack objects instead, to count
 * allocations across manager and tracks together.
 */
#include "engine/sequencers/SequenceableManager.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

#include "SequencerTestSupport.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/sequencers/SequencerTrack.h"
#include "foundation/AsyncSignalChannel.h"
#include "support/AllocationCounter.h"

namespace
{

using qel::EventType;
using qel::RenderEvent;
using qel::SequenceableManager;

// A sequencer as the manager sees it: it keeps the commands it is sent, as short texts with
// absolute times ("266:2@100", "258@100", "258+4@...", "259@...").
class FakeHolder : public qel::SequenceableHolder
{
public:
    FakeHolder(const char* holderPath, std::uint32_t count) : path(holderPath), numSequenceables(count) {}
    // Tells the manager that this holder goes away, so that it drops its reference. The body runs
    // before the members are destroyed, so GetPath still works for a listener.
    ~FakeHolder() override { holderDestroyed(this); }

    std::uint32_t GetSequenceableCount() const override { return numSequenceables; }
    qel::String GetPath() const override { return path; }
    qel::String GetSequenceableName(std::uint32_t) const override { return {}; }
    void SetSequenceableName(std::uint32_t, const qel::String&) override {}
    double GetSequenceableLength(std::uint32_t) const override { return 4.0; }
    bool IsSequenceableEmpty(std::uint32_t) const override { return false; }
    std::int32_t GetCurrentSequenceable() const override { return current; }
    void SaveSequenceable(std::uint32_t, tinyxml2::XMLElement&) override {}
    void LoadSequenceable(std::uint32_t, const tinyxml2::XMLElement&) override {}
    void ClearSequenceable(std::uint32_t) override {}
    void SetCurrentSequenceable(std::int32_t index) override { current = index; }
    // Builds the text in a fixed order: type, sequence index, start offset, s for a synchronised
    // start, /t with the trigger mode, then the time. A synchronised start four beats in at frame
    // 0 gives 258+4s@0.
    void AddEvent(const RenderEvent& e) override
    {
        std::string text = std::to_string(static_cast<int>(e.type));
        // A select command carries the sequence index in the channel field; -1 selects none.
        if (e.type == EventType::SelectSequence)
            text += ":" + std::to_string(e.channel);
        if (e.type == EventType::StartLoopPlayers)
        {
            const auto start = qel::LoopPlayersStart::Read(e);
            // The cast cuts off a fraction, so 2.5 beats would read as +2; the tests use whole
            // beats.
            if (start.startOffsetBeats != 0.0)
                text += "+" + std::to_string(static_cast<int>(start.startOffsetBeats));
            text += start.synchronisedStart ? "s" : "";
        }
        if (e.input != 0)
            text += "/t" + std::to_string(e.input);
        // Event times count from the start of the block. blockStart stays 0 where a test processes
        // a single block and follows the timeline in the song test.
        text += "@" + std::to_string(e.time + blockStart);
        received.push_back(text);
    }

    qel::String path;
    std::uint32_t numSequenceables;
    // Neither a pattern index nor the -1 for none, so a test can see that registering has set it.
    std::int32_t current = -2;
    std::uint64_t blockStart = 0;
    std::vector<std::string> received;
};

// Uses EXPECT for the parse, because ASSERT does not compile in a function that returns a value.
// The result of the load goes back to the caller, as one test wants false.
bool Load(SequenceableManager& manager, const std::string& xml)
{
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    qel::ElementLoadContext context;
    return manager.LoadFromXml(*document.RootElement(), context, qel::ElementLoadContext::currentLayout);
}

std::string Save(SequenceableManager& manager)
{
    tinyxml2::XMLDocument document;
    qel::ElementSaveContext context;
    manager.SaveToXml(document, context);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

// Scene 0 answers to note 36 and scene 1 to note 38.
constexpr const char* twoScenes = R"(<SequenceableManager numScenes="2"><Scenes>)"
                                  R"(<Scene name="Verse" note="36"/><Scene name="Chorus" note="38"/></Scenes></SequenceableManager>)";

RenderEvent Trigger(bool on, std::int32_t note, std::uint64_t time)
{
    return seqtest::Note(on, time, note);
}

// Live mode over notes 36 and 38: A (4 patterns) plays in both scenes, B (none) only in the first,
// where it got pattern 0 on registering.
TEST(SequenceableManager, LiveScenesSendTheirCommands)
{
    // In the texts 266 is select, 258 start and 259 stop. In the first row note 38 at 30 switches
    // scenes: both holders are stopped, A selects 1 and starts, while B has no pattern there and
    // gets -1 and a further stop. The same note at 40 stops the scene, and B, already stopped,
    // gets nothing. The start at 50 needs no leading stop, as nothing plays.
    const struct
    {
        const char* what;
        bool latch;
        std::vector<RenderEvent> notes;
        std::vector<std::string> a;
        std::vector<std::string> b;
        // Scene indices in the order of their starts; a stop adds none.
        std::vector<std::uint32_t> started;
    } rows[] = {
        {"latch: start, release, switch, stop, start again",
         true,
         {Trigger(true, 36, 10), Trigger(false, 36, 20), Trigger(true, 38, 30), Trigger(true, 38, 40), Trigger(true, 38, 50)},
         {"266:0@10", "258@10", "259@30", "266:1@30", "258@30", "259@40", "266:1@50", "258@50"},
         {"266:0@10", "258@10", "259@30", "266:-1@30", "259@30", "266:-1@50", "259@50"},
         {0, 1, 1}},
        {"no latch: a release stops, a release of another scene is ignored",
         false,
         {Trigger(true, 36, 10), Trigger(false, 38, 15), Trigger(false, 36, 20), Trigger(true, 38, 30)},
         {"266:0@10", "258@10", "259@20", "266:1@30", "258@30"},
         {"266:0@10", "258@10", "259@20", "266:-1@30", "259@30"},
         {0, 1}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        SequenceableManager manager;
        ASSERT_TRUE(Load(manager, twoScenes));
        manager.SetMode(SequenceableManager::liveMode);
        manager.SetLatch(row.latch);
        FakeHolder a("A", 4), b("B", 0);
        manager.RegisterHolder(a);
        manager.RegisterHolder(b);
        // Registering a holder a second time must not add it again, or it would get each command
        // twice.
        manager.RegisterHolder(a);
        EXPECT_EQ(manager.GetNumHolders(), 2u);
        EXPECT_EQ(a.current, 0);
        EXPECT_EQ(b.current, 0);
        std::vector<std::uint32_t> started;
        manager.sceneStarted.Connect(&started, [&started](std::uint32_t i) { started.push_back(i); });

        qel::RenderContext context;
        qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
        for (const RenderEvent& e : row.notes)
            events.push_back(e);
        // Sits on channel 1, so it must come out of the block again; the note pushed after it fits
        // no scene.
        RenderEvent passing = seqtest::Note(true, 60, 60);
        passing.channel = 1;
        events.push_back(passing);
        events.push_back(Trigger(true, 61, 61));
        manager.ProcessEventBlock(context, events, 64);
        // The scene notices wait in a queue until this call, so started would still be empty
        // without it.
        qel::AsyncSignalChannel::DeliverPending();

        EXPECT_EQ(a.received, row.a);
        EXPECT_EQ(b.received, row.b);
        EXPECT_EQ(started, row.started);
        // Every trigger note is consumed, scene or not; other channels pass.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].channel, 1);
    }
}

TEST(SequenceableManager, TriggerAndSyncModesReachTheCommands)
{
    SequenceableManager manager;
    ASSERT_TRUE(Load(manager, twoScenes));
    manager.SetMode(SequenceableManager::liveMode);
    // Both settings travel inside the commands: the trigger mode as the input of select and start,
    // the sync mode as the flag that shows as s.
    manager.SetTriggerMode(2);
    manager.SetSyncMode(1);
    FakeHolder a("A", 2);
    manager.RegisterHolder(a);
    qel::RenderContext context;
    qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
    events.push_back(Trigger(true, 38, 5));
    manager.ProcessEventBlock(context, events, 64);
    EXPECT_EQ(a.received, (std::vector<std::string>{"266:1/t2@5", "258s/t2@5"}));
}

TEST(SequenceableManager, RegistrationAssignsScenesInTurn)
{
    SequenceableManager manager;
    // Scene 2 already names a source Fixed with id 5, which is matched with the holder of that
    // path when it registers.
    ASSERT_TRUE(Load(manager, R"(<SequenceableManager numScenes="3"><Scenes><Scene note="1"/><Scene note="2"/>)"
                              R"(<Scene note="3"><Sequenceable Source="Fixed" id="5"/></Scene></Scenes></SequenceableManager>)"));
    FakeHolder many("Many", 16), two("Two", 2), none("None", 0), fixed("Fixed", 8);
    int changes = 0;
    // Connected before the holders register, and to scene 2 only, so assignments in scenes 0 and 1
    // do not count.
    manager.GetScene(2).assignmentChanged.Connect(&changes, [&changes](qel::SequenceableHolder*) { ++changes; });
    for (FakeHolder* h : {&many, &two, &none, &fixed})
        manager.RegisterHolder(*h);
    // -9 marks a scene without an entry for the holder, a value that no assignment here takes.
    const auto assigned = [&](FakeHolder& h) {
        std::vector<std::int32_t> out;
        for (std::size_t i = 0; i < manager.GetNumScenes(); ++i)
        {
            const std::int32_t* index = manager.GetScene(i).Find(h);
            out.push_back(index != nullptr ? *index : -9);
        }
        return out;
    };
    // The scene index modulo the holder's count gives the pattern: with two patterns, scene 2
    // starts over at 0. A holder without patterns gets 0 in the first scene and no entry in the
    // others.
    EXPECT_EQ(assigned(many), (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(assigned(two), (std::vector<std::int32_t>{0, 1, 0}));
    EXPECT_EQ(assigned(none), (std::vector<std::int32_t>{0, -9, -9}));
    // The saved 5 wins over the 2 that taking turns would give.
    EXPECT_EQ(assigned(fixed)[2], 5);
    EXPECT_EQ(changes, 2); // many and two; the saved source is written without a notice
}

TEST(SequenceableManager, SongEntriesStartAndStopTheirScene)
{
    // A beat is 24000 frames here. The entry covers beats 8 to 24, so frames 192000 to 576000.
    // Seen from beat 12 the end is 12 beats away, at 288000, and the start offset is 12 - 8 = 4
    // beats.
    const struct
    {
        const char* what;
        double startBeat;
        std::vector<std::string> expected;
    } rows[] = {
        {"from the start", 0.0, {"266:0@192000", "258s@192000", "259@576000"}},
        // From beat 12 the entry is chased: its scene starts at once, four beats in.
        {"located into the entry", 12.0, {"266:0@0", "258+4s@0", "259@288000"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        SequenceableManager manager;
        ASSERT_TRUE(Load(manager, R"(<SequenceableManager numScenes="1" Mode="2"><Scenes><Scene note="40"/></Scenes>)"
                                  R"(<Song length="64"><SongScene position="8" length="16" sceneId="0"/></Song></SequenceableManager>)"));
        manager.SetMode(SequenceableManager::songMode);
        FakeHolder a("A", 4);
        manager.RegisterHolder(a);
        seqtest::HostTimeline host;
        host.startBeat = row.startBeat;
        // 30 beats reach past the entry's end in both rows. Blocks of 4096 frames do not line up
        // with the commands: 192000 lies 3584 frames into its block, so the offset must be right
        // as well. The callback tells the holder where each block starts.
        const auto out = seqtest::RunTimeline(manager, host, 4096, 30 * 24000, {seqtest::Command(EventType::TransportStart, 0)},
                                              [&a](std::uint64_t start) { a.blockStart = start; });
        EXPECT_EQ(a.received, row.expected);
        // Neither the transport start nor a note-on with input 0 and channel 0 may leave the
        // manager, or an element after it could act on them.
        for (const RenderEvent& e : out)
        {
            EXPECT_NE(e.type, EventType::TransportStart);
            EXPECT_FALSE(e.type == EventType::NoteOn && e.input == 0 && e.channel == 0);
        }
    }
}

TEST(SequenceableManager, XmlRoundTripKeepsSignedValuesAndSortsEntries)
{
    SequenceableManager manager;
    // Only the first song entry is usable: the second has no length, and the third names scene 4
    // where only scene 0 exists. Hence the single event expected in the pattern below.
    ASSERT_TRUE(Load(manager, R"(<SequenceableManager numScenes="1"><Scenes><Scene name="S" note="-1">)"
                              R"(<Sequenceable Source="Zed" id="-1"/><Sequenceable Source="Alpha" id="3"/></Scene></Scenes>)"
                              R"(<Song length="32"><SongScene position="2" length="4" sceneId="0"/><SongScene position="1" sceneId="0"/>)"
                              R"(<SongScene position="1" length="1" sceneId="4"/></Song></SequenceableManager>)"));
    FakeHolder zed("Zed", 4), alpha("Alpha", 4), gone("Gone", 4);
    manager.RegisterHolder(zed);
    manager.RegisterHolder(alpha);
    {
        // Is destroyed while still registered, which must remove it from the manager and from what
        // is saved.
        FakeHolder temporary("Temp", 2);
        manager.RegisterHolder(temporary);
    }
    EXPECT_EQ(manager.GetNumHolders(), 2u);
    // Zed comes first both in the loaded file and in registering, so Alpha first in the output
    // shows the sorting. The ids of -1 and 3 must come out with their signs.
    const std::string first = Save(manager);
    EXPECT_NE(first.find(R"(note="-1")"), std::string::npos) << first;
    const auto alphaAt = first.find(R"(Source="Alpha" id="3")");
    const auto zedAt = first.find(R"(Source="Zed" id="-1")");
    EXPECT_NE(alphaAt, std::string::npos) << first;
    EXPECT_NE(zedAt, std::string::npos) << first;
    EXPECT_LT(alphaAt, zedAt);
    EXPECT_EQ(first.find("Temp"), std::string::npos);
    EXPECT_EQ(manager.GetSongSequencer().GetPattern(0).GetNumEvents(), 1u);

    SequenceableManager loaded;
    // New holders with the same paths are enough to find the assignments again, as the file links
    // by path and not by object.
    EXPECT_TRUE(Load(loaded, first));
    FakeHolder zed2("Zed", 4), alpha2("Alpha", 4);
    loaded.RegisterHolder(zed2);
    loaded.RegisterHolder(alpha2);
    // Equal text also shows that registering left the saved assignments as they were.
    EXPECT_EQ(Save(loaded), first);
    EXPECT_EQ(*loaded.GetScene(0).Find(zed2), -1);

    SequenceableManager uncounted;
    // Without numScenes the load reports false, yet the manager still has one scene afterwards.
    EXPECT_FALSE(Load(uncounted, R"(<SequenceableManager><Scenes><Scene note="5"/></Scenes></SequenceableManager>)"));
    EXPECT_EQ(uncounted.GetNumScenes(), 1u);
}

TEST(SequenceableManager, SwitchingScenesAllocatesNothing)
{
    SequenceableManager manager;
    ASSERT_TRUE(Load(manager, twoScenes));
    manager.SetMode(SequenceableManager::liveMode);
    qel::SequencerTrack a, b;
    manager.RegisterHolder(a);
    manager.RegisterHolder(b);
    qel::RenderContext context;
    // Done before the counter starts, so that setting up the context stays out of the count.
    context.SetSampleRate(48000.0f);
    context.BeginBlock(0);
    std::size_t allocations = 0;
    {
        const qel::test::ScopedAllocationCounter counter;
        for (int block = 0; block < 64; ++block)
        {
            // The buffer is built inside the counted stretch, so making and reserving it must stay
            // off the heap as well.
            qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
            events.reserve(8);
            // Even blocks ask for scene 0 and odd ones for scene 1, so each block after the first
            // is a switch while a scene plays.
            events.push_back(Trigger(true, block % 2 == 0 ? 36 : 38, 7));
            manager.ProcessEventBlock(context, events, 256);
            // The manager runs first, so the commands it sends are waiting when the tracks process
            // the same block.
            a.ProcessEventBlock(context, events, 256);
            b.ProcessEventBlock(context, events, 256);
            context.BeginBlock(256);
        }
        // Read while the counter lives and checked outside its scope, since the test macros may
        // allocate themselves.
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(a.IsPlaying());
    // Block 63, the last, is odd, so scene 1 and with it pattern 1 stays selected.
    EXPECT_EQ(a.GetCurrentSequenceable(), 1);
}

} // namespace
