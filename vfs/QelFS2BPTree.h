#pragma once

#include "vfs/QelFS2FileObject.h"
#include "vfs/QelFS2Handle.h"
#include "vfs/QelFS2INode.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qel::fs2
{

/** The B+ tree that indexes one directory of a version-2 container by entry name.

    Record (28 bytes): head, root node id (-1 for an empty tree), first leaf id, last leaf id.
    Leaves are chained by their next-leaf ids, so a directory lists in key order by walking them.
    Keys compare as UTF-8 bytes, which is Unicode code point order, case-sensitively ("B" < "a").

    The engine only reads trees; containers are authored by the packing tool (Builder).

    Thread safety: see FileObject; searches and walks from any thread, each with its own
    iterators.
*/
class BPTree final : public FileObject
{
public:
    static constexpr int recordSize = 28;
    /** Bytes of one node entry: the key's name field and the value id. */
    static constexpr int entrySize = 264;

    struct Entry
    {
        std::string key;
        Handle<INode> value;
    };

    /** Common part of inner and leaf nodes: head, key count n, n entries. */
    class Node : public FileObject
    {
    public:
        [[nodiscard]] bool IsLeaf() const noexcept { return leaf; }

        void Write(juce::OutputStream& stream) override;
        void Read(juce::InputStream& stream) override;
        /** Removes the value of every entry and empties the entry list. */
        void Remove() override;
        void UnloadReferences() override;

        /** Removes entry index and its value. */
        virtual void RemoveAt(std::size_t index);
        /** A debugging listing of the keys on the standard error stream. */
        virtual void Dump(const std::string& indent);

        std::vector<Entry> entries;

        /** False when the stored key count was negative or larger than the record can hold; the
            node then reads as empty. */
        bool intact = true;

    protected:
        Node(FileSystem& fileSystem, std::uint32_t typeId, bool isLeaf) noexcept;
        /** The bytes that follow the entries for n keys. */
        [[nodiscard]] virtual std::int64_t TailSize(std::int64_t keyCount) const noexcept = 0;

    private:
        bool leaf;
    };

    /** Inner node: n keys and n + 1 children; child i holds keys from key i - 1 (inclusive) up
        to key i (exclusive). */
    class InnerNode final : public Node
    {
    public:
        explicit InnerNode(FileSystem& fileSystem);

        void Write(juce::OutputStream& stream) override;
        void Read(juce::InputStream& stream) override;
        /** Removes every child first. */
        void Remove() override;
        void UnloadReferences() override;
        void RemoveAt(std::size_t index) override;
        void Dump(const std::string& indent) override;

        /** The number of keys not greater than key: the child to descend into. */
        [[nodiscard]] std::size_t FindChild(const std::string& key) const;

        std::vector<Handle<Node>> children;

    protected:
        [[nodiscard]] std::int64_t TailSize(std::int64_t keyCount) const noexcept override { return 8 * (keyCount + 1); }
    };

    /** Leaf node: n keys naming INodes, then a stored sibling id that is never followed, then the
        next leaf's id (-1 for the last leaf). */
    class LeafNode final : public Node
    {
    public:
        explicit LeafNode(FileSystem& fileSystem) noexcept;

        void Write(juce::OutputStream& stream) override;
        void Read(juce::InputStream& stream) override;
        /** Clears both links first. */
        void Remove() override;

        /** The index of the first key not less than key. */
        [[nodiscard]] std::size_t LowerBound(const std::string& key) const;

        std::int64_t siblingId = -1;
        std::int64_t nextId = -1;

    protected:
        [[nodiscard]] std::int64_t TailSize(std::int64_t /*keyCount*/) const noexcept override { return 16; }
    };

    /** A position in the chained leaves: a leaf and an entry index. */
    class Iterator
    {
    public:
        Iterator() noexcept = default;
        Iterator(Handle<LeafNode> leaf, std::int32_t index) noexcept;

        /** The entry at the position; null when the index is outside the leaf or it cannot load. */
        [[nodiscard]] const Entry* GetEntry() const;

        /** Next entry; across to the next leaf at the end of one. */
        Iterator& operator++();

        /** Equal when both the leaf id and the index agree. */
        [[nodiscard]] bool operator==(const Iterator& other) const noexcept
        {
            return index == other.index && leaf.GetId() == other.leaf.GetId();
        }
        [[nodiscard]] bool operator!=(const Iterator& other) const noexcept { return !(*this == other); }

        [[nodiscard]] std::int64_t GetLeafId() const noexcept { return leaf.GetId(); }
        [[nodiscard]] std::int32_t GetIndex() const noexcept { return index; }

    private:
        Handle<LeafNode> leaf;
        std::int32_t index = 0;
    };

    explicit BPTree(FileSystem& fileSystem) noexcept;

    void Write(juce::OutputStream& stream) override;
    void Read(juce::InputStream& stream) override;
    /** Clears the leaf ids and removes the root node. */
    void Remove() override;
    void UnloadReferences() override { root.Unload(); }

    /** The entry with exactly this key, or End. */
    [[nodiscard]] Iterator Find(const std::string& key) const;
    /** Entry 0 of the first leaf. */
    [[nodiscard]] Iterator Begin() const;
    /** One past the last entry of the last leaf. */
    [[nodiscard]] Iterator End() const;

    /** Calls visit for every entry in key order by walking the leaf chain from the first leaf.
        Stops at the last leaf, at a leaf that cannot load, and at a leaf seen before, so a
        damaged chain never loops. visit returns false to stop early. */
    void ForEachEntry(const std::function<bool(const Entry&)>& visit) const;

    /** Trees deeper than this are damaged; a search gives up there. */
    static constexpr int maximumDepth = 64;

    Handle<Node> root;
    std::int64_t firstLeafId = -1;
    std::int64_t lastLeafId = -1;
};

} // namespace qel::fs2
