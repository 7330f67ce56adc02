/*
 * Maps a file's byte positions to container blocks and moves its data block by block. Read and
 * Write start at filePosition and ask BlockForOffset, or AppendBlock when the file grows, for each
 * block. Beyond the direct pointers both go through FillIndexCache, which holds one index block at
 * a time plus the top level of the double-indirect tree. Record changes made while writing only
 * set dirty, so a caller has to Store them.
 */
#include "vfs/QelFS1INode.h"

#include "vfs/QelFS1BlockDevice.h"

#include <algorithm>

namespace qel::fs1
{

INode::INode(BlockDevice& blockDevice, std::uint64_t nodeNumber, std::uint64_t position)
    : device(blockDevice), number(nodeNumber), recordPosition(position)
{
}

bool INode::Load()
{
    return device.ReadINodeRecord(recordPosition, record);
}

bool INode::Store()
{
    if (!device.WriteINodeRecord(recordPosition, record))
        return false;
    dirty = false;
    return true;
}

std::uint64_t INode::AllocateOne()
{
    std::vector<std::uint64_t> blocks;
    return device.AllocateBlocks(1, blocks) ? blocks.front() : none;
}

// Makes the index cache cover fileBlock (at least directPointers), reading or, with allocate,
// creating the index blocks on the way.
bool INode::FillIndexCache(std::uint64_t fileBlock, bool allocate)
{
    const auto k = device.GetGeometry().EntriesPerIndexBlock();
    if (indexFirst != none && fileBlock >= indexFirst && fileBlock < indexFirst + k)
        return true;
    // Dropped before anything is read, so a failure halfway cannot leave the old range paired with
    // new contents.
    indexFirst = none;

    if (fileBlock < directPointers + k)
    {
        auto& pointer = record.pointers[directPointers];
        if (pointer == none)
        {
            if (!allocate || (pointer = AllocateOne()) == none)
                return false;
            // The record is stored as soon as it points to a new index block. The block's own
            // contents are written later, by AppendBlock, once it has a first entry.
            Store();
            indexCache.assign(k, none);
        }
        else if (!device.ReadIndexBlock(pointer, indexCache))
            return false;
        indexFirst = directPointers;
        indexBlock = pointer;
        return true;
    }

    auto& pointer = record.pointers[directPointers + 1];
    if (pointer == none)
    {
        if (!allocate || (pointer = AllocateOne()) == none)
            return false;
        Store();
        level1.assign(k, none);
    }
    else if (level1.empty() && !device.ReadIndexBlock(pointer, level1))
    {
        level1.clear();
        return false;
    }
    // With 4096-byte blocks k is 512, and the double-indirect range starts at file block 526.
    // Block 1100 gives d = 574 / 512 = 1, a cache starting at 1038 and slot 62 within it.
    const auto d = (fileBlock - k - directPointers) / k;
    if (d >= k)
        return false;
    if (level1[d] == none)
    {
        if (!allocate || (level1[d] = AllocateOne()) == none)
            return false;
        // A new index block is written out full of none at once, so its unused slots do not read
        // as block numbers.
        indexCache.assign(k, none);
        if (!device.WriteIndexBlock(pointer, level1) || !device.WriteIndexBlock(level1[d], indexCache))
            return false;
    }
    else if (!device.ReadIndexBlock(level1[d], indexCache))
        return false;
    indexFirst = d * k + k + directPointers;
    indexBlock = level1[d];
    return true;
}

std::uint64_t INode::BlockForOffset(std::uint64_t offset)
{
    const auto& geometry = device.GetGeometry();
    const auto i = offset / geometry.blockSize;
    if (i < directPointers)
        return record.pointers[i];
    if (i >= geometry.MaximumFileBlocks() || !FillIndexCache(i, false))
        return none;
    return indexCache[i - indexFirst];
}

// Takes the slot after the last block in use, counted from the size: 5000 bytes in 4096-byte
// blocks fill slots 0 and 1, so i is 2. The size itself is left to Write, which must raise it
// before the next append or the same slot is taken again.
std::uint64_t INode::AppendBlock()
{
    const auto& geometry = device.GetGeometry();
    dirty = true;
    const auto i = (record.size + geometry.blockSize - 1) / geometry.blockSize;
    if (i < directPointers)
        return record.pointers[i] = AllocateOne();
    if (i >= geometry.MaximumFileBlocks() || !FillIndexCache(i, true))
        return none;
    const auto block = AllocateOne();
    if (block == none)
        return none;
    indexCache[i - indexFirst] = block;
    return device.WriteIndexBlock(indexBlock, indexCache) ? block : none;
}

// Goes by the pointers and not by the size, stopping at the first none, so blocks allocated past
// the end of the data are found too.
void INode::ListBlocks(std::vector<std::uint64_t>& blocks)
{
    const auto& geometry = device.GetGeometry();
    for (std::uint64_t i = 0; i < geometry.MaximumFileBlocks(); ++i)
    {
        const auto block = BlockForOffset(i * geometry.blockSize);
        if (block == none)
            break;
        blocks.push_back(block);
    }
}

bool INode::FreeAllBlocks()
{
    std::vector<std::uint64_t> blocks;
    // The data blocks must be listed while the pointers and index blocks can still be followed;
    // both are forgotten below.
    ListBlocks(blocks);
    // The index blocks go too, so a replaced or deleted file leaves nothing allocated.
    const auto single = record.pointers[directPointers];
    const auto dbl = record.pointers[directPointers + 1];
    if (single != none)
        blocks.push_back(single);
    if (dbl != none)
    {
        if (level1.empty())
            device.ReadIndexBlock(dbl, level1);
        for (const auto block : level1)
            if (block != none)
                blocks.push_back(block);
        blocks.push_back(dbl);
    }
    // A damaged node may name a block twice; freeing it once is enough.
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    const bool ok = device.FreeBlocks(blocks);
    record.pointers.fill(none);
    // The caches describe index blocks that no longer belong to this file, so they go with the
    // pointers.
    indexCache.clear();
    indexFirst = none;
    level1.clear();
    dirty = true;
    return ok;
}

std::uint64_t INode::Read(void* destination, std::uint64_t count)
{
    if (freed)
        return 0;
    const auto b = device.GetGeometry().blockSize;
    if (raw)
        device.SetRawMode(true);
    // Never reads past the end: at position 4000 of a 5000-byte file a request for 4096 bytes
    // becomes 1000, and at or beyond the end it becomes 0.
    count = std::min(count, record.size > filePosition ? record.size - filePosition : 0);
    auto* bytes = static_cast<char*>(destination);
    std::uint64_t done = 0;
    while (done < count)
    {
        const auto block = BlockForOffset(filePosition);
        // A missing or damaged pointer ends the transfer with a short count. Leaving by break, not
        // return, makes sure raw mode is switched off again below.
        if (!device.IsValidBlock(block))
            break;
        device.SetPosition(device.GetGeometry().BlockOffset(block) + filePosition % b);
        const auto want = std::min(b - filePosition % b, count - done);
        const auto got = device.Read(bytes + done, want);
        filePosition += got;
        done += got;
        if (got < want)
            break;
    }
    if (raw)
        device.SetRawMode(false);
    return done;
}

// Overwrites blocks the file already has and appends new ones after them; filePosition must not
// lie beyond the size. The result is the number of bytes written, which is short when no block can
// be had or the device takes less.
std::uint64_t INode::Write(const void* source, std::uint64_t count)
{
    if (freed || !device.IsWritable())
        return 0;
    const auto b = device.GetGeometry().blockSize;
    if (raw)
        device.SetRawMode(true);
    const auto* bytes = static_cast<const char*>(source);
    std::uint64_t done = 0;
    while (done < count)
    {
        // The size rounded up to whole blocks: 5000 becomes 8192. A write at 5000 therefore fills
        // the remaining 3192 bytes of block 1 first, and only at 8192 is a block appended.
        const auto allocatedEnd = (record.size + b - 1) / b * b;
        const auto block = filePosition < allocatedEnd ? BlockForOffset(filePosition) : AppendBlock();
        if (!device.IsValidBlock(block))
            break;
        device.SetPosition(device.GetGeometry().BlockOffset(block) + filePosition % b);
        const auto want = std::min(b - filePosition % b, count - done);
        const auto put = device.Write(bytes + done, want);
        filePosition += put;
        done += put;
        // Raised inside the loop because both allocatedEnd and AppendBlock work from the size in
        // the next round.
        if (filePosition > record.size)
        {
            record.size = filePosition;
            dirty = true;
        }
        if (put < want)
            break;
    }
    // Once per call is enough for all blocks allocated above, and it also runs after a short
    // write.
    device.SaveGroups();
    if (raw)
        device.SetRawMode(false);
    return done;
}

} // namespace qel::fs1
