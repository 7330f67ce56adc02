#pragma once

#include <cstdint>

namespace qel
{

/** A raw MIDI channel message with a time, as MIDI files, sequences and scripts store it.

    The time is in ticks inside a MIDI file or sequence and in samples (or script time) elsewhere;
    the event itself does not say which. The status byte carries the channel in its low four bits.
    The two data bytes are always 0..127: construction masks them to seven bits.

    Thread safety: a plain value; any thread.
*/
class MidiEvent
{
public:
    MidiEvent() noexcept = default;

    /** Status stored as given; data bytes masked to seven bits. */
    MidiEvent(std::int64_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept
        : time(time),
          status(status),
          data1(static_cast<std::uint8_t>(data1 & 0x7F)),
          data2(static_cast<std::uint8_t>(data2 & 0x7F))
    {
    }

    /** Status = the kind of status (its high nibble) with channel (0..15) in the low nibble. */
    MidiEvent(std::int64_t time, int channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept
        : MidiEvent(time, static_cast<std::uint8_t>((status & 0xF0) | (channel & 0x0F)), data1, data2)
    {
    }

    [[nodiscard]] std::int64_t GetTime() const noexcept { return time; }
    void SetTime(std::int64_t newTime) noexcept { time = newTime; }

    [[nodiscard]] std::uint8_t GetStatus() const noexcept { return status; }
    /** The low four bits of the status: the channel from 0. */
    [[nodiscard]] int GetChannel() const noexcept { return status & 0x0F; }
    [[nodiscard]] std::uint8_t GetData1() const noexcept { return data1; }
    [[nodiscard]] std::uint8_t GetData2() const noexcept { return data2; }

    /** A note-on with a velocity above 0. */
    [[nodiscard]] bool IsNoteOn() const noexcept { return (status & 0xF0) == 0x90 && data2 != 0; }
    /** A note-off, or a note-on with velocity 0. */
    [[nodiscard]] bool IsNoteOff() const noexcept
    {
        return (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && data2 == 0);
    }

    [[nodiscard]] bool operator==(const MidiEvent&) const noexcept = default;

private:
    std::int64_t time = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

} // namespace qel
