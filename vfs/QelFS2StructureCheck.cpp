/*
 * Walks the whole container from the root directory and stops at the first broken rule. Run takes
 * directories from a pending list; CheckDirectory checks each one's tree through CheckNode, then
 * follows the leaf chain and passes the entries to CheckEntry. Subdirectories go back on the list,
 * while files are checked at once. One set of visited ids serves directories, trees, nodes and
 * files alike.
 */
#include "vfs/QelFS2StructureCheck.h"

#include "vfs/QelFS2BPTree.h"
#include "vfs/QelFS2Directory.h"
#include "vfs/QelFS2File.h"
#include "vfs/QelFS2FileSystem.h"

#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

namespace qel::fs2
{
namespace
{

// Good for one Run: the visited ids stay, so a second Run would fail at the root.
class Checker
{
public:
    explicit Checker(FileSystem& fs) : fileSystem(fs), containerLength(fs.GetFile().getSize()) {}

    bool Run()
    {
        const auto header = fileSystem.GetHeader();
        if (header == nullptr || !header->complete || header->root.IsEmpty())
            return false;

        // An explicit list instead of recursion, so deeply nested folders don't deepen the call
        // stack.
        std::vector<Handle<INode>> pending { Handle<INode>(header->root) };
        while (!pending.empty())
        {
            const auto handle = pending.back();
            pending.pop_back();
            // Comes before the load, so a directory that contains itself is refused when it is
            // taken from the list again.
            if (!Visit(handle.GetId()))
                return false;
            const auto directory = std::dynamic_pointer_cast<Directory>(handle.Get());
            if (directory == nullptr || !CheckDirectory(*directory, pending))
                return false;
        }
        return true;
    }

private:
    // Each record may be reached once; a second visit means a cycle or a shared record.
    bool Visit(std::int64_t id) { return id >= 0 && visited.insert(id).second; }

    bool CheckFile(const File& file) const
    {
        if (file.size < 0)
            return false;
        // An empty file occupies no bytes, so its offset isn't looked at.
        if (file.size == 0)
            return true;
        const auto stored = file.GetStoredLength();
        // The first comparison keeps the sum from overflowing. In a container of 1000 bytes,
        // offset 900 with 100 stored bytes ends at 1000 and passes; 101 stored bytes fail.
        return file.dataOffset >= 0 && file.dataOffset <= std::numeric_limits<std::int64_t>::max() - stored
               && file.dataOffset + stored <= containerLength;
    }

    bool CheckDirectory(const Directory& directory, std::vector<Handle<INode>>& pending)
    {
        if (directory.tree.IsEmpty())
            return true; // a directory without a tree has no entries
        if (!Visit(directory.tree.GetId()))
            return false;
        const auto tree = directory.tree.Get();
        if (tree == nullptr)
            return false;
        if (tree->root.IsEmpty())
            return tree->firstLeafId == -1 && tree->lastLeafId == -1;

        // CheckNode fills this from left to right, which gives the order the chain must have.
        std::vector<std::int64_t> leaves;
        if (!CheckNode(tree->root, 0, leaves))
            return false;

        // The chain from the first leaf must visit the leaves of the tree, in order, and end at
        // the last leaf.
        if (leaves.empty() || tree->firstLeafId != leaves.front() || tree->lastLeafId != leaves.back())
            return false;
        // Kept across leaves, so the first key of a leaf must also be greater than the last key of
        // the leaf before. Equal keys fail.
        std::optional<std::string> previousKey;
        for (std::size_t i = 0; i < leaves.size(); ++i)
        {
            // No Visit here: CheckNode has already recorded the leaf's id, and a second visit
            // would fail.
            const auto leaf = Handle<BPTree::LeafNode>(&fileSystem, leaves[i]).Get();
            if (leaf == nullptr)
                return false;
            // For leaves 5, 9 and 12 the expected links are 9, 12 and -1.
            const std::int64_t expectedNext = i + 1 < leaves.size() ? leaves[i + 1] : -1;
            if (leaf->nextId != expectedNext)
                return false;
            for (const auto& entry : leaf->entries)
            {
                if (previousKey.has_value() && !(*previousKey < entry.key))
                    return false;
                previousKey = entry.key;
                if (!CheckEntry(entry, pending))
                    return false;
            }
        }
        return true;
    }

    bool CheckEntry(const BPTree::Entry& entry, std::vector<Handle<INode>>& pending)
    {
        const auto inode = entry.value.Get();
        if (inode == nullptr)
            return false;
        if (inode->IsDirectory())
        {
            // Not visited yet, because Run does that when it takes the directory from the list.
            pending.push_back(entry.value);
            return true;
        }
        if (!Visit(entry.value.GetId()))
            return false;
        const auto* file = dynamic_cast<const File*>(inode.get());
        return file != nullptr && CheckFile(*file);
    }

    bool CheckNode(const Handle<BPTree::Node>& handle, int depth, std::vector<std::int64_t>& leaves)
    {
        // The root has depth 0, so at most maximumDepth levels are entered, which bounds the
        // recursion in a damaged tree.
        if (depth >= BPTree::maximumDepth || !Visit(handle.GetId()))
            return false;
        const auto node = handle.Get();
        if (node == nullptr || !node->intact)
            return false;
        for (std::size_t i = 1; i < node->entries.size(); ++i)
            if (!(node->entries[i - 1].key < node->entries[i].key))
                return false;

        if (node->IsLeaf())
        {
            leaves.push_back(handle.GetId());
            return true;
        }
        const auto& inner = static_cast<const BPTree::InnerNode&>(*node);
        // Each key separates two neighbouring children, so 3 keys need 4 children.
        if (inner.children.size() != inner.entries.size() + 1)
            return false;
        for (const auto& child : inner.children)
            if (!CheckNode(child, depth + 1, leaves))
                return false;
        return true;
    }

    FileSystem& fileSystem;
    std::int64_t containerLength;
    std::unordered_set<std::int64_t> visited;
};

} // namespace

bool StructureCheck::Run(FileSystem& fileSystem)
{
    return Checker(fileSystem).Run();
}

} // namespace qel::fs2
