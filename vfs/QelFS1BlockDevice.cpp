/*
 * Keeps one container open and turns positions and block numbers into transfers on its streams.
 * Read and Write go through a one-block window, which LoadWindow fills and Flush writes back,
 * applying the cipher on the way; the clear transfers end directly in ReadInput and WriteOutput.
 * Those two share length, outputPending and inputStale, so that a read sees what was written
 * before it. The constructor needs the header for the geometry, and the geometry and length for
 * the groups. Changed bitmaps reach the file only through SaveGroups, which the destructor does
 * not call.
 */
#include "vfs/QelFS1BlockDevice.h"

#include "vfs/MultiFile.h"
#include "vfs/Volume.h"

#include <algorithm>
#include <cstring>

namespace qel::fs1
{
namespace
{

std::unique_ptr<InputStream> Fs1OpenInput(const Path& path, std::uint64_t partSize)
{
    if (partSize != 0)
        return std::make_unique<MultiFile>(path, partSize, MultiFile::Mode::Read);
    return path.CreateInputStream();
}

} // namespace

BlockDevice::BlockDevice(const Path& path, bool writable) : containerPath(path)
{
    {
        // The part size in the header decides how the container is opened, so a first stream reads
        // it and is closed at the end of this scope.
        const auto probe = path.CreateInputStream();
        if (probe == nullptr)
            return;
        header.Read(*probe);
    }
    input = Fs1OpenInput(path, header.partSize);
    if (input == nullptr)
        return;
    if (writable)
    {
        if (header.partSize != 0)
        {
            auto parts = std::make_unique<MultiFile>(path, header.partSize, MultiFile::Mode::Append);
            outputParts = parts.get();
            output = std::move(parts);
        }
        else
            output = path.CreateOutputStream(Volume::KeepExistingContent);
    }
    length = static_cast<std::uint64_t>(std::max<std::int64_t>(input->GetTotalLength(), 0));
    geometry = Geometry::From(header, length);
    if (!geometry)
        return;
    plain.assign(geometry->blockSize, 0);
    stored.assign(geometry->blockSize, 0);
    LoadGroups();
}

BlockDevice::~BlockDevice()
{
    if (output == nullptr)
        return;
    Flush();
    // Without a geometry the header in memory did not fit the container, so it is not written over
    // the one in the file.
    if (geometry)
        WriteSuperBlock();
    if (outputParts != nullptr)
        outputParts->FlushAll();
    else
        output->Flush();
}

void BlockDevice::SetCrypter(const std::string& name, const std::string& key)
{
    // Waiting bytes belong to the old cipher, so they are written before it is dropped.
    Flush();
    cipher.reset();
    if (key.empty() || (name != "blowfish" && name != "light"))
        return;
    cipher = Crypter::CreateByName(name, false);
    if (cipher != nullptr)
        cipher->SetKey(key);
    // The window holds plain bytes deciphered under the old cipher.
    windowStart = none;
}

void BlockDevice::SetRawMode(bool raw)
{
    if (raw == rawMode)
        return;
    // The window's plain bytes were made under the old mode, so they are written and forgotten
    // before it changes.
    Flush();
    windowStart = none;
    rawMode = raw;
}

bool BlockDevice::IsValidBlock(std::uint64_t block) const noexcept
{
    return geometry && block != none && block / geometry->BlocksPerGroup() < groups.size();
}

//==================================================================================================
// Stream access. The input stream may have been opened before the output grew the file, so it is
// reopened when a read reaches past what it knows.

bool BlockDevice::ReadInput(std::uint64_t offset, void* destination, std::uint64_t count)
{
    if (input == nullptr)
        return false;
    // Input and output are separate streams: bytes still buffered in the output must reach the
    // file before the input reads, and before it is reopened to see the new length.
    if (output != nullptr && outputPending)
    {
        if (outputParts != nullptr)
            outputParts->FlushAll(); // a transfer may have ended in any part
        else
            output->Flush();
        outputPending = false;
    }
    if (inputStale)
    {
        auto reopened = Fs1OpenInput(containerPath, header.partSize);
        if (reopened != nullptr)
            input = std::move(reopened);
        inputStale = false;
    }
    if (!input->SetPosition(static_cast<std::int64_t>(offset)))
        return false;
    auto* bytes = static_cast<char*>(destination);
    while (count > 0)
    {
        // Pieces of at most 1 MiB keep each count within 32 bits. If the stream ends early the
        // result is false, though part of destination may be filled.
        const auto chunk = static_cast<std::int32_t>(std::min<std::uint64_t>(count, 1u << 20));
        const auto got = input->Read(bytes, chunk);
        if (got <= 0)
            return false;
        bytes += got;
        count -= static_cast<std::uint64_t>(got);
    }
    return true;
}

bool BlockDevice::WriteOutput(std::uint64_t offset, const void* source, std::uint64_t count)
{
    if (output == nullptr || !output->SetPosition(static_cast<std::int64_t>(offset)))
        return false;
    auto* bytes = static_cast<const char*>(source);
    for (std::uint64_t done = 0; done < count;)
    {
        const auto chunk = std::min<std::uint64_t>(count - done, 1u << 20);
        if (!output->Write(bytes + done, static_cast<std::int32_t>(chunk)))
            return false;
        done += chunk;
    }
    outputPending = true;
    if (offset + count > length)
    {
        length = offset + count;
        inputStale = true;
    }
    return true;
}

// Fills the gap between length and offset; WriteOutput moves length on, which ends the loop. With
// 4096-byte blocks, length 5000 and offset 10000, it writes 4096 and then 904 bytes. An offset
// within the file writes nothing and gives true.
bool BlockDevice::ExtendTo(std::uint64_t offset, std::uint8_t fill)
{
    if (geometry == std::nullopt)
        return false;
    const std::vector<std::uint8_t> filler(geometry->blockSize, fill);
    while (length < offset)
        if (!WriteOutput(length, filler.data(), std::min<std::uint64_t>(offset - length, filler.size())))
            return false;
    return true;
}

//==================================================================================================
// The window.

bool BlockDevice::LoadWindow(std::uint64_t offset)
{
    Flush();
    const auto b = geometry->blockSize;
    // Blocks are counted from base: with base 512 and 4096-byte blocks, offset 5000 lies 392 bytes
    // into the block at 4608. An offset below base would wrap the subtraction, so Read and Write
    // turn it away first.
    windowStart = offset - ((offset - geometry->base) % b);
    if (windowStart >= length)
    {
        // A block that was never written reads as zeros.
        std::fill(plain.begin(), plain.end(), 0);
        return true;
    }
    if (!ReadInput(windowStart, stored.data(), b))
    {
        windowStart = none;
        std::fill(plain.begin(), plain.end(), 0xFF);
        return false;
    }
    if (cipher != nullptr && !rawMode)
        cipher->Decrypt(plain.data(), stored.data(), static_cast<std::uint32_t>(b / 8), 0);
    else
        plain = stored;
    return true;
}

bool BlockDevice::Flush()
{
    // False also when nothing was waiting, so it is no sure sign of a failed write.
    if (!windowDirty || output == nullptr || windowStart == none)
        return false;
    const auto b = geometry->blockSize;
    if (cipher != nullptr && !rawMode)
        cipher->Encrypt(stored.data(), plain.data(), static_cast<std::uint32_t>(b / 8), 0);
    else
        stored = plain;
    // Blocks below this one that were allocated but never written are filled first, so part
    // files are only ever extended from their end.
    if (!ExtendTo(windowStart, 0) || !WriteOutput(windowStart, stored.data(), b))
        return false;
    windowDirty = false;
    return true;
}

void BlockDevice::DropWindowTouching(std::uint64_t offset, std::uint64_t count)
{
    // Both ranges exclude their end, so a transfer starting right after the window leaves it
    // alone. An overlapping read needs the flush to see the newest bytes; an overlapping write
    // would make the window out of date.
    if (windowStart == none || offset >= windowStart + geometry->blockSize || offset + count <= windowStart)
        return;
    Flush();
    windowStart = none;
}

// Copies window by window and returns the bytes delivered, fewer when a block fails to load. At
// 4600, with base 512 and 4096-byte blocks, 100 bytes come as 8 from the first block and 92 from
// the second. Past the container's end it delivers zeros, so callers must keep to their own sizes.
std::uint64_t BlockDevice::Read(void* destination, std::uint64_t count)
{
    if (input == nullptr || !geometry || position < geometry->base)
        return 0;
    auto* bytes = static_cast<std::uint8_t*>(destination);
    std::uint64_t done = 0;
    while (done < count)
    {
        if (windowStart != none && position >= windowStart && position < windowStart + geometry->blockSize)
        {
            const auto chunk = std::min(windowStart + geometry->blockSize - position, count - done);
            std::memcpy(bytes + done, plain.data() + (position - windowStart), chunk);
            position += chunk;
            done += chunk;
        }
        else if (!LoadWindow(position))
            break;
    }
    return done;
}

std::uint64_t BlockDevice::Write(const void* source, std::uint64_t count)
{
    if (output == nullptr || !geometry || position < geometry->base)
        return 0;
    const auto b = geometry->blockSize;
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    std::uint64_t done = 0;
    while (done < count)
    {
        const auto blockStart = position - ((position - geometry->base) % b);
        // A whole block needs none of its old content and is flushed at once; a part is merged
        // into the loaded block and waits. With 4096-byte blocks, 10000 bytes from a block start
        // flush two blocks and leave 1808 bytes in the window.
        const bool wholeBlock = position == blockStart && count - done >= b;
        if (windowStart != blockStart)
        {
            Flush();
            if (wholeBlock || blockStart >= length)
            {
                windowStart = blockStart;
                std::fill(plain.begin(), plain.end(), 0);
            }
            else if (!LoadWindow(position))
                break;
        }
        const auto chunk = std::min(blockStart + b - position, count - done);
        std::memcpy(plain.data() + (position - blockStart), bytes + done, chunk);
        windowDirty = true;
        position += chunk;
        done += chunk;
        if (wholeBlock)
            Flush();
    }
    return done;
}

bool BlockDevice::ZeroBlock(std::uint64_t block)
{
    if (!IsValidBlock(block))
        return false;
    const std::vector<std::uint8_t> zeros(geometry->blockSize, 0);
    // Moves the device position, which ends up just behind the block after a full write.
    position = geometry->BlockOffset(block);
    return Write(zeros.data(), zeros.size()) == zeros.size();
}

//==================================================================================================
// Clear transfers.

bool BlockDevice::ReadBytesAt(std::uint64_t offset, void* destination, std::uint64_t count)
{
    if (geometry)
        DropWindowTouching(offset, count);
    return ReadInput(offset, destination, count);
}

bool BlockDevice::WriteBytesAt(std::uint64_t offset, const void* source, std::uint64_t count)
{
    // Offset 0 is where WriteSuperBlock puts the header, so other clear writes are refused there.
    if (output == nullptr || offset == 0)
        return false;
    if (geometry)
        DropWindowTouching(offset, count);
    return ExtendTo(offset, 0) && WriteOutput(offset, source, count);
}

bool BlockDevice::ReadINodeRecord(std::uint64_t offset, INodeRecord& record)
{
    std::uint8_t bytes[inodeRecordSize];
    if (offset == 0 || !ReadBytesAt(offset, bytes, sizeof(bytes)))
        return false;
    // Fields are copied one by one, in the machine's byte order: type at 0, link count at 2, size
    // at 4, pointers at 32. Bytes 12 to 31 are not read, and WriteINodeRecord sets them to zero.
    std::memcpy(&record.type, bytes, 2);
    std::memcpy(&record.linkCount, bytes + 2, 2);
    std::memcpy(&record.size, bytes + 4, 8);
    std::memcpy(record.pointers.data(), bytes + 32, 8 * pointerCount);
    return true;
}

bool BlockDevice::WriteINodeRecord(std::uint64_t offset, const INodeRecord& record)
{
    std::uint8_t bytes[inodeRecordSize] {};
    std::memcpy(bytes, &record.type, 2);
    std::memcpy(bytes + 2, &record.linkCount, 2);
    std::memcpy(bytes + 4, &record.size, 8);
    std::memcpy(bytes + 32, record.pointers.data(), 8 * pointerCount);
    return WriteBytesAt(offset, bytes, sizeof(bytes));
}

bool BlockDevice::ReadIndexBlock(std::uint64_t block, std::vector<std::uint64_t>& entries)
{
    if (!IsValidBlock(block))
        return false;
    entries.assign(geometry->EntriesPerIndexBlock(), none);
    const auto offset = geometry->BlockOffset(block);
    // An index block past the end of the file was allocated but never written.
    if (offset >= length)
        return true;
    return ReadBytesAt(offset, entries.data(), entries.size() * 8);
}

bool BlockDevice::WriteIndexBlock(std::uint64_t block, const std::vector<std::uint64_t>& entries)
{
    // More entries would run past the block and fewer would leave old ones behind.
    if (!IsValidBlock(block) || entries.size() != geometry->EntriesPerIndexBlock())
        return false;
    return WriteBytesAt(geometry->BlockOffset(block), entries.data(), entries.size() * 8);
}

//==================================================================================================
// Groups.

bool BlockDevice::LoadGroups()
{
    groups.clear();
    const auto b = geometry->blockSize;
    // The length tells how many groups there are: one counts if its whole bitmap block lies
    // inside. A failed read stops the loop, as skipping a group would shift the numbers of those
    // after it.
    for (std::uint64_t g = 0; geometry->GroupOffset(g) + b <= length; ++g)
    {
        auto bitmap = std::make_unique<Bitmap>(b);
        if (!ReadInput(geometry->GroupOffset(g), bitmap->Bytes().data(), b))
            break;
        groups.push_back(std::move(bitmap));
    }
    return true;
}

bool BlockDevice::AddGroup()
{
    if (output == nullptr)
        return false;
    const auto offset = geometry->GroupOffset(groups.size());
    auto bitmap = std::make_unique<Bitmap>(geometry->blockSize);
    // The group joins the list only once its clear bitmap is written. The gap before it, including
    // blocks of the last group not yet written, is filled with zeros.
    if (!ExtendTo(offset, 0) || !WriteOutput(offset, bitmap->Bytes().data(), bitmap->Bytes().size()))
        return false;
    groups.push_back(std::move(bitmap));
    return true;
}

bool BlockDevice::SaveGroups()
{
    if (output == nullptr)
        return false;
    for (std::size_t g = 0; g < groups.size(); ++g)
    {
        if (!groups[g]->dirty)
            continue;
        const auto offset = geometry->GroupOffset(g);
        auto& bytes = groups[g]->Bytes();
        if (!ExtendTo(offset, 0xE5) || !WriteOutput(offset, bytes.data(), bytes.size()))
            return false;
        // Cleared only after the write, so a failed group is tried again by the next call.
        groups[g]->dirty = false;
    }
    return true;
}

bool BlockDevice::AllocateBlocks(std::uint64_t count, std::vector<std::uint64_t>& blocks)
{
    blocks.clear();
    if (output == nullptr || !geometry)
        return false;
    std::vector<std::uint64_t> found;
    for (std::uint64_t g = 0; blocks.size() < count; ++g)
    {
        if (g == groups.size() && !AddGroup())
            break;
        // Takes what this group has, then goes on to the next, adding one after the last. If a
        // group has 32768 blocks, bit 5 of group 2 becomes block 65541. On false the blocks taken
        // so far stay marked and are listed in blocks.
        groups[g]->Allocate(count - blocks.size(), found, true);
        for (const auto bit : found)
            blocks.push_back(g * geometry->BlocksPerGroup() + bit);
    }
    return blocks.size() == count;
}

bool BlockDevice::FreeBlocks(const std::vector<std::uint64_t>& blocks)
{
    bool all = true;
    for (const auto block : blocks)
    {
        // Bad numbers are skipped and make the result false, but the rest are still freed.
        if (!IsValidBlock(block))
        {
            all = false;
            continue;
        }
        groups[block / geometry->BlocksPerGroup()]->Free(block % geometry->BlocksPerGroup());
        if (windowStart == geometry->BlockOffset(block))
        {
            windowStart = none; // its bytes no longer belong to anything
            // Left set, the flag would mark the next loaded block as changed.
            windowDirty = false;
        }
    }
    return all;
}

bool BlockDevice::WriteSuperBlock()
{
    if (output == nullptr)
        return false;
    if (!output->SetPosition(0) || !header.Write(*output))
        return false;
    // The header bypasses WriteOutput, so the pending flag and the length are kept up to date
    // here.
    outputPending = true;
    length = std::max<std::uint64_t>(length, headerRecordSize);
    return true;
}

} // namespace qel::fs1
