/*
 * Runs the Arpeggiator through a driver that feeds it timed events in blocks and returns what it
 * puts out, then checks notes, lengths and event order to the sample. Pair turns the output into
 * notes with a start and a length, which most timing checks compare. The table-driven part repeats
 * each case with several block sizes, because the result must not depend on how the run is cut up.
 * The remaining tests cover triggers, hold, pedal, recording, bypass and memory use. Each scenario
 * configures a fresh Arpeggiator before running it, so no step, key or clock state carries over
 * from another one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EventProcessorDriver.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/events/Arpeggiator.h"

namespace qel
{
namespace
{

using test::Controller;
using test::Note;
using test::OfType;

// 120 beats per minute at 48 kHz: 24,000 samples per beat, a sixteenth is 6,000.
constexpr float rate = 48000.0f;

// A sounded note, with start and length in samples. A length of 0 also stands for a note whose end
// was not found in the run.
struct Played
{
    std::uint64_t on;
    int note;
    std::uint64_t length;

    friend bool operator==(const Played&, const Played&) = default;
};

// Lets gtest print readable values when two notes differ; it has to stay in the same namespace as
// Played to be found by argument lookup.
std::ostream& operator<<(std::ostream& out, const Played& p)
{
    return out << "{" << p.on << ", " << p.note << ", " << p.length << "}";
}

/** Pairs every note-on with the next note-off of the same note. */
std::vector<Played> Pair(const std::vector<RenderEvent>& events)
{
    std::vector<Played> played;
    // Marks note-offs already taken. Without it, two overlapping notes of the same pitch would
    // both be paired with the first off; with it, the earlier on gets the earlier off.
    std::vector<bool> used(events.size(), false);
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        if (events[i].type != EventType::NoteOn)
            continue;
        Played p {events[i].time, events[i].data1, 0};
        // Starts behind the note-on, so an off for the previous note of the same pitch, sent at
        // the same sample but ahead of this on, is not mistaken for its end.
        for (std::size_t j = i + 1; j < events.size(); ++j)
            if (! used[j] && events[j].type == EventType::NoteOff && events[j].data1 == events[i].data1)
            {
                used[j] = true;
                p.length = events[j].time - events[i].time;
                break;
            }
        played.push_back(p);
    }
    return played;
}

// The expected list is only a prefix: further notes in the run are ignored, and setUp may be null
// to test the defaults.
struct TimingCase
{
    const char* name;
    std::function<void(Arpeggiator&)> setUp;
    std::vector<int> keys;
    std::vector<Played> expected; // the first notes, in order
};

// Includes single-sample blocks, one sample either side of 32, and an uneven mix, so that steps
// and note ends fall at many different places within a block.
const std::vector<std::vector<std::uint32_t>> blockPatterns = {{1}, {31}, {32}, {33}, {64}, {512}, {17, 500, 3, 256, 91}};

class ArpeggiatorTiming : public ::testing::TestWithParam<TimingCase>
{
};

TEST_P(ArpeggiatorTiming, NotesAndSampleOffsetsAt120Bpm)
{
    const TimingCase& c = GetParam();
    for (const auto& blocks : blockPatterns)
    {
        // Created anew for each block pattern, since the step clock and held keys of the previous
        // run would shift the notes.
        Arpeggiator arp {String()};
        // Calling an empty std::function throws, so cases without a setup skip this.
        if (c.setUp)
            c.setUp(arp);
        test::EventProcessorDriver driver(arp, rate);
        std::vector<RenderEvent> input;
        for (int key : c.keys)
            input.push_back(Note(0, key, 100));

        // The latest expected note ends at 36000 (Eighths: 24000 + 12000), so 40000 samples let
        // each expected note finish and get its true length.
        const auto played = Pair(driver.Run(input, 40000, blocks));
        // Stops here if notes are missing, because the loop below indexes played by the expected
        // count.
        ASSERT_GE(played.size(), c.expected.size()) << "blocks of " << blocks[0];
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(played[i], c.expected[i]) << "note " << i << ", blocks of " << blocks[0];
    }
}

// Lengths follow from the 6000-sample step: a gate of 0.5 gives 3000, and 1.1 gives 6600, which
// overlaps the next note by 600. Neither a tied step nor a rest uses up a key, so 64 comes at
// 12000 in both cases. Full swing delays each second step by 3000, making steps of 9000 and 3000.
// In StepOffsetsAndThreeSteps the keys and steps wrap separately: the fifth note is key 60 again,
// but falls on step 4 mod 3 = 1, whose offset of 12 makes it 72.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArpeggiatorTiming,
    ::testing::Values(
        TimingCase {"Sixteenths", nullptr, {60, 64, 67},
                    {{0, 60, 6000}, {6000, 64, 6000}, {12000, 67, 6000}, {18000, 60, 6000}}},
        TimingCase {"HalfGate", [](Arpeggiator& a) { a.SetFloatParameter(Arpeggiator::RegisterParameters().stepLength, 0.5f); },
                    {60, 64}, {{0, 60, 3000}, {6000, 64, 3000}, {12000, 60, 3000}}},
        TimingCase {"OverlappingGate", [](Arpeggiator& a) { a.SetFloatParameter(Arpeggiator::RegisterParameters().stepLength, 1.1f); },
                    {60, 64}, {{0, 60, 6600}, {6000, 64, 6600}, {12000, 60, 6600}}},
        TimingCase {"TiedStep", [](Arpeggiator& a) { a.SetStepState(1, 2); }, {60, 64},
                    {{0, 60, 12000}, {12000, 64, 6000}, {18000, 60, 6000}}},
        TimingCase {"RestStep", [](Arpeggiator& a) { a.SetStepState(1, 0); }, {60, 64},
                    {{0, 60, 6000}, {12000, 64, 6000}}},
        TimingCase {"Swing", [](Arpeggiator& a) { a.SetGrooveAmount(1.0f); }, {60, 64, 67},
                    {{0, 60, 9000}, {9000, 64, 3000}, {12000, 67, 9000}, {21000, 60, 3000}}},
        TimingCase {"Eighths", [](Arpeggiator& a) { a.SetResolution(19); }, {60, 64},
                    {{0, 60, 12000}, {12000, 64, 12000}, {24000, 60, 12000}}},
        // A triplet step is the single-precision 0.33333334 beats: 8000.0002 frames, so steps land
        // on the next whole frame while the fraction is carried, never drifting.
        TimingCase {"EighthTriplets", [](Arpeggiator& a) { a.SetResolution(21); }, {60, 64},
                    {{0, 60, 8000}, {8001, 64, 8000}, {16001, 60, 8000}, {24001, 64, 8000}}},
        TimingCase {"OctaveUp", [](Arpeggiator& a) { a.SetOctave(1); }, {60, 64},
                    {{0, 60, 6000}, {6000, 64, 6000}, {12000, 72, 6000}, {18000, 76, 6000}, {24000, 60, 6000}}},
        TimingCase {"DownTwoStrikes", [](Arpeggiator& a) { a.SetMode(1); a.SetNumStrike(2); }, {60, 64},
                    {{0, 64, 6000}, {6000, 64, 6000}, {12000, 60, 6000}, {18000, 60, 6000}}},
        TimingCase {"StepOffsetsAndThreeSteps", [](Arpeggiator& a) { a.SetNumSteps(3); a.SetStepOffset(1, 12); },
                    {60, 62, 64, 65},
                    {{0, 60, 6000}, {6000, 74, 6000}, {12000, 64, 6000}, {18000, 65, 6000}, {24000, 72, 6000}}},
        TimingCase {"ChordRepeatKeys", [](Arpeggiator& a) { a.SetMode(25); }, {60, 64},
                    {{0, 60, 6000}, {0, 64, 6000}, {6000, 60, 6000}, {6000, 64, 6000}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Sets the legato state on the 16 steps in use by default, so the changed order applies at each
// step boundary.
TEST(Arpeggiator, LegatoStepEndsAfterTheNextNoteOnAtTheSameSample)
{
    Arpeggiator arp {String()};
    for (int i = 0; i < 16; ++i)
        arp.SetStepState(i, 3);
    test::EventProcessorDriver driver(arp, rate);
    const auto out = driver.Run({Note(0, 60, 100), Note(0, 64, 100)}, 7000, {512});

    // The off of the first note (6000) follows the on of the second at the same sample.
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0].type, EventType::NoteOn);
    EXPECT_EQ(out[1].type, EventType::NoteOn);
    EXPECT_EQ(out[1].time, 6000u);
    EXPECT_EQ(out[2].type, EventType::NoteOff);
    EXPECT_EQ(out[2].time, 6000u);
    EXPECT_EQ(out[2].data1, 60);
}

// The counterpart to the legato case, with default step states. Off before on matters when a pitch
// repeats: an off sent after the new on would end the new note.
TEST(Arpeggiator, SameSampleNoteOffComesBeforeTheNextNoteOn)
{
    Arpeggiator arp {String()};
    test::EventProcessorDriver driver(arp, rate);
    const auto out = driver.Run({Note(0, 60, 100), Note(0, 64, 100)}, 7000, {64});
    // Exactly three events fit, because the second note would end at 12000, beyond the 7000
    // samples run.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].type, EventType::NoteOff);
    EXPECT_EQ(out[1].time, 6000u);
    EXPECT_EQ(out[2].type, EventType::NoteOn);
    EXPECT_EQ(out[2].time, 6000u);
}

struct VelocityCase
{
    float blend;
    float level;
    int played;
    int expected;
};

// A blend of 0 takes the step level times 127, and 1 takes the played velocity. Two cases land on
// a half: 0.5 * 127 = 63.5 is expected as 64, while 0.5 * 127 + 0.5 * 100 = 113.5 is expected as
// 113. A change in rounding or in the order of the arithmetic therefore shows up here.
TEST(Arpeggiator, VelocityBlendsStepLevelWithPlayedVelocity)
{
    for (const VelocityCase& c : {VelocityCase {0.0f, 0.5f, 100, 64}, VelocityCase {1.0f, 0.5f, 90, 90},
                                  VelocityCase {0.5f, 1.0f, 100, 113}})
    {
        Arpeggiator arp {String()};
        arp.SetVelocityBlend(c.blend);
        arp.SetStepLevel(0, c.level);
        test::EventProcessorDriver driver(arp, rate);
        const auto ons = OfType(driver.Run({Note(0, 60, c.played)}, 100, {64}), EventType::NoteOn);
        ASSERT_EQ(ons.size(), 1u);
        EXPECT_EQ(ons[0].data2, c.expected) << "blend " << c.blend << " level " << c.level;
    }
}

// Step 1 is a rest and step 2 is tied, so only steps 0 and 3 may send controller 7. They lie at 0
// and 3 * 6000 = 18000, and the count of two catches a value sent for the silent steps.
TEST(Arpeggiator, StepControllerGoesOutOnPlayedStepsOnly)
{
    Arpeggiator arp {String()};
    arp.SetStepController(7);
    arp.SetStepControllerValue(0, 33);
    arp.SetStepState(1, 0);
    arp.SetStepState(2, 2);
    arp.SetStepControllerValue(3, 99);
    test::EventProcessorDriver driver(arp, rate);
    const auto ccs = OfType(driver.Run({Note(0, 60, 100)}, 20000, {256}), EventType::Controller);
    ASSERT_EQ(ccs.size(), 2u);
    EXPECT_EQ(ccs[0].time, 0u);
    EXPECT_EQ(ccs[0].data1, 7);
    EXPECT_EQ(ccs[0].data2, 33);
    EXPECT_EQ(ccs[1].time, 18000u);
    EXPECT_EQ(ccs[1].data2, 99);
}

TEST(Arpeggiator, SongPositionTriggerStartsOnTheGridOfTheSong)
{
    // Song position 1.1 beats, sixteenths, 16 steps: the next step is step 5 at 1.25 beats,
    // 0.15 beats = 3,600 samples later. Step 5 is marked by its offset.
    Arpeggiator arp {String()};
    arp.SetTriggerMode(2);
    arp.SetStepOffset(5, 1);
    test::EventProcessorDriver driver(arp, rate);
    // Set before the run, since the first step is placed from the song position: 1.1 / 0.25 = 4.4,
    // so step 5 is next.
    driver.host.songPosition = 1.1;
    const auto played = Pair(driver.Run({Note(0, 60, 100)}, 10000, {128}));
    ASSERT_GE(played.size(), 2u);
    // Allows one sample either way because 1.1 has no exact binary form; the distance between the
    // two notes below must still be exact.
    EXPECT_NEAR(static_cast<double>(played[0].on), 3600.0, 1.0);
    EXPECT_EQ(played[0].note, 61);
    EXPECT_EQ(played[1].on - played[0].on, 6000u);
}

// The stop at 7000 and the start at 9000 both lie between the steps at 6000 and 12000. If either
// one reset or paused the clock, the third and fourth notes would miss 12000 and 18000.
TEST(Arpeggiator, HostTransportEventsPassThroughWithoutMovingTheClock)
{
    Arpeggiator arp {String()};
    test::EventProcessorDriver driver(arp, rate);
    RenderEvent stop {};
    stop.type = EventType::TransportStop;
    stop.time = 7000;
    RenderEvent start {};
    start.type = EventType::TransportStart;
    start.time = 9000;
    const auto out = driver.Run({Note(0, 60, 100), Note(0, 64, 100), stop, start}, 20000, {100});
    EXPECT_EQ(OfType(out, EventType::TransportStop).at(0).time, 7000u);
    EXPECT_EQ(OfType(out, EventType::TransportStart).at(0).time, 9000u);
    const auto played = Pair(out);
    ASSERT_GE(played.size(), 4u);
    EXPECT_EQ(played[2].on, 12000u);
    EXPECT_EQ(played[3].on, 18000u);
}

// A second key arrives at 9000, halfway between two steps. Trigger mode 0 starts the step table
// again at once, so the offset of step 0 applies and gives 64 + 24 = 88. Mode 1 keeps the running
// grid and plays the next note at 12000.
TEST(Arpeggiator, NoteTriggerRestartsTheTableAndLegatoRunsOn)
{
    for (const int trigger : {0, 1})
    {
        Arpeggiator arp {String()};
        arp.SetTriggerMode(trigger);
        arp.SetStepOffset(0, 24); // step 0 is recognisable
        test::EventProcessorDriver driver(arp, rate);
        const auto played = Pair(driver.Run({Note(0, 60, 100), Note(9000, 64, 100)}, 13000, {64}));
        ASSERT_GE(played.size(), 3u);
        if (trigger == 0)
        {
            EXPECT_EQ(played[2].on, 9000u);
            EXPECT_EQ(played[2].note, 64 + 24); // realigned after the last played note
        }
        else
        {
            EXPECT_EQ(played[2].on, 12000u);
        }
    }
}

// The key goes up at 100, long before the second step. Without hold only the first note sounds,
// and it still gets its note-off. With hold, steps at 0, 6000, 12000, 18000 and 24000 sound; the
// last would end at 30000, just outside the run, which accounts for the one note-on without an
// off.
TEST(Arpeggiator, ReleasingAllKeysStopsUnlessHoldIsOn)
{
    for (const bool hold : {false, true})
    {
        Arpeggiator arp {String()};
        arp.SetHold(hold);
        test::EventProcessorDriver driver(arp, rate);
        const auto out = driver.Run({Note(0, 60, 100), Note(100, 60, 0)}, 30000, {128});
        const auto played = Pair(out);
        if (hold)
            EXPECT_EQ(played.size(), 5u);
        else
            EXPECT_EQ(played.size(), 1u);
        // Every note that started also ends.
        EXPECT_EQ(OfType(out, EventType::NoteOn).size(), OfType(out, EventType::NoteOff).size() + (hold ? 1u : 0u));
    }
}

// Both keys are up but latched when 67 arrives at 13000, so 67 takes their place instead of
// joining them. The step clock runs on under the default trigger mode: 60, 64, 60 sound at 0, 6000
// and 12000, then 67 at 18000 and 24000.
TEST(Arpeggiator, HoldReplacesTheLatchedKeysWithANewKey)
{
    Arpeggiator arp {String()};
    arp.SetHold(true);
    test::EventProcessorDriver driver(arp, rate);
    const auto played = Pair(driver.Run({Note(0, 60, 100), Note(10, 64, 100), Note(100, 60, 0), Note(110, 64, 0),
                                         Note(13000, 67, 100)},
                                        30000, {128}));
    std::vector<int> notes;
    for (const Played& p : played)
        notes.push_back(p.note);
    EXPECT_EQ(notes, std::vector<int>({60, 64, 60, 67, 67}));
}

// The pedal goes down before the keys, so their release at 100 only takes effect when the pedal
// comes up at 20000.
TEST(Arpeggiator, SustainPedalKeepsKeysAndNeverReachesTheOutput)
{
    Arpeggiator arp {String()};
    test::EventProcessorDriver driver(arp, rate);
    const auto out = driver.Run({Controller(0, 64, 127), Note(0, 60, 100), Note(0, 64, 100), Note(100, 60, 0),
                                 Note(100, 64, 0), Controller(20000, 64, 0)},
                                30000, {128});
    for (const RenderEvent& e : OfType(out, EventType::Controller))
        EXPECT_NE(e.data1, 64);
    // Steps at 0, 6000, 12000 and 18000 sound while the pedal is down; none after it goes up.
    EXPECT_EQ(Pair(out).size(), 4u);
}

// With blocks of 512 the bend lies 440 samples into its block (3000 - 5 * 512), so moving it to a
// block edge or to the next step would fail.
TEST(Arpeggiator, OtherEventsPassAtTheirOwnSample)
{
    Arpeggiator arp {String()};
    test::EventProcessorDriver driver(arp, rate);
    RenderEvent bend {};
    bend.type = EventType::PitchBend;
    bend.time = 3000;
    const auto out = driver.Run({Note(0, 60, 100), bend}, 7000, {512});
    const auto bends = OfType(out, EventType::PitchBend);
    ASSERT_EQ(bends.size(), 1u);
    EXPECT_EQ(bends[0].time, 3000u);
}

// The first recorded key is the reference for the offsets: 64 - 60 = 4 and 67 - 60 = 7. The levels
// match (velocity - 1) / 126, so 127 gives 1, 64 gives 63 / 126 = 0.5, and 1 gives 0. The record
// index ends one past the last written step, and switching recording off takes it as the step
// count.
TEST(Arpeggiator, RecordModeWritesStepsAndSetsTheStepCount)
{
    Arpeggiator arp {String()};
    arp.SetRecord(true);
    test::EventProcessorDriver driver(arp, rate);
    const auto out = driver.Run({Note(0, 60, 127), Note(10, 64, 64), Note(20, 67, 1)}, 100, {64});
    // Notes sound directly while recording.
    EXPECT_EQ(OfType(out, EventType::NoteOn).size(), 3u);
    EXPECT_EQ(arp.GetStepOffset(1), 4);
    EXPECT_EQ(arp.GetStepOffset(2), 7);
    EXPECT_FLOAT_EQ(arp.GetStepLevel(0), 1.0f);
    EXPECT_NEAR(arp.GetStepLevel(1), 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(arp.GetStepLevel(2), 0.0f);
    EXPECT_EQ(arp.GetRecordIndex(), 3);
    arp.SetRecord(false);
    EXPECT_EQ(arp.GetNumSteps(), 3);
}

// Time carries on across the Run calls, whose second argument is the end time, so these are three
// blocks starting at 0, 64 and 128. Key 60 is never released; leaving bypass must end it at the
// first sample of the next block, or it would sound on.
TEST(Arpeggiator, UnbypassEndsTheKeysThatWentThrough)
{
    Arpeggiator arp {String()};
    test::EventProcessorDriver driver(arp, rate);
    driver.Run({}, 64, {64});
    arp.SetBoolParameter(ElementParameterIds::Get().bypass, true);
    auto out = driver.Run({Note(64, 60, 100)}, 128, {64});
    ASSERT_EQ(OfType(out, EventType::NoteOn).size(), 1u); // passed unchanged
    arp.SetBoolParameter(ElementParameterIds::Get().bypass, false);
    out = driver.Run({}, 192, {64});
    const auto offs = OfType(out, EventType::NoteOff);
    ASSERT_FALSE(offs.empty());
    EXPECT_EQ(offs[0].time, 128u);
    EXPECT_EQ(offs[0].data1, 60);
}

TEST(Arpeggiator, BlockProcessingDoesNotAllocate)
{
    Arpeggiator arp {String()};
    arp.SetMode(22); // a random mode rebuilds every cycle
    test::EventProcessorDriver driver(arp, rate);
    // Processes one block before counting starts, so one-time setup is not charged to normal block
    // processing.
    driver.Run({}, 64, {64});
    // Adds keys during the count without releasing them, so the held keys change while the random
    // pattern is being rebuilt.
    const std::size_t allocations = driver.CountAllocations(400, 256, [](int block, EventBuffer& events) {
        if (block % 50 == 0)
        {
            events.push_back(Note(3, 60 + block % 12, 100));
            events.push_back(Note(5, 67, 100));
        }
    });
    EXPECT_EQ(allocations, 0u);
}

} // namespace
} // namespace qel
