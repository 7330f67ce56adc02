#include "plugin/standalone/StandaloneMidi.h"

#include <algorithm>

namespace qel
{

std::optional<int> ReadSongPosition(const std::uint8_t* data, int size) noexcept
{
    if (data == nullptr || size != 3 || data[0] != 0xF2)
        return std::nullopt;

    if ((data[1] & 0x80) != 0 || (data[2] & 0x80) != 0)
        return std::nullopt;

    return data[1] + 128 * data[2];
}

namespace
{

int ChannelOf(const RenderEvent& event) noexcept
{
    return std::clamp(event.channel + 1, 1, 16);
}

std::uint8_t Velocity(std::int32_t value, int lowest) noexcept
{
    return static_cast<std::uint8_t>(std::clamp(value, lowest, 127));
}

} // namespace

std::optional<juce::MidiMessage> ToMidiMessage(const RenderEvent& event) noexcept
{
    switch (static_cast<std::int32_t>(event.type))
    {
        case 176:
            return juce::MidiMessage::controllerEvent(ChannelOf(event), event.data1 & 0x7F, event.data2 & 0x7F);

        case 224:
        {
            const int value = (event.data1 | (event.data2 << 7)) & 0x3FFF;
            return juce::MidiMessage::pitchWheel(ChannelOf(event), value);
        }

        case 144:
            if (event.data2 != 0)
                return juce::MidiMessage::noteOn(ChannelOf(event), event.data1 & 0x7F, Velocity(event.data2, 1));
            [[fallthrough]];
        case 128:
            return juce::MidiMessage::noteOff(ChannelOf(event), event.data1 & 0x7F, Velocity(event.data2, 0));

        case 248:
            return juce::MidiMessage::midiClock();
        case 260:
            return juce::MidiMessage::midiStart();
        case 261:
            return juce::MidiMessage::midiStop();

        case 264:
        {
            const double position = LocateCommand::Read(event).beatPosition;
            if (! (position >= 0.0))
                return std::nullopt;

            const int value = static_cast<int>(std::min(position * 4.0, 16383.0));
            return juce::MidiMessage(0xF2, value & 0x7F, value >> 7);
        }

        default:
            return std::nullopt;
    }
}

} // namespace qel
