/*
 * Rebuilds stored objects from container bytes. Create decodes the leading id, turns it into the
 * version 3 form, looks up a creator in one table shared by the process, and lets the new object
 * read its remaining fields from the same stream.
 */
#include "vfs/QelFS2FileObjectFactory.h"

#include "vfs/QelFS2BPTree.h"
#include "vfs/QelFS2Directory.h"
#include "vfs/QelFS2File.h"
#include "vfs/QelFS2FileSystem.h"
#include "vfs/QelFS2Header.h"

#include <map>
#include <mutex>

namespace qel::fs2
{
namespace
{

struct Table
{
    Table()
    {
        creators[TypeId::header] = [](FileSystem& fs) { return std::make_unique<Header>(fs); };
        creators[TypeId::file] = [](FileSystem& fs) { return std::make_unique<File>(fs); };
        creators[TypeId::directory] = [](FileSystem& fs) { return std::make_unique<Directory>(fs); };
        creators[TypeId::bpTree] = [](FileSystem& fs) { return std::make_unique<BPTree>(fs); };
        creators[TypeId::innerNode] = [](FileSystem& fs) { return std::make_unique<BPTree::InnerNode>(fs); };
        creators[TypeId::leafNode] = [](FileSystem& fs) { return std::make_unique<BPTree::LeafNode>(fs); };
    }

    std::mutex mutex;
    std::map<std::uint32_t, FileObjectFactory::Creator> creators;
};

Table& GetTable()
{
    static Table table;
    return table;
}

} // namespace

void FileObjectFactory::Register(std::uint32_t typeId, Creator creator)
{
    auto& table = GetTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    table.creators.emplace(typeId, std::move(creator));
}

std::unique_ptr<FileObject> FileObjectFactory::Create(FileSystem& fileSystem, juce::InputStream& stream)
{
    std::uint8_t head[4] {};
    if (stream.read(head, 4) != 4)
        return nullptr;
    // The first byte is the lowest, so 51 46 53 32 gives 0x32534651 whatever the host's byte
    // order.
    std::uint32_t typeId = std::uint32_t { head[0] } | (std::uint32_t { head[1] } << 8)
                           | (std::uint32_t { head[2] } << 16) | (std::uint32_t { head[3] } << 24);

    if (fileSystem.GetVersion() <= 2)
    {
        // An old id of 0x32534656 gives index 5, the leaf node. An id below the header's wraps
        // round to a large unsigned number, so one comparison rejects both ends.
        const std::uint32_t index = typeId - TypeId::header;
        if (index >= 6)
            return nullptr;
        typeId = TypeId::FromIndex(static_cast<int>(index));
    }
    else if (TypeId::IndexOf(typeId) < 0)
        return nullptr;

    Creator creator;
    {
        auto& table = GetTable();
        std::lock_guard<std::mutex> guard(table.mutex);
        const auto found = table.creators.find(typeId);
        if (found == table.creators.end())
            return nullptr;
        // The creator is copied so that the lock is gone before the object is built and read; the
        // mutex is not recursive, so a nested Create under it would block.
        creator = found->second;
    }

    auto object = creator(fileSystem);
    if (object != nullptr)
        object->Read(stream);
    return object;
}

} // namespace qel::fs2
