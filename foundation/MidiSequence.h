#pragma once

#include "foundation/MidiEvent.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel
{

class InputStream;
class OutputStream;

/** The content of a Standard MIDI File: format, division and tracks of channel messages, as the
    script API loads, edits and saves it.

    Reading keeps channel messages only: meta events (names, texts, tempo, time signature, key
    signature, SMPTE offset, sequencer-specific data), system-exclusive events and the system
    common and real-time messages some tools leave in tracks (0xF1 to 0xFE, with their standard
    data bytes) are read past and dropped; each ends the running status. Event times stay in the
    file's ticks; there is no tempo map. Formats 0 and 1 are read (and anything else whose chunks
    are track chunks); chunks other than "MTrk" are skipped.

    The readers throw std::runtime_error with the text "bad midi file" for a file that does not
    start with "MThd" and header length 6, a variable-length number longer than four bytes, or a
    fixed-length meta event (sequence number, tempo, SMPTE offset, time and key signature) with a
    wrong length. A file that ends inside a chunk, or a chunk whose length cuts an event, keeps the
    events before the cut.

    Thread safety: one thread at a time; loading and saving do I/O (background command thread).
*/
class MidiSequence
{
public:
    using Track = std::vector<MidiEvent>;

    /** What the header says, as the readers report it. */
    struct FileInfo
    {
        /** Ticks per quarter note: the header's division word as an unsigned 16-bit number. */
        std::int32_t division = 0;
        /** The header's format word. */
        std::int32_t format = 0;
    };

    /** Format 1, division 960, no tracks. */
    MidiSequence() = default;

    /** Replaces the content with the file read from the stream; every track ends up sorted by
        time, equal times in file order. On a malformed file: no tracks, format 0, division 1 and
        false. May allocate. */
    bool Load(InputStream& stream);

    /** Writes the sequence as a format 1 file with its division, no conductor track, one chunk per
        track (empty ones too), event times taken as ticks. False, with nothing written, when there
        are no tracks; false when writing failed. May allocate. */
    bool Save(OutputStream& stream) const;

    /** Reserves room for n events in every track. Throws std::length_error for an n beyond what a
        vector can hold. */
    void ReserveEvents(std::size_t n);

    /** Inserts the event after every event of the track whose time is less than or equal to its
        time, so the track stays sorted and equal times keep their insertion order. The track
        index must be below GetTracks().size(). */
    void InsertEvent(std::size_t track, const MidiEvent& event);

    [[nodiscard]] std::int32_t GetFormat() const noexcept { return format; }
    [[nodiscard]] std::int32_t GetDivision() const noexcept { return division; }
    void SetDivision(std::int32_t ticksPerQuarter) noexcept { division = ticksPerQuarter; }

    [[nodiscard]] std::vector<Track>& GetTracks() noexcept { return tracks; }
    [[nodiscard]] const std::vector<Track>& GetTracks() const noexcept { return tracks; }

    //==============================================================================================
    // Readers. They throw as described above; the input stream's byte-swap flag does not matter.

    /** Reads the header, then every track chunk until the stream ends, appending the events of
        all of them to one list (each chunk's times count from 0; the header's track count is not
        used). */
    static void ReadMidiFile(InputStream& stream, Track& events, FileInfo& info);

    /** Reads the header, resizes tracks to the header's track count, then reads the track chunks
        into the tracks in order until the stream ends or every track has been read. */
    static void ReadMidiFileHeader(InputStream& stream, std::vector<Track>& tracks, FileInfo& info);

    /** Skips chunks until a track chunk and appends its channel messages to events. False when the
        stream ends before another track chunk. */
    static bool ReadTrack(InputStream& stream, Track& events);

private:
    std::int32_t format = 1;
    std::int32_t division = 960;
    std::vector<Track> tracks;
};

} // namespace qel
