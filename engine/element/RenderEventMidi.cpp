/*
 * Turns raw MIDI channel messages into render events and sorts render events into classes by their
 * type, velocity and payload kind. The functions keep no state, so each answer depends on the
 * arguments alone. The note-on and note-off tests both look at the velocity, so a note-on of
 * velocity 0 built elsewhere still counts as a note-off.
 */
#include "engine/element/RenderEventMidi.h"

namespace qel
{

RenderEvent MakeEventFromMidi(std::int64_t time, int status, int port, int channel, int data1, int data2) noexcept
{
    RenderEvent event;

    switch (status)
    {
        case 0x80:
        case 0x90:
        case 0xA0:
        case 0xB0:
        case 0xC0:
        case 0xD0:
        case 0xE0: break;
        default: return event; // unknown kinds and statuses with channel bits
    }

    // The status kinds are the same numbers as the EventType codes (0x90 is 144, NoteOn), so a
    // status that passed the switch casts straight across.
    event.type = static_cast<EventType>(status);
    event.time = static_cast<std::uint64_t>(time);
    event.input = port;
    event.channel = channel;
    event.layer = -1;
    event.data1 = data1;

    switch (status)
    {
        case 0x90:
            // Status 0x90 with data2 0 leaves as type 128 with data2 0 and vol 1; a negative data2
            // takes the same way.
            if (data2 < 1)
                event.type = EventType::NoteOff;
            [[fallthrough]];
        case 0x80:
            event.data2 = data2;
            event.vol = 1.0f;
            break;
        case 0xC0:
        case 0xD0: break;
        default: event.data2 = data2; break;
    }

    return event;
}

bool IsChannelEvent(const RenderEvent& event) noexcept
{
    switch (event.type)
    {
        case EventType::NoteOff:
        case EventType::NoteOn:
        case EventType::PolyPressure:
        case EventType::Controller:
        case EventType::ProgramChange:
        case EventType::ChannelPressure:
        case EventType::PitchBend:
        case EventType::VoiceGain:
        case EventType::FloatParameterChange:
        case EventType::IntParameterChange:
        case EventType::BoolParameterChange: return true;
        default: return false;
    }
}

bool IsNoteEvent(const RenderEvent& event) noexcept
{
    return event.type == EventType::NoteOff || event.type == EventType::NoteOn;
}

bool IsNoteOnEvent(const RenderEvent& event) noexcept
{
    return event.type == EventType::NoteOn && event.data2 != 0;
}

bool IsNoteOffEvent(const RenderEvent& event) noexcept
{
    return event.type == EventType::NoteOff || (event.type == EventType::NoteOn && event.data2 == 0);
}

// Looks at type and kind, not at the velocity. MakeEventFromMidi leaves the kind Plain, so its
// events do not pass.
bool IsPartWayNoteOn(const RenderEvent& event) noexcept
{
    return event.type == EventType::NoteOn && event.payloadKind == NotePayloadKind::PartWay;
}

bool IsNoteOnWithStepReference(const RenderEvent& event) noexcept
{
    return event.type == EventType::NoteOn && event.payloadKind == NotePayloadKind::StepReference;
}

} // namespace qel
