#include <gtest/gtest.h>

#include <algorithm>

#include <juce_core/juce_core.h>

#include "EventProcessorDriver.h"
#include "EventXmlSupport.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/events/MidiPlayer.h"
#include "engine/events/MidiPlayerImport.h"
#include "foundation/DefaultInputStream.h"
#include "foundation/DefaultOutputStream.h"
#include "foundation/MidiFileWriter.h"
#include "foundation/MidiSequence.h"

namespace qel
{
namespace
{

using test::Note;
using test::OfType;

constexpr float playerRate = 48000.0f;
constexpr int division = 480;

/** A Standard MIDI File written and read back: notes at beats 0 (60, half a beat), 1 (64, one
    beat) and 2.5 (67, a quarter beat), volume 90 at beat 1.5 and a bend up at beat 3. */
ImportedPlayerSequence GeneratedFile()
{
    std::vector<MidiEvent> events = {
        {0, 0, 0x90, 60, 100},        {240, 0, 0x80, 60, 0},       {480, 0, 0x90, 64, 90},
        {720, 0, 0xB0, 7, 90},        {960, 0, 0x80, 64, 0},       {1200, 1, 0x90, 67, 80},
        {1320, 1, 0x80, 67, 0},       {1440, 0, 0xE0, 0, 80},
    };
    juce::MemoryOutputStream memory;
    {
        DefaultOutputStream out(&memory, false);
        MidiFileWriter writer(out);
        writer.SetDivision(division);
        EXPECT_TRUE(writer.Write(events));
    }
    DefaultInputStream in(new juce::MemoryInputStream(memory.getData(), memory.getDataSize(), true), true);
    MidiSequence file;
    EXPECT_TRUE(file.Load(in));
    return ImportPlayerSequence(file);
}

struct Expected
{
    EventType type;
    std::uint64_t beatsTimes1000; // beat position x 1000
    int data1;
};

TEST(MidiPlayer, GeneratedFilePlaysSampleAccuratelyAtTheHostTempo)
{
    const ImportedPlayerSequence file = GeneratedFile();
    ASSERT_EQ(file.events.size(), 5u);
    EXPECT_EQ(file.lengthBeats, 4.0);

    const std::vector<Expected> expected = {
        {EventType::NoteOn, 0, 60},        {EventType::NoteOff, 500, 60}, {EventType::NoteOn, 1000, 64},
        {EventType::Controller, 1500, 7},  {EventType::NoteOff, 2000, 64}, {EventType::NoteOn, 2500, 67},
        {EventType::NoteOff, 2750, 67},    {EventType::PitchBend, 3000, 0}};

    for (const float tempo : {120.0f, 90.0f, 137.0f})
        for (const std::vector<std::uint32_t>& blocks : {std::vector<std::uint32_t> {1000}, {31}, {512}, {17, 400, 3}})
        {
            MidiPlayer player;
            player.SetSequence(file.events, file.lengthBeats);
            test::EventProcessorDriver driver(player, playerRate);
            driver.host.tempo = tempo;
            const auto out = driver.Run({Note(0, 60, 100)}, 200000, blocks);
            const double framesPerBeat = playerRate * 60.0 / tempo;

            // The last event is the stop at the end of the sequence (the bend centre).
            ASSERT_GE(out.size(), expected.size()) << tempo;
            for (std::size_t i = 0; i < expected.size(); ++i)
            {
                EXPECT_EQ(out[i].type, expected[i].type) << i << " at " << tempo;
                EXPECT_EQ(out[i].data1, expected[i].data1) << i;
                const double frame = expected[i].beatsTimes1000 / 1000.0 * framesPerBeat;
                EXPECT_NEAR(static_cast<double>(out[i].time), frame, 1.0) << i << " at " << tempo << " bpm, blocks of " << blocks[0];
            }
            EXPECT_FALSE(player.IsPlaying());
            const auto bends = OfType(out, EventType::PitchBend);
            ASSERT_EQ(bends.size(), 2u);
            EXPECT_EQ(bends[1].channel, -1); // the centre sent at the sequence end
            EXPECT_NEAR(static_cast<double>(bends[1].time), 4.0 * framesPerBeat, 1.0);
        }
}

TEST(MidiPlayer, OneBeatIs24000FramesAt120Bpm)
{
    MidiPlayer player;
    player.SetSequence({{1.0, 0, MidiPlayer::EventKind::note, 72, 100, 0.5}}, 4.0);
    test::EventProcessorDriver driver(player, playerRate);
    const auto ons = OfType(driver.Run({Note(0, 60, 100)}, 30000, {512}), EventType::NoteOn);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].time, 24000u);
}

TEST(MidiPlayer, LoopsAndNotesAcrossTheWrapEndOnTime)
{
    MidiPlayer player;
    player.SetLoop(true);
    // A note starting half a beat before the wrap and lasting one beat.
    player.SetSequence({{0.0, 0, MidiPlayer::EventKind::note, 60, 100, 0.25}, {3.5, 0, MidiPlayer::EventKind::note, 67, 100, 1.0}},
                       4.0);
    test::EventProcessorDriver driver(player, playerRate);
    const auto out = driver.Run({Note(0, 60, 100)}, 3 * 96000 + 100, {333});

    const auto ons = OfType(out, EventType::NoteOn);
    const auto offs = OfType(out, EventType::NoteOff);
    ASSERT_EQ(ons.size(), 7u);
    EXPECT_EQ(ons[2].time, 96000u);
    EXPECT_EQ(ons[4].time, 192000u);
    // The note of beat 3.5 ends half a beat into the next pass.
    std::vector<std::uint64_t> ends67;
    for (const RenderEvent& e : offs)
        if (e.data1 == 67)
            ends67.push_back(e.time);
    ASSERT_GE(ends67.size(), 2u);
    EXPECT_EQ(ends67[0], 84000u + 24000u);
    EXPECT_EQ(ends67[1], 96000u + 84000u + 24000u);
    EXPECT_TRUE(player.IsPlaying());
}

TEST(MidiPlayer, RestartWithoutTransposeKeepsSoundingNotesOnTime)
{
    // Transpose off: pressing the base note again restarts without releasing; the note already
    // sounding must still end after its own length, not on the restarted clock.
    MidiPlayer player;
    player.SetTranspose(false);
    player.SetSequence({{0.0, 0, MidiPlayer::EventKind::note, 72, 100, 2.0}}, 8.0);
    test::EventProcessorDriver driver(player, playerRate);
    const auto out = driver.Run({Note(0, 60, 100), Note(24000, 60, 100)}, 100000, {500});

    const auto ons = OfType(out, EventType::NoteOn);
    const auto offs = OfType(out, EventType::NoteOff);
    ASSERT_EQ(ons.size(), 2u);
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(offs[0].time, 48000u);
    EXPECT_EQ(offs[1].time, 72000u);
}

TEST(MidiPlayer, TransposedTriggerAndItsReleaseStopWithNoteOffs)
{
    MidiPlayer player;
    player.SetSequence({{0.0, 0, MidiPlayer::EventKind::note, 60, 100, 3.0},
                        {0.0, 0, MidiPlayer::EventKind::note, 126, 100, 3.0}},
                       4.0);
    test::EventProcessorDriver driver(player, playerRate);
    const auto out = driver.Run({Note(0, 64, 100), Note(1000, 61, 0), Note(30000, 64, 0)}, 40000, {256});

    const auto ons = OfType(out, EventType::NoteOn);
    ASSERT_EQ(ons.size(), 1u); // 126 + 4 is beyond 127: not sent
    EXPECT_EQ(ons[0].data1, 64);
    const auto offs = OfType(out, EventType::NoteOff);
    ASSERT_EQ(offs.size(), 1u); // the release of 61 is swallowed; no off for the unsent note
    EXPECT_EQ(offs[0].time, 30000u);
    EXPECT_EQ(offs[0].data1, 64);
    EXPECT_FALSE(player.IsPlaying());
}

TEST(MidiPlayer, StopSendsSustainOffAndBendCentre)
{
    MidiPlayer player;
    player.SetSequence({{0.0, 0, MidiPlayer::EventKind::controller, 64, 100, 0.0},
                        {0.5, 0, MidiPlayer::EventKind::pitchBend, 0, 9000, 0.0},
                        {0.75, 0, MidiPlayer::EventKind::pitchBend, 0, 8192, 0.0}},
                       4.0);
    test::EventProcessorDriver driver(player, playerRate);
    const auto out = driver.Run({Note(0, 60, 100), Note(30000, 60, 0)}, 31000, {512});
    std::vector<RenderEvent> atStop;
    for (const RenderEvent& e : out)
        if (e.time == 30000)
            atStop.push_back(e);
    ASSERT_EQ(atStop.size(), 2u);
    EXPECT_EQ(atStop[0].type, EventType::Controller);
    EXPECT_EQ(atStop[0].data1, 64);
    EXPECT_EQ(atStop[0].data2, 0);
    EXPECT_EQ(atStop[1].type, EventType::PitchBend);
    EXPECT_EQ(atStop[1].data2, 64);
}

TEST(MidiPlayer, AutoPlayFollowsTheHostTransport)
{
    struct Case
    {
        double songPosition;
        std::uint64_t firstOn;
        int firstNote;
    };
    for (const Case& c : {Case {2.0, 0, 67}, Case {9.0, 0, 64}, Case {0.0, 0, 60}})
    {
        MidiPlayer player;
        player.SetAutoPlay(true);
        player.SetLoop(true);
        player.SetSequence({{0.0, 0, MidiPlayer::EventKind::note, 60, 100, 0.5},
                            {1.0, 0, MidiPlayer::EventKind::note, 64, 100, 0.5},
                            {2.0, 0, MidiPlayer::EventKind::note, 67, 100, 0.5}},
                           4.0);
        test::EventProcessorDriver driver(player, playerRate);
        driver.host.playState = PlayState::Playing;
        driver.host.songPosition = c.songPosition;
        auto out = driver.Run({Note(100, 50, 100)}, 30000, {512});
        const auto ons = OfType(out, EventType::NoteOn);
        ASSERT_GE(ons.size(), 2u);
        // The played key passes through while auto play is on.
        EXPECT_EQ(ons[0].data1 == 50 ? ons[1].data1 : ons[0].data1, c.firstNote) << c.songPosition;
        std::uint64_t first = 0;
        for (const RenderEvent& e : ons)
            if (e.data1 != 50)
            {
                first = e.time;
                break;
            }
        EXPECT_EQ(first, c.firstOn) << c.songPosition;

        driver.host.playState = PlayState::Stopped;
        driver.Run({}, 30512, {512});
        EXPECT_FALSE(player.IsPlaying());
    }
}

TEST(MidiPlayer, BypassReleasesAndUnbypassSendsAllNotesOff)
{
    MidiPlayer player;
    player.SetSequence({{0.0, 0, MidiPlayer::EventKind::note, 60, 100, 3.0}}, 4.0);
    test::EventProcessorDriver driver(player, playerRate);
    driver.Run({Note(0, 60, 100)}, 512, {512});
    player.SetBoolParameter(ElementParameterIds::Get().bypass, true);
    auto out = driver.Run({}, 1024, {512});
    auto offs = OfType(out, EventType::NoteOff);
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].time, 512u);

    player.SetBoolParameter(ElementParameterIds::Get().bypass, false);
    out = driver.Run({}, 1536, {512});
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].type, EventType::Controller);
    EXPECT_EQ(out[0].data1, 123);
    EXPECT_EQ(out[0].data2, 127);
    EXPECT_EQ(out[0].channel, -1);
    EXPECT_TRUE(player.IsPlaying());
}

TEST(MidiPlayer, BypassedChannelIsSkippedAndTheRestKeepTime)
{
    MidiPlayer player;
    player.SetChannelBypass(2, true);
    player.SetSequence({{0.5, 2, MidiPlayer::EventKind::note, 62, 100, 0.25}, {1.0, 0, MidiPlayer::EventKind::note, 64, 100, 0.25}},
                       4.0);
    test::EventProcessorDriver driver(player, playerRate);
    const auto ons = OfType(driver.Run({Note(0, 60, 100)}, 30000, {100}), EventType::NoteOn);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].time, 24000u);
}

TEST(MidiPlayer, SequenceXmlRoundTripAndLoadRules)
{
    MidiPlayer player;
    player.SetSequence({{0.1, 3, MidiPlayer::EventKind::note, 60, 100, 1.0 / 3.0},
                        {0.7, 1, MidiPlayer::EventKind::controller, 7, 99, 0.0},
                        {1.25, 0, MidiPlayer::EventKind::pitchBend, 0, 12000, 0.0}},
                       7.5);
    const std::string xml = test::SaveElement(player);
    MidiPlayer loaded;
    ASSERT_TRUE(test::LoadElement(loaded, xml));
    EXPECT_EQ(loaded.GetSequence(), player.GetSequence());
    EXPECT_EQ(loaded.GetLength(), 7.5);

    ASSERT_TRUE(test::LoadElement(loaded, R"(<MidiPlayer><Sequence><Event Type="5" Time="1"/>)"
                                          R"(<Event Type="2" Channel="-3" Value="-3"/></Sequence></MidiPlayer>)"));
    ASSERT_EQ(loaded.GetSequence().size(), 1u);
    EXPECT_EQ(loaded.GetSequence()[0].channel, 0);
    EXPECT_EQ(loaded.GetSequence()[0].data2, -3);
    EXPECT_EQ(loaded.GetLength(), 4.0);

    ASSERT_TRUE(test::LoadElement(loaded, "<MidiPlayer/>"));
    EXPECT_TRUE(loaded.GetSequence().empty());
    EXPECT_EQ(loaded.GetLength(), 4.0);

    const auto& ids = MidiPlayer::RegisterParameters();
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(player.MapParameterId(generic + 2), ids.transpose);
    EXPECT_EQ(player.MapParameterId(generic + 5), ids.channelBypass[0]);
}

TEST(MidiPlayer, FarTimesFromAFileWaitInsteadOfPlayingAtOnce)
{
    // Finite beats beyond the tick clock's range: the note's end, the later note and the
    // sequence's end lie in the far future, not at the start.
    MidiPlayer player;
    ASSERT_TRUE(test::LoadElement(player, R"(<MidiPlayer><Sequence Length="1e300">)"
                                          R"(<Event Time="0" Type="0" Note="64" Velocity="100" Length="1e300"/>)"
                                          R"(<Event Time="1e300" Type="0" Note="67" Velocity="100"/>)"
                                          R"(</Sequence></MidiPlayer>)"));
    test::EventProcessorDriver driver(player, playerRate);
    const auto out = driver.Run({Note(0, 60, 100)}, 48000, {512});
    std::vector<std::pair<EventType, int>> notes;
    for (const RenderEvent& e : out)
        if ((e.type == EventType::NoteOn || e.type == EventType::NoteOff) && e.data1 != 60)
            notes.emplace_back(e.type, e.data1);
    EXPECT_EQ(notes, (std::vector<std::pair<EventType, int>> {{EventType::NoteOn, 64}}));
}

// A file may hold thousands of notes at one time (20,000 at beat 0 is 1.3 MB of XML). One block
// takes at most maxEventsPerBlock of the due events and the rest wait for the next blocks; the
// bookkeeping of a block grows with the events it takes and the notes that start or end in it,
// not with their product (each event taken once walked every sounding note).
TEST(MidiPlayer, ManyNotesAtOneTimeStartABoundedNumberPerBlockAtLinearCost)
{
    struct Case
    {
        const char* name;
        double spacing; // beats between consecutive notes
        double length;  // beats
        std::size_t started;
    };
    constexpr int notes = 20000;
    constexpr std::uint32_t block = 256;
    constexpr int blocks = 200;
    for (const Case& c : {Case {"at one time, each ending at once", 0.0, 0.0, notes},
                          Case {"at one time, held", 0.0, 1.0, MidiPlayer::maxSoundingNotes},
                          Case {"four a frame, held", 1.0e-5, 1.0, MidiPlayer::maxSoundingNotes}})
    {
        std::vector<MidiPlayer::Event> events;
        for (int i = 0; i < notes; ++i)
            events.push_back({i * c.spacing, 0, MidiPlayer::EventKind::note, 20 + i % 100, 100, c.length});
        MidiPlayer player;
        player.SetSequence(std::move(events), 4.0);
        test::EventProcessorDriver driver(player, playerRate);
        const auto out = driver.Run({Note(0, 60, 100)}, blocks * block, {block});

        std::vector<std::size_t> onsPerBlock(blocks);
        std::size_t ons = 0, offs = 0;
        for (const RenderEvent& e : out)
            if (e.type == EventType::NoteOn)
            {
                ++ons;
                ++onsPerBlock[e.time / block];
            }
            else if (e.type == EventType::NoteOff)
            {
                ++offs;
            }
        EXPECT_LE(*std::max_element(onsPerBlock.begin(), onsPerBlock.end()), MidiPlayer::maxEventsPerBlock) << c.name;
        EXPECT_EQ(ons, c.started) << c.name;
        EXPECT_LE(player.GetNoteVisitCount(), 4 * (notes + ons + offs + blocks)) << c.name;
    }
}

// A looped pass shorter than the blocks its notes wait for: every event still plays, in order,
// before the pass starts again; none of a pass is lost to the wrap.
TEST(MidiPlayer, NotesWaitingAtALoopEndPlayBeforeThePassStartsAgain)
{
    constexpr int notes = 1950;
    std::vector<MidiPlayer::Event> events;
    for (int i = 0; i < notes; ++i)
        events.push_back({0.0, 0, MidiPlayer::EventKind::note, 20 + i % 100, 100, 0.0});
    MidiPlayer player;
    player.SetLoop(true);
    player.SetSequence(std::move(events), 0.01); // 240 frames at 120 bpm
    test::EventProcessorDriver driver(player, playerRate);
    const auto ons = OfType(driver.Run({Note(0, 60, 100)}, 40 * 256, {256}), EventType::NoteOn);
    ASSERT_EQ(ons.size(), 40 * MidiPlayer::maxEventsPerBlock);
    for (std::size_t k = 0; k < ons.size(); ++k)
        ASSERT_EQ(ons[k].data1, 20 + static_cast<int>(k % notes) % 100) << k;
}

TEST(MidiPlayer, PlaybackDoesNotAllocate)
{
    MidiPlayer player;
    player.SetLoop(true);
    std::vector<MidiPlayer::Event> events;
    for (int i = 0; i < 64; ++i)
        events.push_back({i * 0.0625, 0, MidiPlayer::EventKind::note, 40 + i % 40, 100, 0.5});
    player.SetSequence(events, 4.0);
    test::EventProcessorDriver driver(player, playerRate);
    driver.Run({Note(0, 60, 100)}, 256, {256});

    const std::size_t allocations = driver.CountAllocations(1000, 256);
    EXPECT_EQ(allocations, 0u);
}

} // namespace
} // namespace qel
