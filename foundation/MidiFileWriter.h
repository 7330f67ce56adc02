#pragma once

#include "foundation/MidiEvent.h"

#include <cstdint>
#include <span>
#include <vector>

namespace qel
{

class MidiSequence;
class OutputStream;

/** Writes Standard MIDI Files: always format 1, every number big-endian, no running status.

    The sequencers export a recording with a conductor track (time signature and tempo) at division
    480, converting their sample times to ticks; a saved MidiSequence has no conductor track and
    its times already are ticks.

    Only channel messages (statuses 0x80..0xEF) are written; other events are left out, as their
    bytes would not form a valid file. Delta times above 0x0FFFFFFF are written as 0x0FFFFFFF.

    The writer sets the output stream's byte-swap flag when it writes the header and leaves it set.
    Each track is assembled in memory and written with its length, so the stream need not seek.

    Thread safety: one thread at a time; does I/O and allocates (not for the audio thread).
*/
class MidiFileWriter
{
public:
    /** For the sequencers' export: division 480, conductor track with the time signature and
        tempo (beats per minute), event times in samples at sampleRate converted to ticks. The
        stream is not owned and must outlive the writer. */
    MidiFileWriter(OutputStream& stream, int numerator, int denominator, float sampleRate, float tempo);

    /** Division 480, 4/4, 120 beats per minute, no conductor track, event times taken as ticks. */
    explicit MidiFileWriter(OutputStream& stream);

    void SetDivision(std::int32_t ticksPerQuarter) noexcept { division = ticksPerQuarter; }
    [[nodiscard]] std::int32_t GetDivision() const noexcept { return division; }

    /** The header for one event track, then the track. False when a write failed. */
    bool Write(std::span<const MidiEvent> events);

    /** The header for the sequence's tracks, then each track in order. False when a write failed. */
    bool WriteSequence(const MidiSequence& sequence);

    /** "MThd", the header and, with a conductor track, that track. The chunk count is trackCount,
        plus one for the conductor track. False when a write failed or there are more chunks than
        the header can count (65,535). */
    bool WriteHeader(int trackCount);

    /** One "MTrk" chunk with the events and the end-of-track event. */
    bool WriteTrack(std::span<const MidiEvent> events);

    /** Appends value as a variable-length number (seven bits per byte, most significant first);
        values above 0x0FFFFFFF are written as 0x0FFFFFFF, so at most four bytes. */
    static void WriteVariableLength(std::vector<std::uint8_t>& bytes, std::uint32_t value);

private:
    // The event's time in ticks, as an unsigned 32-bit number.
    [[nodiscard]] std::uint32_t TicksOf(const MidiEvent& event) const noexcept;
    bool WriteChunk(const char* tag, const std::vector<std::uint8_t>& body);

    OutputStream& stream;
    std::int32_t division = 480;
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    float sampleRate = 1.0f;
    float tempo = 120.0f;
    bool conductor = false;
    bool convert = false;
};

} // namespace qel
