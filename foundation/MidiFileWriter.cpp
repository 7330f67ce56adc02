#include "foundation/MidiFileWriter.h"

#include "foundation/MidiSequence.h"
#include "foundation/OutputStream.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel
{

namespace
{

constexpr std::uint32_t maxVariableLength = 0x0FFFFFFF;
constexpr std::int32_t maxWritePiece = 1 << 30;

bool WriteBytes(OutputStream& stream, const void* bytes, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (size > 0)
    {
        const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(size, maxWritePiece));
        if (! stream.Write(p, piece))
            return false;
        p += piece;
        size -= static_cast<std::size_t>(piece);
    }
    return true;
}

// The power of two of a time-signature denominator; 0 when it is not a power of two.
std::uint8_t DenominatorPower(int denominator) noexcept
{
    for (std::uint8_t power = 0; power < 31; ++power)
        if (denominator == (1 << power))
            return power;
    return 0;
}

// Microseconds per quarter note, kept within what the three bytes of the tempo event can hold.
std::uint32_t MicrosecondsPerQuarter(float tempo) noexcept
{
    const double microseconds = std::floor(60000000.0 / static_cast<double>(tempo) + 0.5);
    if (std::isnan(microseconds) || microseconds > 0xFFFFFF)
        return 0xFFFFFF;
    if (microseconds < 1.0)
        return 1;
    return static_cast<std::uint32_t>(microseconds);
}

bool IsChannelMessage(std::uint8_t status) noexcept
{
    return status >= 0x80 && status <= 0xEF;
}

} // namespace

MidiFileWriter::MidiFileWriter(OutputStream& stream, int numerator, int denominator, float sampleRate, float tempo)
    : stream(stream),
      numerator(numerator),
      denominator(denominator),
      sampleRate(sampleRate),
      tempo(tempo),
      conductor(true),
      convert(true)
{
}

MidiFileWriter::MidiFileWriter(OutputStream& stream) : stream(stream) {}

bool MidiFileWriter::Write(std::span<const MidiEvent> events)
{
    return WriteHeader(1) && WriteTrack(events);
}

bool MidiFileWriter::WriteSequence(const MidiSequence& sequence)
{
    const auto& tracks = sequence.GetTracks();
    if (tracks.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        ! WriteHeader(static_cast<int>(tracks.size())))
        return false;
    for (const MidiSequence::Track& track : tracks)
        if (! WriteTrack(track))
            return false;
    return true;
}

bool MidiFileWriter::WriteHeader(int trackCount)
{
    const long long chunkCount = static_cast<long long>(trackCount) + (conductor ? 1 : 0);
    if (trackCount < 0 || chunkCount > 0xFFFF)
        return false;

    // The tags and the header length go out as raw bytes; numbers through WriteValue, which gives
    // them big-endian once the swap flag is set.
    static constexpr std::uint8_t headerLength[]{0, 0, 0, 6};
    bool ok = stream.Write("MThd", 4);
    stream.SetByteSwap(true);
    ok = ok && stream.Write(headerLength, 4);
    ok = ok && stream.WriteValue(std::uint16_t{1});
    ok = ok && stream.WriteValue(static_cast<std::uint16_t>(chunkCount));
    ok = ok && stream.WriteValue(static_cast<std::uint16_t>(division));
    if (! ok || ! conductor)
        return ok;

    const auto microseconds = MicrosecondsPerQuarter(tempo);
    const std::vector<std::uint8_t> conductorTrack{
        0x00,
        0xFF,
        0x58,
        0x04,
        static_cast<std::uint8_t>(numerator),
        DenominatorPower(denominator),
        0x18,
        0x08,
        0x00,
        0xFF,
        0x51,
        0x03,
        static_cast<std::uint8_t>(microseconds >> 16),
        static_cast<std::uint8_t>(microseconds >> 8),
        static_cast<std::uint8_t>(microseconds),
        0x00,
        0xFF,
        0x2F,
        0x00,
    };
    return WriteChunk("MTrk", conductorTrack);
}

std::uint32_t MidiFileWriter::TicksOf(const MidiEvent& event) const noexcept
{
    const auto time = static_cast<std::uint32_t>(event.GetTime());
    if (! convert)
        return time;

    const auto rate = static_cast<std::uint32_t>(sampleRate);
    const double ticks = std::round(static_cast<double>(time) * (1.0 / 60.0) * static_cast<double>(tempo) *
                                    static_cast<double>(division) / static_cast<double>(rate));
    // A rate below 1 Hz gives no finite tick; such times go to the start.
    if (! std::isfinite(ticks) || ticks < 0.0)
        return 0;
    if (ticks >= 4294967295.0)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(ticks);
}

bool MidiFileWriter::WriteTrack(std::span<const MidiEvent> events)
{
    std::vector<std::uint8_t> body;
    body.reserve(events.size() * 4 + 4);

    std::uint32_t previous = 0;
    for (const MidiEvent& event : events)
    {
        const std::uint8_t status = event.GetStatus();
        if (! IsChannelMessage(status))
            continue;

        const std::uint32_t ticks = TicksOf(event);
        WriteVariableLength(body, ticks - previous);
        previous = ticks;

        body.push_back(status);
        body.push_back(event.GetData1());
        const int kind = status & 0xF0;
        if (kind != 0xC0 && kind != 0xD0)
            body.push_back(event.GetData2());
    }

    for (const std::uint8_t byte : {0x00, 0xFF, 0x2F, 0x00})
        body.push_back(byte);
    return WriteChunk("MTrk", body);
}

bool MidiFileWriter::WriteChunk(const char* tag, const std::vector<std::uint8_t>& body)
{
    if (body.size() > std::numeric_limits<std::uint32_t>::max())
        return false;
    return stream.Write(tag, 4) && stream.WriteValue(static_cast<std::uint32_t>(body.size())) &&
           WriteBytes(stream, body.data(), body.size());
}

void MidiFileWriter::WriteVariableLength(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    value = std::min(value, maxVariableLength);
    std::uint8_t groups[4]{};
    int count = 0;
    do
    {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);

    while (count > 1)
        bytes.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    bytes.push_back(groups[0]);
}

} // namespace qel
