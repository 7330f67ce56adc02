#pragma once

#include "foundation/InputStream.h"
#include "foundation/OutputStream.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

/** The on-disk records of the version-1 soundbank container: a small Unix-style file system in
    one file or in numbered part files (MultiFile).

    Layout, with H the header size, B the block size, N the index-node count and M = N * 512 / B:
    - 0: the 512-byte header (SuperBlock);
    - H: the index-node bitmap, ceil(N / 8) bytes (bit n set = index node n in use);
    - then the index-node block map: M 64-bit block numbers, entry k holding index nodes
      k * (B / 512) to (k + 1) * (B / 512) - 1;
    - base = the end of the map: block groups, each one bitmap block of B bytes followed by 8 * B
      data blocks.
    Integers are little-endian; "none" in a 64-bit block or index-node field is all bits set.
    Bitmaps number bits least significant first. */
namespace qel::fs1
{

inline constexpr std::uint64_t none = ~std::uint64_t { 0 };
inline constexpr std::uint32_t headerRecordSize = 512;
inline constexpr std::uint32_t inodeRecordSize = 512;
inline constexpr std::size_t maximumNameLength = 1023;
/** Block pointers 0 to 13 name data blocks, 14 a single-indirect, 15 a double-indirect block. */
inline constexpr int directPointers = 14;
inline constexpr int pointerCount = 16;

/** Header flag: the manifest index-node field is valid. */
inline constexpr std::uint64_t manifestFlag = 2;

/** The header record. */
struct SuperBlock
{
    std::array<char, 6> magic { 'Q', 'e', 'l', 'F', 'S', '\0' };
    std::uint16_t version = 2;
    std::uint32_t headerSize = 512;
    std::uint32_t blockSize = 4096;
    std::uint64_t maxINodes = 262144;
    std::uint64_t rootINode = none;
    std::uint64_t flags = 0;
    std::string text; // carried unchanged, not interpreted
    std::uint64_t manifestINode = none;
    std::uint64_t partSize = 0;

    /** Reads the record at the stream's position; fields that cannot be read keep their values.
        False when the record is incomplete. */
    bool Read(InputStream& stream);
    /** Writes the record at the stream's position, padded with zero bytes to 512. A text field
        that does not fit is cut so the record stays 512 bytes. */
    bool Write(OutputStream& stream) const;
};

/** The record of one index node. */
struct INodeRecord
{
    std::uint16_t type = 0; // 0 file, 1 folder
    std::uint16_t linkCount = 0;
    std::uint64_t size = 0;
    std::array<std::uint64_t, pointerCount> pointers {};

    INodeRecord() { pointers.fill(none); }

    bool Read(InputStream& stream);
    bool Write(OutputStream& stream) const;
};

/** The sizes and offsets that follow from a header, checked against the container's length. */
struct Geometry
{
    std::uint64_t headerSize = 0;
    std::uint64_t blockSize = 0;
    std::uint64_t maxINodes = 0;
    std::uint64_t inodeBlocks = 0; // M
    std::uint64_t base = 0;

    [[nodiscard]] std::uint64_t InodeBitmapBytes() const noexcept { return (maxINodes + 7) / 8; }
    [[nodiscard]] std::uint64_t BlocksPerGroup() const noexcept { return 8 * blockSize; }
    [[nodiscard]] std::uint64_t EntriesPerIndexBlock() const noexcept { return blockSize / 8; }
    [[nodiscard]] std::uint64_t BlockOffset(std::uint64_t block) const noexcept
    {
        return base + blockSize * (block + block / BlocksPerGroup() + 1);
    }
    [[nodiscard]] std::uint64_t GroupOffset(std::uint64_t group) const noexcept
    {
        return base + group * blockSize * (BlocksPerGroup() + 1);
    }
    /** The highest file block index plus one that the pointers can reach. */
    [[nodiscard]] std::uint64_t MaximumFileBlocks() const noexcept
    {
        const auto k = EntriesPerIndexBlock();
        return directPointers + k + k * k;
    }

    /** The geometry of a header, or nothing when the header is outside what this reader accepts:
        a block size that is not a power of two from 512 to 1 MiB, no index nodes, or tables that
        would not fit in a container of containerLength bytes. */
    [[nodiscard]] static std::optional<Geometry> From(const SuperBlock& header, std::uint64_t containerLength);
};

} // namespace qel::fs1
