#include "foundation/MidiSequence.h"

#include "foundation/InputStream.h"
#include "foundation/MidiFileWriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace qel
{

namespace
{

[[noreturn]] void ThrowBadFile()
{
    throw std::runtime_error("bad midi file");
}

// Reads until count bytes arrived or the stream gives no more; returns the number read.
std::int32_t ReadFully(InputStream& stream, std::uint8_t* bytes, std::int32_t count)
{
    std::int32_t total = 0;
    while (total < count)
    {
        const std::int32_t got = stream.Read(bytes + total, count - total);
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

// Moves count bytes on; streams that cannot seek are read through.
void SkipBytes(InputStream& stream, std::uint32_t count)
{
    if (count == 0 || stream.Skip(count))
        return;

    std::array<std::uint8_t, 4096> scratch{};
    while (count > 0)
    {
        const auto piece = static_cast<std::int32_t>(std::min<std::uint32_t>(count, scratch.size()));
        const std::int32_t got = stream.Read(scratch.data(), piece);
        if (got <= 0)
            return;
        count -= static_cast<std::uint32_t>(got);
    }
}

std::uint32_t BigEndian32(const std::uint8_t* bytes) noexcept
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

std::uint16_t BigEndian16(const std::uint8_t* bytes) noexcept
{
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Reads within one chunk: never past the length the chunk header gives. A read that the chunk or
// the stream cannot satisfy returns false, and the event it belongs to is dropped.
class ChunkReader
{
public:
    ChunkReader(InputStream& stream, std::uint32_t length) noexcept : stream(stream), remaining(length) {}

    bool ReadByte(std::uint8_t& byte)
    {
        if (remaining == 0 || stream.Read(&byte, 1) != 1)
        {
            remaining = 0;
            return false;
        }
        --remaining;
        return true;
    }

    // At most four bytes, so at most 0x0FFFFFFF; a longer one makes the file malformed.
    bool ReadVariableLength(std::uint32_t& value)
    {
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            std::uint8_t byte = 0;
            if (! ReadByte(byte))
                return false;
            value = (value << 7) | (byte & 0x7Fu);
            if ((byte & 0x80) == 0)
                return true;
        }
        ThrowBadFile();
    }

    bool Skip(std::uint32_t count)
    {
        if (count > remaining)
        {
            SkipRest();
            return false;
        }
        SkipBytes(stream, count);
        remaining -= count;
        return true;
    }

    void SkipRest()
    {
        SkipBytes(stream, remaining);
        remaining = 0;
    }

private:
    InputStream& stream;
    std::uint32_t remaining;
};

// Number of data bytes of a channel message status.
int DataBytesOf(std::uint8_t status) noexcept
{
    const int kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

// Data bytes after a system common or real-time status (0xF1 to 0xFE, sysex aside). 0xF4 and
// 0xF5 are undefined and taken as the status byte alone.
std::uint32_t DataBytesOfSystemStatus(std::uint8_t status) noexcept
{
    switch (status)
    {
        case 0xF1: // time code quarter frame
        case 0xF3: // song select
            return 1;
        case 0xF2: // song position
            return 2;
        default:
            return 0;
    }
}

// False when a meta event of a fixed-length type has another length.
bool IsValidMetaLength(std::uint8_t type, std::uint32_t length) noexcept
{
    switch (type)
    {
        case 0x00:
            return length == 0 || length == 2; // sequence number; empty means the track index
        case 0x51:
            return length == 3; // tempo
        case 0x54:
            return length == 5; // SMPTE offset
        case 0x58:
            return length == 4; // time signature
        case 0x59:
            return length == 2; // key signature
        default:
            return true;
    }
}

// The events of one track chunk body.
void ReadTrackEvents(ChunkReader& chunk, MidiSequence::Track& events)
{
    std::int64_t time = 0;
    std::uint8_t runningStatus = 0;

    for (;;)
    {
        std::uint32_t delta = 0;
        std::uint8_t status = 0;
        if (! chunk.ReadVariableLength(delta) || ! chunk.ReadByte(status))
            return;
        time += delta;

        if (status == 0xFF)
        {
            std::uint8_t type = 0;
            std::uint32_t length = 0;
            if (! chunk.ReadByte(type) || ! chunk.ReadVariableLength(length))
                return;
            if (! IsValidMetaLength(type, length))
                ThrowBadFile();
            if (type == 0x2F) // end of track
                return;
            if (! chunk.Skip(length))
                return;
            runningStatus = 0;
        }
        else if (status == 0xF0 || status == 0xF7)
        {
            std::uint32_t length = 0;
            if (! chunk.ReadVariableLength(length) || ! chunk.Skip(length))
                return;
            runningStatus = 0;
        }
        else if (status >= 0xF1)
        {
            // System common and real-time messages are no part of a track's channel data, but
            // files from other tools carry them: skipped, and they end the running status.
            if (! chunk.Skip(DataBytesOfSystemStatus(status)))
                return;
            runningStatus = 0;
        }
        else if (status >= 0x80 && status <= 0xEF)
        {
            std::uint8_t data1 = 0;
            std::uint8_t data2 = 0;
            if (! chunk.ReadByte(data1) || (DataBytesOf(status) == 2 && ! chunk.ReadByte(data2)))
                return;
            events.emplace_back(time, status, data1, data2);
            runningStatus = status;
        }
        else
        {
            // A data byte under running status. Without one in force it belongs to nothing and
            // is dropped (with it the rest of its message is lost: its length is unknown).
            const std::uint8_t data1 = status;
            if (runningStatus == 0)
                continue;
            std::uint8_t data2 = 0;
            if (DataBytesOf(runningStatus) == 2 && ! chunk.ReadByte(data2))
                return;
            events.emplace_back(time, runningStatus, data1, data2);
        }
    }
}

void ReadHeader(InputStream& stream, MidiSequence::FileInfo& info, std::uint16_t& trackCount)
{
    std::array<std::uint8_t, 14> header{};
    if (ReadFully(stream, header.data(), static_cast<std::int32_t>(header.size())) !=
        static_cast<std::int32_t>(header.size()))
        ThrowBadFile();
    if (std::memcmp(header.data(), "MThd", 4) != 0 || BigEndian32(header.data() + 4) != 6)
        ThrowBadFile();

    info.format = BigEndian16(header.data() + 8);
    trackCount = BigEndian16(header.data() + 10);
    info.division = BigEndian16(header.data() + 12);
}

} // namespace

//==================================================================================================

bool MidiSequence::ReadTrack(InputStream& stream, Track& events)
{
    for (;;)
    {
        std::array<std::uint8_t, 8> header{};
        // Fewer than eight bytes left: nothing that could be a chunk follows.
        if (ReadFully(stream, header.data(), static_cast<std::int32_t>(header.size())) !=
            static_cast<std::int32_t>(header.size()))
            return false;

        const std::uint32_t length = BigEndian32(header.data() + 4);
        if (std::memcmp(header.data(), "MTrk", 4) != 0)
        {
            // Chunks of other kinds are allowed anywhere in a file and must be skipped.
            SkipBytes(stream, length);
            continue;
        }

        ChunkReader chunk(stream, length);
        ReadTrackEvents(chunk, events);
        chunk.SkipRest();
        return true;
    }
}

void MidiSequence::ReadMidiFile(InputStream& stream, Track& events, FileInfo& info)
{
    std::uint16_t trackCount = 0;
    ReadHeader(stream, info, trackCount);
    while (ReadTrack(stream, events))
    {
    }
}

void MidiSequence::ReadMidiFileHeader(InputStream& stream, std::vector<Track>& tracks, FileInfo& info)
{
    std::uint16_t trackCount = 0;
    ReadHeader(stream, info, trackCount);
    tracks.resize(trackCount);
    for (Track& track : tracks)
        if (! ReadTrack(stream, track))
            break;
}

//==================================================================================================

bool MidiSequence::Load(InputStream& stream)
{
    tracks.clear();
    try
    {
        FileInfo info;
        ReadMidiFileHeader(stream, tracks, info);
        for (Track& track : tracks)
            std::stable_sort(track.begin(), track.end(),
                             [](const MidiEvent& a, const MidiEvent& b) { return a.GetTime() < b.GetTime(); });
        format = info.format;
        division = info.division;
        return true;
    }
    catch (const std::exception&)
    {
        tracks.clear();
        format = 0;
        division = 1;
        return false;
    }
}

bool MidiSequence::Save(OutputStream& stream) const
{
    if (tracks.empty())
        return false;
    try
    {
        MidiFileWriter writer(stream);
        writer.SetDivision(division);
        return writer.WriteSequence(*this);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void MidiSequence::ReserveEvents(std::size_t n)
{
    for (Track& track : tracks)
        track.reserve(n);
}

void MidiSequence::InsertEvent(std::size_t track, const MidiEvent& event)
{
    Track& events = tracks[track];
    const auto position = std::upper_bound(events.begin(), events.end(), event.GetTime(),
                                           [](std::int64_t time, const MidiEvent& e) { return time < e.GetTime(); });
    events.insert(position, event);
}

} // namespace qel
