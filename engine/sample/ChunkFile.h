#pragma once

#include "engine/sample/SampleFileStream.h"
#include "foundation/String.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qel
{

/** The chunk list of one RIFF, RIFX, AIFF, AIFC or CAF file, in file order.

    Walking rules:
    - RIFF/RIFX ("WAVE") and FORM ("AIFF"/"AIFC") files: 32-bit chunk sizes in the file's byte
      order, chunks padded to an even length; the container's own size bounds the walk when it is
      plausible (it matters for files embedded in larger streams), the stream's end otherwise.
    - CAF: 64-bit big-endian sizes, no padding; a "data" chunk of size -1 runs to the end.
    - A chunk whose size runs past the end is kept as truncated (with the bytes that are there) and
      ends the walk. An identifier with bytes outside printable ASCII is taken for trailing junk
      and also ends the walk; a missing pad byte after the last chunk is tolerated.

    Thread safety: a value once built; building reads the stream (one thread).
*/
class ChunkFile
{
public:
    enum class Container
    {
        Riff,
        Rifx,
        Aiff,
        Aifc,
        Caf,
    };

    struct Chunk
    {
        std::array<char, 4> id {};
        /** Position of the payload from the start of the file. */
        std::int64_t position = 0;
        /** Size the file declares. */
        std::uint64_t declaredSize = 0;
        /** Bytes of the payload that the file holds (less than declared when truncated). */
        std::uint64_t availableSize = 0;
        /** Position of the next chunk header. */
        std::int64_t nextPosition = 0;

        [[nodiscard]] std::string_view GetId() const noexcept { return { id.data(), id.size() }; }
        [[nodiscard]] bool IsTruncated() const noexcept { return availableSize < declaredSize; }
    };

    /** Most chunks one file may have; more is treated as a broken file. */
    static constexpr std::size_t maxChunks = 65536;

    /** The container named by the first 12 bytes, or nothing. */
    static std::optional<Container> Identify(const std::uint8_t* header, std::size_t size) noexcept;

    /** Walks the file. Throws SampleException (naming the file) when it is not one of the
        containers or its header is broken. */
    ChunkFile(SampleFileStream& file, const String& fileName);

    [[nodiscard]] Container GetContainer() const noexcept { return container; }
    [[nodiscard]] bool IsBigEndian() const noexcept { return container != Container::Riff; }
    [[nodiscard]] const std::vector<Chunk>& GetChunks() const noexcept { return chunks; }

private:
    void Walk(SampleFileStream& file, std::int64_t first, std::int64_t end, const String& fileName);

    Container container = Container::Riff;
    std::vector<Chunk> chunks;
};

} // namespace qel
