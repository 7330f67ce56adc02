#pragma once

#include "vfs/QelFS1Bitmap.h"
#include "vfs/QelFS1BlockDevice.h"
#include "vfs/QelFS1INode.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qel::fs1
{

/** The index-node bitmap and block map of a version-1 container, and the loaded index nodes.

    Loaded nodes are shared: the table keeps them while anyone holds one, so two paths naming one
    node see one object.

    Thread safety: used under the file system's lock. */
class INodeTable
{
public:
    explicit INodeTable(std::unique_ptr<BlockDevice> device);

    /** Reads the bitmap and the block map; false when they cannot be read. */
    bool Open();
    /** Writes the bitmap and the block map back. */
    bool Save();

    /** A new node (record written at once, link count 1), or null when none is free. */
    std::shared_ptr<INode> AllocateINode();
    /** The loaded node, or null for none, a number beyond the table or an unmapped one. */
    std::shared_ptr<INode> GetINode(std::uint64_t number);
    /** Clears the node's bit and marks a loaded node freed. */
    void FreeINode(std::uint64_t number);

    [[nodiscard]] BlockDevice& Device() noexcept { return *device; }

private:
    [[nodiscard]] std::uint64_t RecordPosition(std::uint64_t number) const;

    std::unique_ptr<BlockDevice> device;
    Bitmap bitmap;
    std::vector<std::uint64_t> blockMap;
    std::map<std::uint64_t, std::weak_ptr<INode>> cache;
};

} // namespace qel::fs1
