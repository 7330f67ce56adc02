#pragma once

#include "vfs/QelFS2BPTree.h"
#include "vfs/QelFS2Handle.h"
#include "vfs/QelFS2INode.h"

#include <string>

namespace qel::fs2
{

/** A directory of a version-2 container (268 bytes: head, name field, id of its B+ tree). Its
    entries are the leaf entries of the tree, in key order.

    Thread safety: see FileObject; lookups and listings from any thread.
*/
class Directory final : public INode
{
public:
    static constexpr int recordSize = 268;

    explicit Directory(FileSystem& fileSystem) noexcept;

    void Write(juce::OutputStream& stream) override;
    void Read(juce::InputStream& stream) override;
    /** Removes the tree. */
    void Remove() override;
    void UnloadReferences() override { tree.Unload(); }

    /** The entry named exactly name; an empty handle when there is none. */
    [[nodiscard]] Handle<INode> Find(const std::string& entryName) const;

    /** Iterators over the entries; equal when the directory has none (or no tree). */
    [[nodiscard]] BPTree::Iterator Begin() const;
    [[nodiscard]] BPTree::Iterator End() const;

    Handle<BPTree> tree;
};

} // namespace qel::fs2
