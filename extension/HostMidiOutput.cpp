/*
 * Walks the event list once, picks a message by event type and adds it at the offset taken from
 * the event's time. Channels and data bytes are clamped on the way, so out-of-range values are
 * sent at the nearest limit rather than dropped. The list is emptied at the end, ready for
 * refilling.
 */
#include "HostMidiOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qel
{

namespace
{

constexpr int clockType = 248; // timing clock, as the engine numbers it

// Clamps before adding 1: channel -1 gives 1 and channel 20 gives 16.
int ToChannel(std::int32_t channel) noexcept
{
    return std::clamp(channel, 0, 15) + 1;
}

juce::uint8 ToByte(std::int32_t value) noexcept
{
    return static_cast<juce::uint8>(std::clamp(value, 0, 127));
}

} // namespace

void HostMidiOutput::Append(std::vector<RenderEvent>& events, juce::MidiBuffer& out)
{
    for (const auto& event : events)
    {
        // Keeps the low 31 bits of the time, so the offset is never negative as an int.
        const int offset = static_cast<int>(static_cast<std::uint32_t>(event.time & 0xFFFFFFFFu) & 0x7FFFFFFFu);
        switch (static_cast<int>(event.type))
        {
        case static_cast<int>(EventType::Controller):
            out.addEvent(juce::MidiMessage::controllerEvent(ToChannel(event.channel), ToByte(event.data1), ToByte(event.data2)),
                         offset);
            break;
        case static_cast<int>(EventType::PitchBend):
        {
            // data1 holds the low seven bits and data2 the high seven: 0 and 64 give 8192, the
            // wheel's centre.
            const int value = std::clamp((event.data1 & 0x7F) | ((event.data2 & 0x7F) << 7), 0, 16383);
            // Tested before ToChannel, which would turn -1 into channel 1 alone.
            if (event.channel == -1)
                for (int channel = 1; channel <= 16; ++channel)
                    out.addEvent(juce::MidiMessage::pitchWheel(channel, value), offset);
            else
                out.addEvent(juce::MidiMessage::pitchWheel(ToChannel(event.channel), value), offset);
            break;
        }
        case static_cast<int>(EventType::NoteOn):
            if (event.data2 != 0)
            {
                out.addEvent(juce::MidiMessage::noteOn(ToChannel(event.channel), ToByte(event.data1), ToByte(event.data2)),
                             offset);
                break;
            }
            // A note-on with velocity 0 means note-off in MIDI, so it is sent as one.
            [[fallthrough]];
        case static_cast<int>(EventType::NoteOff):
            out.addEvent(juce::MidiMessage::noteOff(ToChannel(event.channel), ToByte(event.data1), ToByte(event.data2)),
                         offset);
            break;
        case clockType:
            out.addEvent(juce::MidiMessage::midiClock(), offset);
            break;
        case static_cast<int>(EventType::TransportStart):
            out.addEvent(juce::MidiMessage::midiStart(), offset);
            break;
        case static_cast<int>(EventType::TransportStop):
            out.addEvent(juce::MidiMessage::midiStop(), offset);
            break;
        case static_cast<int>(EventType::Locate):
        {
            // The event's position times 16; a value the message's 14 bits cannot carry is skipped,
            // not the rest of the list.
            const double scaled = LocateCommand::Read(event).beatPosition * 16.0;
            // The negated comparison also catches NaN. Both tests precede the cast, since
            // converting an out-of-range double to int is undefined.
            if (! (scaled >= 0.0) || scaled >= 16384.0)
                break;
            // Truncates: beat 1.3 scales to 20.8 and is sent as 20.
            const int value = static_cast<int>(scaled);
            out.addEvent(juce::MidiMessage::songPositionPointer(value), offset);
            break;
        }
        default:
            break;
        }
    }
    // Keeps the vector's capacity, and stops a later call from sending these events again.
    events.clear();
}

} // namespace qel
