#pragma once

#include "vfs/QelFS1Format.h"

#include <cstdint>
#include <vector>

namespace qel::fs1
{

class BlockDevice;

/** One index node of a version-1 container: its record, where the record lives, and the byte
    level read and write of its data through its block pointers.

    It caches one index block (single-indirect or second-level) and the double-indirect block, so
    sequential access reads each index block once. Every block number read from the container is
    checked by the device; a missing or foreign block ends a transfer short.

    Thread safety: used under the file system's lock. */
class INode
{
public:
    /** A node whose record lies at recordPosition; the record is not read or written here. */
    INode(BlockDevice& device, std::uint64_t number, std::uint64_t recordPosition);

    bool Load();
    bool Store();

    [[nodiscard]] std::uint64_t GetNumber() const noexcept { return number; }
    INodeRecord record;
    /** Position of the next Read or Write in the data. */
    std::uint64_t filePosition = 0;
    /** The record must be stored. */
    bool dirty = false;
    /** The data is stored in clear (the manifest). */
    bool raw = false;
    /** The node was freed; nothing may read or write through it any more. */
    bool freed = false;

    /** The data block holding byte offset of the data, or none. */
    std::uint64_t BlockForOffset(std::uint64_t offset);
    /** Allocates the block after the last one of the data; none when the container is full. */
    std::uint64_t AppendBlock();
    /** The data blocks in order, up to the first missing one. */
    void ListBlocks(std::vector<std::uint64_t>& blocks);
    /** Frees the data blocks and the index blocks and empties the pointers; the size is kept. */
    bool FreeAllBlocks();

    std::uint64_t Read(void* destination, std::uint64_t count);
    std::uint64_t Write(const void* source, std::uint64_t count);

private:
    bool FillIndexCache(std::uint64_t fileBlock, bool allocate);
    std::uint64_t AllocateOne();

    BlockDevice& device;
    std::uint64_t number;
    std::uint64_t recordPosition;
    std::vector<std::uint64_t> indexCache; // one index block's entries
    std::uint64_t indexFirst = none;       // the file block of its entry 0
    std::uint64_t indexBlock = none;       // the block it was read from
    std::vector<std::uint64_t> level1;     // the double-indirect block's entries, empty until needed
};

} // namespace qel::fs1
