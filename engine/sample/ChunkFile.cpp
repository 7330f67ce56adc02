/*
 * Recognises a sample container from its first bytes and lists its chunks without reading their
 * payloads. The constructor identifies the file, chooses the byte range that holds chunks and
 * passes it to Walk, which steps from header to header and appends to the chunk list. The
 * container must be set before Walk runs, since header size, byte order and padding depend on it.
 */
#include "engine/sample/ChunkFile.h"

#include "engine/sample/ByteOrder.h"
#include "engine/sample/SampleException.h"

#include <algorithm>
#include <limits>

namespace qel
{

namespace
{
bool IsPrintableId(const std::uint8_t* id) noexcept
{
    return std::all_of(id, id + 4, [](std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; });
}
} // namespace

std::optional<ChunkFile::Container> ChunkFile::Identify(const std::uint8_t* header, std::size_t size) noexcept
{
    using byteorder::IdIs;
    if (size >= 12 && IdIs(header, "RIFF") && IdIs(header + 8, "WAVE"))
        return Container::Riff;
    if (size >= 12 && IdIs(header, "RIFX") && IdIs(header + 8, "WAVE"))
        return Container::Rifx;
    if (size >= 12 && IdIs(header, "FORM") && IdIs(header + 8, "AIFF"))
        return Container::Aiff;
    if (size >= 12 && IdIs(header, "FORM") && IdIs(header + 8, "AIFC"))
        return Container::Aifc;
    if (size >= 8 && IdIs(header, "caff"))
        return Container::Caf;
    return std::nullopt;
}

ChunkFile::ChunkFile(SampleFileStream& file, const String& fileName)
{
    std::uint8_t header[12] = {};
    const std::size_t got = file.ReadAtMost(0, header, sizeof(header));
    const auto identified = Identify(header, got);
    if (! identified)
        throw SampleException::ForFile(fileName, "it is not a WAV, AIFF or CAF file");
    container = *identified;

    const std::int64_t streamEnd = file.GetLength().value_or(std::numeric_limits<std::int64_t>::max());
    if (container == Container::Caf)
    {
        if (byteorder::U16(header + 4, true) != 1)
            throw SampleException::ForFile(fileName, "unknown CAF version");
        Walk(file, 8, streamEnd, fileName);
        return;
    }

    // The container size bounds the walk for embedded files; writers that never patched it (0)
    // or that overstate it leave the stream's end as the bound.
    const std::uint64_t formSize = byteorder::U32(header + 4, IsBigEndian());
    std::int64_t end = streamEnd;
    // The form size counts from byte 8, so a size of 36 ends the walk at 44. Below 4 it could not
    // even cover the form type.
    if (formSize >= 4 && static_cast<std::int64_t>(formSize) <= streamEnd - 8)
        end = 8 + static_cast<std::int64_t>(formSize);
    Walk(file, 12, end, fileName);
}

void ChunkFile::Walk(SampleFileStream& file, std::int64_t first, std::int64_t end, const String& fileName)
{
    const bool caf = container == Container::Caf;
    const std::int64_t headerSize = caf ? 12 : 8;
    const bool bigEndian = IsBigEndian();

    std::int64_t position = first;
    while (position <= end - headerSize)
    {
        std::uint8_t header[12] = {};
        // With a stream of unknown length, end may be the largest 64-bit value, and then a failed
        // read is what stops the loop.
        if (! file.ReadExactly(position, header, static_cast<std::size_t>(headerSize)))
            break;
        if (! IsPrintableId(header))
            break;
        if (chunks.size() == maxChunks)
            throw SampleException::ForFile(fileName, "too many chunks");

        Chunk chunk;
        std::copy_n(header, 4, reinterpret_cast<std::uint8_t*>(chunk.id.data()));
        chunk.position = position + headerSize;
        const std::int64_t room = end - chunk.position;

        if (caf)
        {
            const std::uint64_t size = byteorder::U64(header + 4, true);
            // A data chunk of unknown size takes the room that is left. If the stream length is
            // unknown too, the declared size stays at its maximum, which exceeds room, so the
            // chunk counts as truncated and ends the walk.
            if (size == std::numeric_limits<std::uint64_t>::max() && chunk.GetId() == "data")
                chunk.declaredSize = file.GetLength() ? static_cast<std::uint64_t>(room) : size;
            else if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw SampleException::ForFile(fileName, String("chunk '") + String(std::string(chunk.GetId()))
                                                             + "' has an impossible size");
            else
                chunk.declaredSize = size;
        }
        else
            chunk.declaredSize = byteorder::U32(header + 4, bigEndian);

        chunk.availableSize = std::min<std::uint64_t>(chunk.declaredSize, static_cast<std::uint64_t>(room));
        // The pad byte moves only the next position: 5 declared bytes advance by 6 in RIFF and by
        // 5 in CAF. A last chunk without its pad byte puts the position one past end, which simply
        // fails the loop condition.
        const std::uint64_t padded = chunk.declaredSize + (! caf && (chunk.declaredSize & 1) != 0 ? 1 : 0);
        chunk.nextPosition = chunk.IsTruncated() ? end : chunk.position + static_cast<std::int64_t>(padded);
        chunks.push_back(chunk);

        if (chunk.IsTruncated())
            break;
        position = chunk.nextPosition;
    }
}

} // namespace qel
