#include "vfs/QelFS1INodeTable.h"

namespace qel::fs1
{

INodeTable::INodeTable(std::unique_ptr<BlockDevice> blockDevice)
    : device(std::move(blockDevice)),
      bitmap(device->IsOpen() ? device->GetGeometry().InodeBitmapBytes() : 0),
      blockMap(device->IsOpen() ? device->GetGeometry().inodeBlocks : 0, none)
{
}

bool INodeTable::Open()
{
    if (!device->IsOpen())
        return false;
    const auto& geometry = device->GetGeometry();
    auto& bytes = bitmap.Bytes();
    if (!device->ReadBytesAt(geometry.headerSize, bytes.data(), bytes.size()))
        return false;
    bitmap.dirty = false;
    // Format version 0 stored the block map over the bitmap's own offset.
    const auto mapOffset = device->Header().version == 0 ? geometry.headerSize : geometry.headerSize + bytes.size();
    return blockMap.empty() || device->ReadBytesAt(mapOffset, blockMap.data(), blockMap.size() * 8);
}

bool INodeTable::Save()
{
    if (!device->IsWritable() || !device->IsOpen())
        return false;
    const auto& geometry = device->GetGeometry();
    auto& bytes = bitmap.Bytes();
    const auto mapOffset = device->Header().version == 0 ? geometry.headerSize : geometry.headerSize + bytes.size();
    const bool ok = device->WriteBytesAt(geometry.headerSize, bytes.data(), bytes.size())
                    && (blockMap.empty() || device->WriteBytesAt(mapOffset, blockMap.data(), blockMap.size() * 8));
    if (ok)
        bitmap.dirty = false;
    return ok;
}

std::uint64_t INodeTable::RecordPosition(std::uint64_t number) const
{
    const auto& geometry = device->GetGeometry();
    const auto k = number * inodeRecordSize / geometry.blockSize;
    if (k >= blockMap.size() || !device->IsValidBlock(blockMap[k]))
        return 0;
    return geometry.BlockOffset(blockMap[k]) + (number * inodeRecordSize) % geometry.blockSize;
}

std::shared_ptr<INode> INodeTable::AllocateINode()
{
    if (!device->IsWritable())
        return nullptr;
    std::vector<std::uint64_t> found;
    if (!bitmap.Allocate(1, found, false))
        return nullptr;
    const auto number = found.front();
    const auto k = number * inodeRecordSize / device->GetGeometry().blockSize;
    if (k >= blockMap.size())
    {
        bitmap.Free(number);
        return nullptr;
    }
    if (blockMap[k] == none)
    {
        std::vector<std::uint64_t> blocks;
        if (!device->AllocateBlocks(1, blocks))
        {
            device->FreeBlocks(blocks);
            bitmap.Free(number);
            return nullptr;
        }
        blockMap[k] = blocks.front();
        device->ZeroBlock(blockMap[k]);
    }
    const auto position = RecordPosition(number);
    if (position == 0)
    {
        bitmap.Free(number);
        return nullptr;
    }
    auto node = std::make_shared<INode>(*device, number, position);
    node->record.linkCount = 1;
    node->Store();
    cache[number] = node;
    return node;
}

std::shared_ptr<INode> INodeTable::GetINode(std::uint64_t number)
{
    if (number == none || !device->IsOpen() || number >= device->GetGeometry().maxINodes)
        return nullptr;
    if (const auto found = cache.find(number); found != cache.end())
    {
        if (auto node = found->second.lock())
            return node;
        cache.erase(found);
    }
    const auto position = RecordPosition(number);
    if (position == 0)
        return nullptr;
    auto node = std::make_shared<INode>(*device, number, position);
    if (!node->Load())
        return nullptr;
    cache[number] = node;
    return node;
}

void INodeTable::FreeINode(std::uint64_t number)
{
    bitmap.Free(number);
    if (const auto found = cache.find(number); found != cache.end())
    {
        if (auto node = found->second.lock())
            node->freed = true;
        cache.erase(found);
    }
}

} // namespace qel::fs1
