#pragma once

#include "foundation/InputStream.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qel
{

/** The bytes of one sample file inside an engine input stream: position 0 is the byte offset the
    reader was given (samples may be embedded in larger files), and every read is bounded by the
    stream's end. Reads never trust a size from the file before the bytes are there: a block is
    collected piece by piece, so a lying size costs no more memory than the file holds.

    Thread safety: one thread at a time, like the stream.
*/
class SampleFileStream
{
public:
    /** stream must outlive this object. */
    SampleFileStream(InputStream& stream, std::int64_t offset);

    /** Bytes from the offset to the end of the stream; nothing when the stream cannot tell. */
    [[nodiscard]] std::optional<std::int64_t> GetLength() const noexcept { return length; }

    /** Reads up to size bytes at position; returns how many arrived. */
    std::size_t ReadAtMost(std::int64_t position, void* buffer, std::size_t size);

    /** Reads exactly size bytes at position; false when fewer are there. */
    bool ReadExactly(std::int64_t position, void* buffer, std::size_t size);

    /** Reads size bytes at position into a new block; nothing when fewer are there. */
    std::optional<std::vector<std::uint8_t>> ReadBlock(std::int64_t position, std::uint64_t size);

    [[nodiscard]] InputStream& GetStream() noexcept { return stream; }
    [[nodiscard]] std::int64_t GetOffset() const noexcept { return offset; }

private:
    InputStream& stream;
    std::int64_t offset;
    std::optional<std::int64_t> length;
};

} // namespace qel
