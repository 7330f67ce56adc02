/*
 * Packs XML text into a 12-byte header plus one zlib stream and unpacks such a blob again. The
 * writer reserves worst-case room and trims it afterwards; the reader checks magic, version and
 * length in that order, then hands the remaining bytes to Inflate, whose status becomes the
 * result.
 */
#include "plugin/framework/PluginStateChunk.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace qel
{

namespace
{

void WriteInt32(char* bytes, std::int32_t value) noexcept
{
    const auto bits = static_cast<std::uint32_t>(value);
    // Shifting makes the byte order independent of the machine: 300 (0x12C) is stored as 2C 01 00
    // 00.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

std::int32_t ReadInt32(const char* bytes) noexcept
{
    std::uint32_t bits = 0;
    // Starts at the highest byte. The unsigned char cast keeps bytes from 0x80 up from
    // sign-extending over the bits already gathered.
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(bytes[i]);
    return static_cast<std::int32_t>(bits);
}

/** Owns an inflate stream for the length of one read. */
class Inflater
{
public:
    Inflater() noexcept { ok = inflateInit(&stream) == Z_OK; }
    // Runs on every return path of Inflate, and only after a successful inflateInit.
    ~Inflater() { if (ok) inflateEnd(&stream); }
    // A copy would end the same zlib state twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    [[nodiscard]] bool IsOk() const noexcept { return ok; }
    z_stream& Get() noexcept { return stream; }

private:
    z_stream stream {};
    bool ok = false;
};

/** Decompresses exactly one zlib stream that must fill exactly length bytes and use all input. */
StateChunkStatus Inflate(std::span<const char> input, std::size_t length, std::string& out)
{
    // avail_in is a uInt, so a larger size would be cut off by the cast below.
    if (input.size() > std::numeric_limits<uInt>::max())
        return StateChunkStatus::BadLength;

    Inflater inflater;
    if (! inflater.IsOk())
        return StateChunkStatus::CorruptData;

    z_stream& stream = inflater.Get();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());

    // The output grows with what the stream really produces, so a lying length costs nothing.
    constexpr std::size_t step = 64 * 1024;
    std::size_t produced = 0;
    for (;;)
    {
        char probe = 0;
        if (produced == length)
        {
            // All declared bytes are there: the stream must end now without another byte.
            stream.next_out = reinterpret_cast<Bytef*>(&probe);
            stream.avail_out = 1;
        }
        else
        {
            // For a length of 100000 the first round offers 65536 bytes, the second the remaining
            // 34464, and the third only the probe byte. A length of 0 goes straight to the probe.
            // Resizing can move the buffer, so next_out is set again each round.
            out.resize(std::min(length, produced + step));
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
            stream.avail_out = static_cast<uInt>(out.size() - produced);
        }

        const uInt roomBefore = stream.avail_out;
        const int result = inflate(&stream, Z_NO_FLUSH);
        const uInt written = roomBefore - stream.avail_out;

        // A byte landed in the probe, so the stream holds more than the header declared.
        if (produced == length && written > 0)
            return StateChunkStatus::BadLength;
        produced += produced == length ? 0 : written;

        if (result == Z_STREAM_END)
        {
            if (produced != length)
                return StateChunkStatus::BadLength;
            // zlib reports the stream end only after the Adler-32 check has passed; input still
            // left here is extra data behind the stream.
            return stream.avail_in == 0 ? StateChunkStatus::Compressed : StateChunkStatus::CorruptData;
        }
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_MEM_ERROR || result == Z_STREAM_ERROR)
            return StateChunkStatus::CorruptData;

        // Z_OK or Z_BUF_ERROR: no input left means the stream was cut short; otherwise the output
        // was full and the loop gives it room (or probes for a byte too many).
        if (stream.avail_in == 0 && stream.avail_out > 0)
            return StateChunkStatus::Truncated;
        if (result == Z_BUF_ERROR && stream.avail_in == 0)
            return StateChunkStatus::Truncated;
    }
}

} // namespace

std::vector<char> WriteStateChunk(std::string_view xmlText)
{
    if (xmlText.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("state text too long for a chunk");

    const auto length = static_cast<std::int32_t>(xmlText.size());
    // An upper bound for the compressed size. compress2 takes it as the available room and
    // overwrites it with the real size, which the final resize uses.
    uLongf compressedSize = compressBound(static_cast<uLong>(xmlText.size()));

    std::vector<char> chunk(stateChunkHeaderSize + compressedSize);
    std::memcpy(chunk.data(), stateChunkMagic, sizeof(stateChunkMagic));
    WriteInt32(chunk.data() + 4, stateChunkVersion);
    WriteInt32(chunk.data() + 8, length);

    const int result = compress2(reinterpret_cast<Bytef*>(chunk.data() + stateChunkHeaderSize), &compressedSize,
                                 reinterpret_cast<const Bytef*>(xmlText.data()), static_cast<uLong>(xmlText.size()),
                                 Z_DEFAULT_COMPRESSION);
    if (result != Z_OK)
        throw std::runtime_error("state chunk compression failed");

    chunk.resize(stateChunkHeaderSize + compressedSize);
    return chunk;
}

StateChunkStatus ReadStateChunk(std::span<const char> blob, std::string& text)
{
    text.clear();

    // The size test comes first so that memcmp stays inside a short blob. An empty blob therefore
    // counts as plain text and gives an empty text.
    if (blob.size() < sizeof(stateChunkMagic) || std::memcmp(blob.data(), stateChunkMagic, sizeof(stateChunkMagic)) != 0)
    {
        text.assign(blob.data(), blob.size());
        return StateChunkStatus::PlainText;
    }

    if (blob.size() < stateChunkHeaderSize)
        return StateChunkStatus::Truncated;

    if (ReadInt32(blob.data() + 4) != stateChunkVersion)
        return StateChunkStatus::UnknownVersion;

    const std::int32_t length = ReadInt32(blob.data() + 8);
    // Must precede the cast to size_t, which would turn -1 into a huge length.
    if (length < 0 || length > maxStateChunkTextLength)
        return StateChunkStatus::BadLength;

    const StateChunkStatus status =
        Inflate(blob.subspan(stateChunkHeaderSize), static_cast<std::size_t>(length), text);
    // Inflate may have left partial output in text when it failed.
    if (status != StateChunkStatus::Compressed)
        text.clear();
    return status;
}

} // namespace qel
