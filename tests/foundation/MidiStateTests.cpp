/*
 * Feeds messages to a MIDI state and checks both what it remembers and what it announces. The
 * fixture connects a handler to four signals, and each handler appends a line to one log, so the
 * log also shows the order in which signals were emitted. Most tests send timed messages through
 * ProcessMessage and then read note slots, controllers or the last note. A second fixture turns
 * tracking off, where signals still come but the stored values stay at their defaults.
 */
#include "foundation/MidiState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The values from 128 to 224 are MIDI status bytes with the channel bits at zero; 261 does not fit
// in a byte, so it cannot be one.
constexpr std::int32_t noteOff = 128, noteOn = 144, polyPressure = 160, controller = 176, programChange = 192,
                       channelPressure = 208, pitchBend = 224, transportStop = 261;

// A state with a log of every signal it emits.
struct MidiStateTest : ::testing::Test
{
    // The handlers capture this and write to log, which exists by then because members are built
    // before the constructor body runs.
    explicit MidiStateTest(bool tracking = true) : state(tracking)
    {
        state.GetNoteOnSignal().Connect(this, [this](const qel::MidiState&, unsigned n, unsigned v)
                                        { log.push_back("on " + std::to_string(n) + " " + std::to_string(v)); });
        state.GetNoteOffSignal().Connect(this, [this](const qel::MidiState&, unsigned n, unsigned v)
                                         { log.push_back("off " + std::to_string(n) + " " + std::to_string(v)); });
        state.GetControllerSignal().Connect(this, [this](const qel::MidiState&, unsigned c, unsigned v)
                                            { log.push_back("cc " + std::to_string(c) + " " + std::to_string(v)); });
        state.GetChangeSignal().Connect(this, [this](const qel::MidiState&) { log.push_back("change"); });
    }

    qel::MidiState state;
    std::vector<std::string> log;
};

// TEST_F builds its fixture without arguments, so the untracked state needs a type of its own that
// passes false.
struct UntrackedMidiStateTest : MidiStateTest
{
    UntrackedMidiStateTest() : MidiStateTest(false) {}
};

using Log = std::vector<std::string>;
} // namespace

TEST_F(MidiStateTest, StartsWithDefaultControllers)
{
    // Controllers 11 and 43 are the two halves of expression in the MIDI standard; they start at
    // full, the others at 0.
    for (int c = 0; c < 128; ++c)
        EXPECT_EQ(state.GetController(c), (c == 11 || c == 43) ? 127 : 0) << c;
    EXPECT_EQ(state.GetPitchBend(), 0);
    EXPECT_FALSE(state.IsAnyNoteHeld());
    EXPECT_EQ(state.GetLastNote(true), -1);
}

TEST_F(MidiStateTest, NoteOnAndOffKeepCountsTimesAndVelocities)
{
    state.ProcessMessage(100, noteOn, 60, 90);
    state.ProcessMessage(250, noteOff, 60, 33);
    // A second note-off without a note-on leaves the count at 0 instead of taking it to -1, yet
    // still updates the release time and velocity and emits its signals.
    state.ProcessMessage(300, noteOff, 60, 20);

    const auto& slot = state.GetNote(60);
    EXPECT_EQ(slot.count, 0);
    EXPECT_TRUE(slot.on);
    EXPECT_TRUE(slot.off);
    EXPECT_EQ(slot.onTime, 100);
    EXPECT_EQ(slot.offTime, 300);
    EXPECT_EQ(slot.velocity, 90);
    EXPECT_EQ(slot.releaseVelocity, 20);
    EXPECT_EQ(log, (Log{"on 60 90", "change", "off 60 33", "change", "off 60 20", "change"}));
}

TEST_F(MidiStateTest, TwoNoteOnsAndOneOffLeaveTheNoteHeld)
{
    state.ProcessMessage(0, noteOn, 60, 100);
    state.ProcessMessage(1, noteOn, 60, 100);
    state.ProcessMessage(2, noteOn, 60, 0); // velocity 0 is a note-off
    // Note-ons are counted, not just flagged: 1 + 1 - 1 = 1, so the note is still held.
    EXPECT_EQ(state.GetNote(60).count, 1);
    EXPECT_EQ(state.GetNote(60).releaseVelocity, 0);
    EXPECT_TRUE(state.IsAnyNoteHeld());
    EXPECT_EQ(log.back(), "change");
    EXPECT_EQ(log[log.size() - 2], "off 60 0");
}

TEST_F(MidiStateTest, NotesOutsideTheRangeEndProcessingWithoutSignals)
{
    state.ProcessMessage(0, noteOn, 128, 100);
    state.ProcessMessage(0, noteOff, 200, 100);
    state.ProcessMessage(0, noteOn, -1, 100);
    EXPECT_TRUE(log.empty());

    // Poly pressure of such a note changes nothing, but is still an event.
    state.ProcessMessage(0, polyPressure, 300, 5);
    EXPECT_EQ(log, (Log{"change"}));
}

TEST_F(MidiStateTest, SustainPedalMarksHeldAndNewNotes)
{
    state.ProcessMessage(0, noteOn, 60, 100);
    state.ProcessMessage(0, noteOn, 62, 100);
    state.ProcessMessage(1, noteOff, 62, 0);
    // 64 is the lowest value that puts the pedal down, and 63 below is the highest that lifts it.
    // Pressing it marks just the notes held at that moment.
    state.ProcessMessage(2, controller, 64, 64);
    EXPECT_TRUE(state.IsSustainPedalDown());
    EXPECT_EQ(state.GetNote(60).sustained, 1);
    EXPECT_EQ(state.GetNote(62).sustained, 0); // already released

    state.ProcessMessage(3, noteOn, 64, 100);
    EXPECT_EQ(state.GetNote(64).sustained, 1);
    state.ProcessMessage(4, noteOff, 64, 0);
    EXPECT_EQ(state.GetNote(64).sustained, 1); // a note-off does not clear it

    state.ProcessMessage(5, controller, 64, 63);
    EXPECT_FALSE(state.IsSustainPedalDown());
    for (int note : {60, 62, 64})
        EXPECT_EQ(state.GetNote(note).sustained, 0) << note;
}

TEST_F(MidiStateTest, ControllersProgramPressureAndBend)
{
    state.ProcessMessage(0, controller, 7, 100);
    state.ProcessMessage(0, controller, 200, 55); // outside the table: only the signal
    state.ProcessMessage(0, programChange, 12, 0);
    state.ProcessMessage(0, channelPressure, 77, 0);
    state.ProcessMessage(0, noteOn, 60, 100);
    state.ProcessMessage(0, polyPressure, 60, 44);
    EXPECT_EQ(state.GetController(7), 100);
    EXPECT_EQ(state.GetProgram(), 12);
    EXPECT_EQ(state.GetChannelPressure(), 77);
    EXPECT_EQ(state.GetNote(60).polyPressure, 44);
    state.ProcessMessage(1, noteOn, 60, 100);
    EXPECT_EQ(state.GetNote(60).polyPressure, 0);
    // Each controller message logs its own line and then "change", so the second message starts at
    // index 2.
    EXPECT_EQ(log[2], "cc 200 55");

    struct Bend
    {
        int low, high, value;
    };
    // The bend is high * 128 + low - 8192: 64 * 128 gives the centre 0, 127 * 128 + 127 = 16383
    // gives 8191, and two zeros give -8192.
    for (const Bend& b : {Bend{0, 64, 0}, Bend{127, 127, 8191}, Bend{0, 0, -8192}})
    {
        state.ProcessMessage(0, pitchBend, b.low, b.high);
        EXPECT_EQ(state.GetPitchBend(), b.value) << b.low << " " << b.high;
    }
}

TEST_F(MidiStateTest, AllNotesOffAndTransportStopResetNotesButKeepTimes)
{
    // Both rounds run on the same state, so the second also shows that notes can start again after
    // a reset.
    for (const std::int32_t type : {controller, transportStop})
    {
        state.ProcessMessage(10, noteOn, 60, 100);
        state.ProcessMessage(20, controller, 64, 127);
        if (type == controller)
            state.ProcessMessage(30, controller, 123, 0);
        else
            state.ProcessMessage(30, transportStop, 0, 0);

        const auto& slot = state.GetNote(60);
        EXPECT_EQ(slot.count, 0);
        EXPECT_EQ(slot.sustained, 0);
        EXPECT_EQ(slot.velocity, 0);
        EXPECT_FALSE(slot.on);
        EXPECT_EQ(slot.onTime, 10);
        // The kept start time alone does not make a last note: even with released notes included,
        // a reset note no longer counts.
        EXPECT_EQ(state.GetLastNote(true), -1);
        // Lifts the pedal, which the reset is not relied on to do, so the next round starts with
        // it up.
        state.ProcessMessage(40, controller, 64, 0);
    }
}

TEST_F(MidiStateTest, UnknownTypesOnlyAnnounceAChange)
{
    state.ProcessMessage(0, 257, 60, 100);
    state.ProcessMessage(0, 0, 0, 0);
    EXPECT_EQ(log, (Log{"change", "change"}));
}

TEST_F(MidiStateTest, LastNoteIsTheLatestStartHigherOnTies)
{
    state.ProcessMessage(10, noteOn, 64, 100);
    state.ProcessMessage(20, noteOn, 60, 100);
    state.ProcessMessage(20, noteOn, 67, 100);
    // Notes 60 and 67 both start at 20, and the higher number wins. The argument says whether
    // released notes count too, which is why 67 comes back below with true.
    EXPECT_EQ(state.GetLastNote(false), 67);

    state.ProcessMessage(30, noteOff, 67, 0);
    EXPECT_EQ(state.GetLastNote(false), 60);
    EXPECT_EQ(state.GetLastNote(true), 67);

    // The time limit is exclusive: before 20 leaves just the note 64 started at 10, and before 10
    // leaves none.
    EXPECT_EQ(state.GetLastNoteBefore(20, false), 64);
    EXPECT_EQ(state.GetLastNoteBefore(21, true), 67);
    EXPECT_EQ(state.GetLastNoteBefore(10, true), -1);
}

TEST_F(UntrackedMidiStateTest, ForwardsEventsButKeepsNothing)
{
    state.ProcessMessage(0, noteOn, 60, 100);
    state.ProcessMessage(0, controller, 11, 3);
    state.ProcessMessage(0, pitchBend, 0, 0);
    EXPECT_EQ(log, (Log{"on 60 100", "change", "cc 11 3", "change", "change"}));
    EXPECT_FALSE(state.IsAnyNoteHeld());
    // 127 is the starting value, not the 3 that was sent; likewise the bend would be -8192 if it
    // had been stored.
    EXPECT_EQ(state.GetController(11), 127);
    EXPECT_EQ(state.GetPitchBend(), 0);
    EXPECT_FALSE(state.GetNote(60).on);
}
