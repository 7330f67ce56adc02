#pragma once

#include "vfs/QelFS1INodeTable.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qel::fs1
{

/** Files and folders of one open version-1 container, named by paths relative to its root
    ("a/b", with "" or "/" the root and ".__manifest__." the manifest, which no folder lists).

    A folder's data is its entry list in name order: 16-bit name length, the name, 64-bit node
    number; "..", written into every folder made here, names the parent. One object stands for
    each open node, so two paths naming one node share it; folders once opened stay loaded until
    the container closes.

    Thread safety: every operation takes the container's one recursive mutex (streams on its
    files take it too), so the storage below is only ever used by one thread at a time. */
class FileSystem
{
public:
    /** One open file or folder. */
    struct Node
    {
        std::shared_ptr<INode> inode;
        bool isFolder = false;
        std::map<std::string, std::uint64_t> entries; // folders only, byte order
        bool loaded = false;
        bool dirty = false;
    };
    using NodePtr = std::shared_ptr<Node>;

    struct EntryInfo
    {
        bool exists = false;
        bool isFolder = false;
    };

    static constexpr const char* manifestName = ".__manifest__.";

    explicit FileSystem(std::unique_ptr<INodeTable> table);
    /** Saves dirty folders and nodes, the group bitmaps and the node table when writable. */
    ~FileSystem();

    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    [[nodiscard]] bool IsWritable() const noexcept { return table->Device().IsWritable(); }
    [[nodiscard]] BlockDevice& Device() noexcept { return table->Device(); }
    [[nodiscard]] std::recursive_mutex& Mutex() noexcept { return mutex; }

    /** The file at path; null for a folder or nothing. */
    NodePtr OpenFile(const std::string& path);
    /** The folder at path; null for a file or nothing. */
    NodePtr OpenFolder(const std::string& path);
    /** A new, empty file; null when the path exists or its folder does not. The manifest is
        created on first use and recorded in the header. */
    NodePtr CreateFile(const std::string& path);
    /** A new folder holding "..", saved with its parent; null when the path exists. */
    NodePtr CreateFolder(const std::string& path);
    /** Removes a file or an empty folder (only ".." inside); false otherwise. */
    bool Delete(const std::string& path);
    [[nodiscard]] EntryInfo GetInfo(const std::string& path);
    /** The entry names of a folder in name order, without "." and "..". */
    [[nodiscard]] std::vector<std::string> List(const std::string& path);

    /** Frees a file's blocks and makes it empty. */
    bool Truncate(Node& file);
    /** Writes a folder's entries back; its size becomes the length of the list. */
    bool SaveFolder(Node& folder);

    /** Reads or writes a file's data at position (clamped to its size); the count moved. */
    std::uint64_t ReadData(Node& file, std::uint64_t position, void* destination, std::uint64_t count);
    std::uint64_t WriteData(Node& file, std::uint64_t position, const void* source, std::uint64_t count);

private:
    NodePtr NodeFor(std::uint64_t number);
    /** A new node of type (0 file, 1 folder) entered in path's parent folder, which is saved. */
    std::shared_ptr<INode> NewEntry(const std::string& path, std::uint16_t type, NodePtr& parent);
    bool LoadEntries(Node& folder);
    /** The node number of path, or none. */
    std::uint64_t Resolve(const std::string& path);
    static void SplitParent(const std::string& path, std::string& parent, std::string& name);

    std::unique_ptr<INodeTable> table;
    std::map<std::uint64_t, std::weak_ptr<Node>> objects;
    std::map<std::uint64_t, NodePtr> openFolders; // kept until the container closes
    std::recursive_mutex mutex;
};

} // namespace qel::fs1
