/*
 * Moves the header and index-node records between streams and their fixed 512-byte places, and
 * derives the container's layout from the header. Fields are copied one by one in disk order, so
 * the order of the calls is the format itself and must match between each Read and Write.
 * Geometry::From then checks the header's numbers against the container's length before offsets
 * are built on them.
 */
#include "vfs/QelFS1Format.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qel::fs1
{
namespace
{

// Copies the bytes as they lie in memory, so the little-endian layout relies on a little-endian
// machine. Reading into a local first leaves value untouched when the stream ends early.
template <typename T>
bool Fs1ReadRaw(InputStream& stream, T& value)
{
    T read {};
    if (stream.Read(&read, static_cast<std::int32_t>(sizeof(T))) != static_cast<std::int32_t>(sizeof(T)))
        return false;
    value = read;
    return true;
}

template <typename T>
bool Fs1WriteRaw(OutputStream& stream, const T& value)
{
    return stream.Write(&value, static_cast<std::int32_t>(sizeof(T)));
}

// Fills up with zeros from what has been written since start. An index-node record has 160 bytes
// of fields, so 352 zeros follow; a record already long enough gets none.
bool Fs1PadTo(OutputStream& stream, std::int64_t start, std::uint32_t recordSize)
{
    const auto written = stream.GetPosition() - start;
    if (written >= recordSize)
        return true;
    const std::vector<char> zeros(static_cast<std::size_t>(recordSize - written), 0);
    return stream.Write(zeros.data(), static_cast<std::int32_t>(zeros.size()));
}

} // namespace

bool SuperBlock::Read(InputStream& stream)
{
    const auto start = stream.GetPosition();
    std::uint16_t textLength = 0;
    const bool ok = Fs1ReadRaw(stream, magic) && Fs1ReadRaw(stream, version) && Fs1ReadRaw(stream, headerSize)
                    && Fs1ReadRaw(stream, blockSize) && Fs1ReadRaw(stream, maxINodes) && Fs1ReadRaw(stream, rootINode)
                    && Fs1ReadRaw(stream, flags) && Fs1ReadRaw(stream, textLength);
    if (!ok)
        return false;
    std::string readText(textLength, '\0');
    if (textLength > 0 && stream.Read(readText.data(), textLength) != textLength)
        return false;
    text = std::move(readText);
    if (!Fs1ReadRaw(stream, manifestINode) || !Fs1ReadRaw(stream, partSize))
        return false;
    // The jump is counted from the record's start, so the stream ends up 512 bytes on whatever the
    // text length was.
    stream.SetPosition(start + headerRecordSize);
    return true;
}

bool SuperBlock::Write(OutputStream& stream) const
{
    const auto start = stream.GetPosition();
    // 58 bytes of fixed fields; the text takes the rest of the 512.
    const auto textLength = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), headerRecordSize - 58));
    return Fs1WriteRaw(stream, magic) && Fs1WriteRaw(stream, version) && Fs1WriteRaw(stream, headerSize)
           && Fs1WriteRaw(stream, blockSize) && Fs1WriteRaw(stream, maxINodes) && Fs1WriteRaw(stream, rootINode)
           && Fs1WriteRaw(stream, flags) && Fs1WriteRaw(stream, textLength)
           && (textLength == 0 || stream.Write(text.data(), textLength)) && Fs1WriteRaw(stream, manifestINode)
           && Fs1WriteRaw(stream, partSize) && Fs1PadTo(stream, start, headerRecordSize);
}

bool INodeRecord::Read(InputStream& stream)
{
    const auto start = stream.GetPosition();
    // These 20 bytes are read only to reach the pointers. Their content is dropped, and Write puts
    // zeros in their place.
    std::array<std::uint32_t, 5> unusedWords {};
    const bool ok = Fs1ReadRaw(stream, type) && Fs1ReadRaw(stream, linkCount) && Fs1ReadRaw(stream, size)
                    && Fs1ReadRaw(stream, unusedWords) && Fs1ReadRaw(stream, pointers);
    if (!ok)
        return false;
    stream.SetPosition(start + inodeRecordSize);
    return true;
}

bool INodeRecord::Write(OutputStream& stream) const
{
    const auto start = stream.GetPosition();
    const std::array<std::uint32_t, 5> unusedWords {};
    return Fs1WriteRaw(stream, type) && Fs1WriteRaw(stream, linkCount) && Fs1WriteRaw(stream, size)
           && Fs1WriteRaw(stream, unusedWords) && Fs1WriteRaw(stream, pointers) && Fs1PadTo(stream, start, inodeRecordSize);
}

std::optional<Geometry> Geometry::From(const SuperBlock& header, std::uint64_t containerLength)
{
    const std::uint64_t b = header.blockSize;
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6144 & 6143
    // leaves 4096.
    if (b < 512 || b > (1u << 20) || (b & (b - 1)) != 0)
        return std::nullopt;
    // Tables larger than the container cannot be real; this also keeps N * 512 from overflowing.
    if (header.maxINodes == 0 || header.maxINodes > containerLength * 8 || header.headerSize > containerLength)
        return std::nullopt;
    Geometry geometry;
    geometry.headerSize = header.headerSize;
    geometry.blockSize = b;
    geometry.maxINodes = header.maxINodes;
    // With the default header, 262144 nodes of 512 bytes in 4096-byte blocks need 32768 blocks.
    geometry.inodeBlocks = header.maxINodes * inodeRecordSize / b;
    if (geometry.inodeBlocks > containerLength / 8)
        return std::nullopt;
    // For the same header this is 512 + 32768 bitmap bytes + 262144 map bytes = 295424. The limits
    // above keep each term in proportion to the container's length.
    geometry.base = geometry.headerSize + geometry.InodeBitmapBytes() + 8 * geometry.inodeBlocks;
    if (geometry.base > containerLength)
        return std::nullopt;
    return geometry;
}

} // namespace qel::fs1
