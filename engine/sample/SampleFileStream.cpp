/*
 * Maps positions counted from a start offset onto the underlying stream and limits reads to the
 * bytes behind it. ReadExactly and ReadBlock both go through ReadAtMost, which seeks before it
 * reads, so calls may come in any order.
 */
#include "engine/sample/SampleFileStream.h"

#include <algorithm>
#include <limits>

namespace qel
{

namespace
{
constexpr std::size_t blockPiece = 1 << 20;
}

SampleFileStream::SampleFileStream(InputStream& source, std::int64_t startOffset) : stream(source), offset(startOffset)
{
    // A negative total leaves length empty, meaning unknown; an offset past the end gives length
    // 0, and then every read returns 0.
    const std::int64_t total = stream.GetTotalLength();
    if (total >= 0)
        length = std::max<std::int64_t>(total - offset, 0);
}

std::size_t SampleFileStream::ReadAtMost(std::int64_t position, void* buffer, std::size_t size)
{
    if (position < 0 || size == 0)
        return 0;
    if (length)
    {
        if (position >= *length)
            return 0;
        size = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), *length - position));
    }
    // Compared by subtraction, because offset + position itself could overflow.
    if (position > std::numeric_limits<std::int64_t>::max() - offset || ! stream.SetPosition(offset + position))
        return 0;

    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size)
    {
        // The stream counts in 32 bits, so larger requests are split; short reads continue until
        // nothing more arrives.
        const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(size - done, 1u << 30));
        const std::int32_t got = stream.Read(bytes + done, piece);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool SampleFileStream::ReadExactly(std::int64_t position, void* buffer, std::size_t size)
{
    return ReadAtMost(position, buffer, size) == size;
}

std::optional<std::vector<std::uint8_t>> SampleFileStream::ReadBlock(std::int64_t position, std::uint64_t size)
{
    // The position is checked first, so the difference cannot be negative when cast to unsigned.
    // With length 100 and position 90, size 10 passes and 11 is refused.
    if (length && (position < 0 || position > *length || size > static_cast<std::uint64_t>(*length - position)))
        return std::nullopt;

    std::vector<std::uint8_t> block;
    std::uint64_t done = 0;
    while (done < size)
    {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, blockPiece));
        block.resize(static_cast<std::size_t>(done) + piece);
        const std::size_t got = ReadAtMost(position + static_cast<std::int64_t>(done), block.data() + done, piece);
        if (got != piece)
            return std::nullopt;
        done += piece;
    }
    return block;
}

} // namespace qel
