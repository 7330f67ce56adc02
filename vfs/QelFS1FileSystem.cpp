/*
 * Turns slash-separated paths into nodes of the container and keeps folder contents as in-memory
 * maps that are written back whole. A path operation locks the recursive mutex, walks down from
 * the root with Resolve and gets the one shared Node of a number from NodeFor. A folder's map
 * counts only once loaded is set, by LoadEntries or, for a new folder, by CreateFolder; SaveFolder
 * then carries changes to the container. File data moves through the filePosition shared by all
 * users of a node, so it is set again before each transfer.
 */
#include "vfs/QelFS1FileSystem.h"

#include <algorithm>
#include <cstring>

namespace qel::fs1
{
namespace
{

// No folder of a real container comes near this: 16 MiB of entries is some 700,000 names.
constexpr std::uint64_t maximumFolderBytes = 16u << 20;

// Strips slashes at the two ends only: "//a/b/" gives "a/b" and "/" gives an empty string. Doubled
// slashes inside stay, and Resolve skips the empty parts they make.
std::string Fs1Trim(const std::string& path)
{
    std::size_t start = 0, end = path.size();
    while (start < end && path[start] == '/')
        ++start;
    while (end > start && path[end - 1] == '/')
        --end;
    return path.substr(start, end - start);
}

} // namespace

FileSystem::FileSystem(std::unique_ptr<INodeTable> nodeTable) : table(std::move(nodeTable)) {}

FileSystem::~FileSystem()
{
    const std::lock_guard lock(mutex);
    // Folders go first because saving one can allocate blocks and change its node. The bitmaps and
    // the node table follow once nothing here allocates any more.
    for (auto& [number, folder] : openFolders)
        if (folder->dirty)
            SaveFolder(*folder);
    for (auto& [number, weak] : objects)
        if (const auto node = weak.lock(); node != nullptr && node->inode->dirty && !node->inode->freed)
            node->inode->Store();
    openFolders.clear();
    if (IsWritable())
    {
        Device().SaveGroups();
        table->Save();
    }
}

// "/a/b/c/" gives parent "a/b" and name "c"; "c" gives an empty parent, which is the root. The
// root path itself gives an empty name, which NewEntry and Delete refuse.
void FileSystem::SplitParent(const std::string& path, std::string& parent, std::string& name)
{
    const auto trimmed = Fs1Trim(path);
    const auto slash = trimmed.rfind('/');
    parent = slash == std::string::npos ? std::string() : trimmed.substr(0, slash);
    name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Keeps one Node per number: a live one is found through its weak pointer, otherwise a new one is
// built from the table. Callers pass Resolve's none straight in, so a null from GetINode has to
// come out as a null node.
FileSystem::NodePtr FileSystem::NodeFor(std::uint64_t number)
{
    if (const auto found = objects.find(number); found != objects.end())
        if (auto node = found->second.lock())
            return node;
    auto inode = table->GetINode(number);
    if (inode == nullptr)
        return nullptr;
    auto node = std::make_shared<Node>();
    node->inode = std::move(inode);
    node->isFolder = node->inode->record.type == 1;
    const auto& header = Device().Header();
    node->inode->raw = (header.flags & manifestFlag) != 0 && header.manifestINode == number;
    objects[number] = node;
    if (node->isFolder)
        openFolders[number] = node;
    return node;
}

bool FileSystem::LoadEntries(Node& folder)
{
    if (folder.loaded)
        return true;
    auto& inode = *folder.inode;
    // A damaged size may announce more than the container holds; read what is there.
    const auto size = std::min<std::uint64_t>({ inode.record.size, Device().GetLength(), maximumFolderBytes });
    std::vector<std::uint8_t> data(size);
    inode.filePosition = 0;
    data.resize(inode.Read(data.data(), size));

    folder.entries.clear();
    std::size_t at = 0;
    // The smallest entry is 11 bytes: 2 of length, 1 of name and 8 of number. An entry named "ab"
    // takes 12. Since at never passes data.size(), the subtraction cannot wrap.
    while (data.size() - at >= 11)
    {
        std::uint16_t length = 0;
        std::memcpy(&length, data.data() + at, 2);
        // The first impossible length ends the scan, because the start of the next entry depends
        // on it. Entries read so far are kept.
        if (length == 0 || length > maximumNameLength || data.size() - at < 2u + length + 8u)
            break;
        std::string name(reinterpret_cast<const char*>(data.data() + at + 2), length);
        std::uint64_t number = none;
        std::memcpy(&number, data.data() + at + 2 + length, 8);
        folder.entries[name] = number;
        at += 2u + length + 8u;
    }
    folder.loaded = true;
    return true;
}

bool FileSystem::SaveFolder(Node& folder)
{
    if (!IsWritable() || folder.inode->freed)
        return false;
    // Without this, a folder not yet loaded would have its stored list replaced by an empty one.
    // LoadEntries clears the map when it does load, so entries must not be added before loaded is
    // set.
    LoadEntries(folder);
    std::vector<std::uint8_t> data;
    for (const auto& [name, number] : folder.entries)
    {
        const auto length = static_cast<std::uint16_t>(std::min(name.size(), maximumNameLength));
        const auto at = data.size();
        data.resize(at + 2 + length + 8);
        std::memcpy(data.data() + at, &length, 2);
        std::memcpy(data.data() + at + 2, name.data(), length);
        std::memcpy(data.data() + at + 2 + length, &number, 8);
    }
    auto& inode = *folder.inode;
    inode.filePosition = 0;
    const bool written = inode.Write(data.data(), data.size()) == data.size();
    // INode::Write only ever raises the size. When removing "ab" shrinks a list from 40 to 28
    // bytes, the old size would make the next load parse 12 stale bytes as entries.
    inode.record.size = data.size();
    inode.dirty = true;
    folder.dirty = false;
    return inode.Store() && written;
}

std::uint64_t FileSystem::Resolve(const std::string& path)
{
    const auto& header = Device().Header();
    const auto trimmed = Fs1Trim(path);
    // Only the top-level name is special; "a/.__manifest__." is looked up like any other path.
    // Without the flag the answer is none, which lets CreateFile make the manifest.
    if (trimmed == manifestName)
        return (header.flags & manifestFlag) != 0 ? header.manifestINode : none;
    std::uint64_t number = header.rootINode;
    std::size_t start = 0;
    while (number != none && start < trimmed.size())
    {
        auto end = trimmed.find('/', start);
        if (end == std::string::npos)
            end = trimmed.size();
        const auto name = trimmed.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        // Each part but the last must be a folder. The last number is returned unopened, so it may
        // be a file. ".." gets no special treatment and works only where the folder stores such an
        // entry.
        const auto folder = NodeFor(number);
        if (folder == nullptr || !folder->isFolder || !LoadEntries(*folder))
            return none;
        const auto found = folder->entries.find(name);
        number = found != folder->entries.end() ? found->second : none;
    }
    return number;
}

FileSystem::NodePtr FileSystem::OpenFile(const std::string& path)
{
    const std::lock_guard lock(mutex);
    auto node = NodeFor(Resolve(path));
    return node != nullptr && !node->isFolder ? node : nullptr;
}

FileSystem::NodePtr FileSystem::OpenFolder(const std::string& path)
{
    const std::lock_guard lock(mutex);
    auto node = NodeFor(Resolve(path));
    return node != nullptr && node->isFolder ? node : nullptr;
}

FileSystem::EntryInfo FileSystem::GetInfo(const std::string& path)
{
    const std::lock_guard lock(mutex);
    const auto node = NodeFor(Resolve(path));
    if (node == nullptr)
        return {};
    return { true, node->isFolder };
}

std::vector<std::string> FileSystem::List(const std::string& path)
{
    const std::lock_guard lock(mutex);
    std::vector<std::string> names;
    // OpenFolder locks the mutex a second time on this thread, so the mutex has to stay recursive.
    const auto folder = OpenFolder(path);
    if (folder == nullptr || !LoadEntries(*folder))
        return names;
    for (const auto& [name, number] : folder->entries)
        if (name != "." && name != "..")
            names.push_back(name);
    return names;
}

FileSystem::NodePtr FileSystem::CreateFile(const std::string& path)
{
    const std::lock_guard lock(mutex);
    if (!IsWritable() || Resolve(path) != none)
        return nullptr;
    auto& header = Device().Header();
    if (Fs1Trim(path) == manifestName)
    {
        auto inode = table->AllocateINode();
        if (inode == nullptr)
            return nullptr;
        // The header must name the manifest before NodeFor runs, because NodeFor sets raw by
        // comparing the number with the header, and only when it builds the Node.
        header.manifestINode = inode->GetNumber();
        header.flags |= manifestFlag;
        Device().WriteSuperBlock();
        return NodeFor(inode->GetNumber());
    }
    NodePtr parent;
    const auto inode = NewEntry(path, 0, parent);
    return inode != nullptr ? NodeFor(inode->GetNumber()) : nullptr;
}

std::shared_ptr<INode> FileSystem::NewEntry(const std::string& path, std::uint16_t type, NodePtr& parent)
{
    std::string parentPath, name;
    SplitParent(path, parentPath, name);
    parent = OpenFolder(parentPath);
    // Everything that can be refused is checked before a node is allocated, so a bad path uses up
    // no node.
    if (parent == nullptr || name.empty() || name.size() > maximumNameLength || !LoadEntries(*parent))
        return nullptr;
    auto inode = table->AllocateINode();
    if (inode == nullptr)
        return nullptr;
    // The type has to be in place before the caller's NodeFor, which copies it into isFolder once.
    // The record is also stored before the parent's list names it.
    inode->record.type = type;
    inode->Store();
    parent->entries[name] = inode->GetNumber();
    // Raised before SaveFolder, whose Store writes the parent's record along with the list.
    if (type == 1) // the new folder's ".." links to its parent
        parent->inode->record.linkCount = static_cast<std::uint16_t>(parent->inode->record.linkCount + 1);
    SaveFolder(*parent);
    return inode;
}

FileSystem::NodePtr FileSystem::CreateFolder(const std::string& path)
{
    const std::lock_guard lock(mutex);
    if (!IsWritable() || Resolve(path) != none)
        return nullptr;
    NodePtr parent;
    const auto inode = NewEntry(path, 1, parent);
    if (inode == nullptr)
        return nullptr;
    auto folder = NodeFor(inode->GetNumber());
    if (folder == nullptr)
        return nullptr;
    folder->entries[".."] = parent->inode->GetNumber();
    // Marks the map as complete; otherwise SaveFolder would load the still empty list from the
    // container and lose the ".." just added.
    folder->loaded = true;
    SaveFolder(*folder);
    return folder;
}

bool FileSystem::Delete(const std::string& path)
{
    const std::lock_guard lock(mutex);
    if (!IsWritable())
        return false;
    std::string parentPath, name;
    SplitParent(path, parentPath, name);
    if (name.empty() || Fs1Trim(path) == manifestName)
        return false;
    const auto parent = OpenFolder(parentPath);
    if (parent == nullptr || !LoadEntries(*parent))
        return false;
    const auto entry = parent->entries.find(name);
    if (entry == parent->entries.end())
        return false;
    const auto number = entry->second;
    // A node that cannot be opened does not block the removal: its entry is still taken out of the
    // parent.
    if (const auto node = NodeFor(number))
    {
        if (node->isFolder)
        {
            LoadEntries(*node);
            for (const auto& [child, childNumber] : node->entries)
                if (child != "." && child != "..")
                    return false;
        }
        auto& record = node->inode->record;
        // The last link frees the blocks while the record still points to them, and then the node.
        // With a count of 2 only the count drops to 1 and the data stays for the other link.
        if (record.linkCount <= 1)
        {
            node->inode->FreeAllBlocks();
            table->FreeINode(number);
            // Forgetting the number keeps NodeFor from handing out this dead Node if the number is
            // used again.
            objects.erase(number);
            openFolders.erase(number);
        }
        else
        {
            --record.linkCount;
            node->inode->Store();
        }
    }
    parent->entries.erase(entry);
    return SaveFolder(*parent);
}

bool FileSystem::Truncate(Node& file)
{
    const std::lock_guard lock(mutex);
    if (!IsWritable() || file.inode->freed)
        return false;
    const bool freed = file.inode->FreeAllBlocks();
    // FreeAllBlocks leaves the size alone. With 4096-byte blocks and an old size of 5000, a later
    // write at 0 would look for an existing block, find none and stop.
    file.inode->record.size = 0;
    file.inode->filePosition = 0;
    // No data write follows here that would save the bitmaps, as INode::Write does at its end.
    Device().SaveGroups();
    return file.inode->Store() && freed;
}

std::uint64_t FileSystem::ReadData(Node& file, std::uint64_t position, void* destination, std::uint64_t count)
{
    const std::lock_guard lock(mutex);
    auto& inode = *file.inode;
    inode.filePosition = std::min(position, inode.record.size);
    return inode.Read(destination, count);
}

std::uint64_t FileSystem::WriteData(Node& file, std::uint64_t position, const void* source, std::uint64_t count)
{
    const std::lock_guard lock(mutex);
    auto& inode = *file.inode;
    // A file never gets a gap: writing at 9000 into a file of 5000 bytes starts at 5000.
    // INode::Write depends on this, since it can only append the block right after the last one.
    inode.filePosition = std::min(position, inode.record.size);
    return inode.Write(source, count);
}

} // namespace qel::fs1
