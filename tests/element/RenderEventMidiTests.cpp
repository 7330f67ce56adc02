/*
 * Checks the step from raw MIDI values to render events and the predicates that sort events
 * afterwards. Conversion results are compared as whole records, so a field that should have been
 * dropped or left at its default counts as much as one that was set. The predicates run over a
 * table that pairs a type, a second data value and a payload kind with the six expected answers.
 */
#include "engine/element/RenderEventMidi.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

// The record MakeEventFromMidi should give: the common fields, then what each kind keeps.
qel::RenderEvent Expected(qel::EventType type, std::uint64_t time, int port, int channel, int data1, int data2,
                          float vol)
{
    // Starts from a default record, so fields not assigned here must also be left at their
    // defaults by the conversion.
    qel::RenderEvent event;
    event.type = type;
    event.time = time;
    event.input = port;
    event.channel = channel;
    // Converted events carry -1 here whatever their kind, which differs from the all-zero default
    // record.
    event.layer = -1;
    event.data1 = data1;
    event.data2 = data2;
    event.vol = vol;
    return event;
}

TEST(RenderEventMidi, MakeEventFromMidiKeepsWhatEachKindUses)
{
    using T = qel::EventType;
    struct Case
    {
        int status, data1, data2;
        qel::RenderEvent expected;
    };
    // Time 480, port 1 and channel 2 are the same for each row. Note events get a vol of 1.0 and
    // the other kinds 0.0. A 0x90 status becomes a note-on just when its velocity is above zero.
    const Case cases[] = {
        { 0x90, 60, 100, Expected(T::NoteOn, 480, 1, 2, 60, 100, 1.0f) },
        { 0x90, 60, 0, Expected(T::NoteOff, 480, 1, 2, 60, 0, 1.0f) },   // velocity 0: note-off
        { 0x90, 60, -5, Expected(T::NoteOff, 480, 1, 2, 60, -5, 1.0f) }, // keeps its velocity
        { 0x80, 61, 64, Expected(T::NoteOff, 480, 1, 2, 61, 64, 1.0f) },
        { 0xA0, 62, 33, Expected(T::PolyPressure, 480, 1, 2, 62, 33, 0.0f) },
        { 0xB0, 64, 127, Expected(T::Controller, 480, 1, 2, 64, 127, 0.0f) },
        { 0xE0, 0, 64, Expected(T::PitchBend, 480, 1, 2, 0, 64, 0.0f) },
        { 0xC0, 5, 99, Expected(T::ProgramChange, 480, 1, 2, 5, 0, 0.0f) },   // data2 dropped
        { 0xD0, 70, 99, Expected(T::ChannelPressure, 480, 1, 2, 70, 0, 0.0f) }, // data2 dropped
    };

    for (const Case& c : cases)
        EXPECT_EQ(qel::MakeEventFromMidi(480, c.status, 1, 2, c.data1, c.data2), c.expected)
            << "status " << c.status << " data " << c.data1 << ", " << c.data2;
}

// The channel is a separate argument, so a status must be the bare kind: 0x91 is refused although
// 0x90 is accepted. The value is not cut to eight bits either: -0x70 has the low byte 0x90 and
// still gives a default record.
TEST(RenderEventMidi, MakeEventFromMidiRejectsOtherStatuses)
{
    // Channel bits, system messages (sysex never becomes an event), data bytes and nonsense.
    for (const int status : { 0x91, 0x8F, 0xB5, 0xF0, 0xF8, 0xFF, 0x00, 0x10, 0x7F, 0x100, -0x70 })
        EXPECT_EQ(qel::MakeEventFromMidi(480, status, 1, 2, 60, 100), qel::RenderEvent {}) << "status " << status;
}

TEST(RenderEventMidi, PredicatesClassifyEvents)
{
    using T = qel::EventType;
    using K = qel::NotePayloadKind;
    struct Case
    {
        T type;
        int data2;
        K kind;
        bool channel, note, noteOn, noteOff, partWay, stepReference;
    };
    // A note-on with data2 of 0 classifies as a note-off, matching the conversion above. The
    // payload kind counts for note-ons alone: a note-off marked PartWay is not a part-way note-on.
    // Slice notes answer to neither special predicate. The last two rows cast plain numbers to the
    // type, and even with a data2 of 100 they must match nothing.
    const Case cases[] = {
        { T::NoteOn, 100, K::Plain, true, true, true, false, false, false },
        { T::NoteOn, 0, K::Plain, true, true, false, true, false, false },
        { T::NoteOff, 64, K::Plain, true, true, false, true, false, false },
        { T::NoteOff, 0, K::PartWay, true, true, false, true, false, false },
        { T::NoteOn, 90, K::PartWay, true, true, true, false, true, false },
        { T::NoteOn, 90, K::StepReference, true, true, true, false, false, true },
        { T::NoteOn, 90, K::Slice, true, true, true, false, false, false },
        { T::PolyPressure, 5, K::Plain, true, false, false, false, false, false },
        { T::Controller, 0, K::Plain, true, false, false, false, false, false },
        { T::ProgramChange, 0, K::Plain, true, false, false, false, false, false },
        { T::ChannelPressure, 0, K::Plain, true, false, false, false, false, false },
        { T::PitchBend, 64, K::Plain, true, false, false, false, false, false },
        { T::VoiceGain, 0, K::Plain, true, false, false, false, false, false },
        { T::FloatParameterChange, 0, K::Plain, true, false, false, false, false, false },
        { T::IntParameterChange, 0, K::Plain, true, false, false, false, false, false },
        { T::BoolParameterChange, 0, K::Plain, true, false, false, false, false, false },
        { T::None, 0, K::Plain, false, false, false, false, false, false },
        { T::SetElementActive, 0, K::Plain, false, false, false, false, false, false },
        { T::TransportStop, 0, K::Plain, false, false, false, false, false, false },
        { T::ScriptModulation, 0, K::Plain, false, false, false, false, false, false },
        { static_cast<T>(145), 100, K::Plain, false, false, false, false, false, false },
        { static_cast<T>(999), 100, K::Plain, false, false, false, false, false, false },
    };

    for (const Case& c : cases)
    {
        // Built anew for each row, so nothing carries over from the row before and the fields not
        // set here keep their defaults.
        qel::RenderEvent event;
        event.type = c.type;
        event.data2 = c.data2;
        event.payloadKind = c.kind;
        // Names the row in the message of any check that fails before the end of this pass; the
        // six checks below would otherwise look alike for each row.
        SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(c.type) << " data2 " << c.data2 << " kind "
                                        << static_cast<int>(c.kind));

        EXPECT_EQ(qel::IsChannelEvent(event), c.channel);
        EXPECT_EQ(qel::IsNoteEvent(event), c.note);
        EXPECT_EQ(qel::IsNoteOnEvent(event), c.noteOn);
        EXPECT_EQ(qel::IsNoteOffEvent(event), c.noteOff);
        EXPECT_EQ(qel::IsPartWayNoteOn(event), c.partWay);
        EXPECT_EQ(qel::IsNoteOnWithStepReference(event), c.stepReference);
    }
}

} // namespace
