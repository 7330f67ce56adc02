#include "vfs/QelFS2BPTree.h"

#include "vfs/QelFS2FileSystem.h"
#include "vfs/QelFS2NameField.h"

#include <algorithm>
#include <iostream>
#include <unordered_set>

namespace qel::fs2
{

//==================================================================================================
BPTree::Node::Node(FileSystem& fileSystem, std::uint32_t typeId, bool isLeaf) noexcept
    : FileObject(fileSystem, typeId), leaf(isLeaf)
{
}

void BPTree::Node::Write(juce::OutputStream& stream)
{
    WriteHead(stream);
    stream.writeInt(static_cast<int>(entries.size()));
    for (const auto& entry : entries)
    {
        NameField::Write(GetFileSystem(), stream, entry.key);
        stream.writeInt64(entry.value.GetId());
    }
}

void BPTree::Node::Read(juce::InputStream& stream)
{
    const std::int64_t count = stream.readInt();
    // A damaged count must neither loop for long nor allocate without bound: the record has to
    // fit in what is left of the file.
    const std::int64_t remaining = stream.getTotalLength() - stream.getPosition();
    if (count < 0 || count > remaining / entrySize || count * entrySize + TailSize(count) > remaining)
    {
        intact = false;
        return;
    }

    entries.resize(static_cast<std::size_t>(count));
    for (auto& entry : entries)
    {
        entry.key = NameField::Read(GetFileSystem(), stream);
        entry.value = Handle<INode>(&GetFileSystem(), stream.readInt64());
    }
}

void BPTree::Node::Remove()
{
    for (auto& entry : entries)
        entry.value.Remove();
    entries.clear();
}

void BPTree::Node::UnloadReferences()
{
    for (auto& entry : entries)
        entry.value.Unload();
}

void BPTree::Node::RemoveAt(std::size_t index)
{
    if (index >= entries.size())
        return;
    entries[index].value.Remove();
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    MarkChanged();
}

void BPTree::Node::Dump(const std::string& indent)
{
    std::cerr << indent << "( ";
    for (const auto& entry : entries)
        std::cerr << entry.key << " ";
    std::cerr << ")" << std::endl;
}

//==================================================================================================
BPTree::InnerNode::InnerNode(FileSystem& fileSystem) : Node(fileSystem, TypeId::innerNode, false)
{
    children.emplace_back();
}

void BPTree::InnerNode::Write(juce::OutputStream& stream)
{
    Node::Write(stream);
    // The record always has one more child than keys.
    for (std::size_t i = 0; i <= entries.size(); ++i)
        stream.writeInt64(i < children.size() ? children[i].GetId() : -1);
}

void BPTree::InnerNode::Read(juce::InputStream& stream)
{
    Node::Read(stream);
    children.clear();
    if (!intact)
        return;
    children.reserve(entries.size() + 1);
    for (std::size_t i = 0; i <= entries.size(); ++i)
        children.emplace_back(&GetFileSystem(), stream.readInt64());
}

void BPTree::InnerNode::Remove()
{
    for (auto& child : children)
        child.Remove();
    children.clear();
    Node::Remove();
}

void BPTree::InnerNode::UnloadReferences()
{
    for (auto& child : children)
        child.Unload();
    Node::UnloadReferences();
}

void BPTree::InnerNode::RemoveAt(std::size_t index)
{
    if (index >= entries.size())
        return;
    if (index + 1 < children.size())
    {
        children[index + 1].Remove();
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(index + 1));
    }
    Node::RemoveAt(index);
}

void BPTree::InnerNode::Dump(const std::string& indent)
{
    Node::Dump(indent);
    for (const auto& child : children)
        if (const auto node = child.Get())
            node->Dump(indent + "\t");
}

std::size_t BPTree::InnerNode::FindChild(const std::string& key) const
{
    const auto found = std::upper_bound(entries.begin(), entries.end(), key,
                                        [](const std::string& k, const Entry& e) { return k < e.key; });
    return static_cast<std::size_t>(found - entries.begin());
}

//==================================================================================================
BPTree::LeafNode::LeafNode(FileSystem& fileSystem) noexcept : Node(fileSystem, TypeId::leafNode, true) {}

void BPTree::LeafNode::Write(juce::OutputStream& stream)
{
    Node::Write(stream);
    stream.writeInt64(siblingId);
    stream.writeInt64(nextId);
}

void BPTree::LeafNode::Read(juce::InputStream& stream)
{
    Node::Read(stream);
    if (!intact)
        return;
    siblingId = stream.readInt64();
    nextId = stream.readInt64();
}

void BPTree::LeafNode::Remove()
{
    siblingId = -1;
    nextId = -1;
    Node::Remove();
}

std::size_t BPTree::LeafNode::LowerBound(const std::string& key) const
{
    const auto found = std::lower_bound(entries.begin(), entries.end(), key,
                                        [](const Entry& e, const std::string& k) { return e.key < k; });
    return static_cast<std::size_t>(found - entries.begin());
}

//==================================================================================================
BPTree::Iterator::Iterator(Handle<LeafNode> leafHandle, std::int32_t entryIndex) noexcept
    : leaf(std::move(leafHandle)), index(entryIndex)
{
}

const BPTree::Entry* BPTree::Iterator::GetEntry() const
{
    const auto node = leaf.Get();
    if (node == nullptr || index < 0 || static_cast<std::size_t>(index) >= node->entries.size())
        return nullptr;
    // The handle keeps the leaf alive for as long as this iterator holds it.
    return &node->entries[static_cast<std::size_t>(index)];
}

BPTree::Iterator& BPTree::Iterator::operator++()
{
    const auto node = leaf.Get();
    const auto count = node != nullptr ? static_cast<std::int32_t>(node->entries.size()) : 0;
    if (index + 1 < count)
        ++index;
    else if (node != nullptr && node->nextId != -1)
    {
        leaf = Handle<LeafNode>(leaf.GetFileSystem(), node->nextId);
        index = 0;
    }
    else
        index = count;
    return *this;
}

//==================================================================================================
BPTree::BPTree(FileSystem& fileSystem) noexcept : FileObject(fileSystem, TypeId::bpTree) {}

void BPTree::Write(juce::OutputStream& stream)
{
    WriteHead(stream);
    stream.writeInt64(root.GetId());
    stream.writeInt64(firstLeafId);
    stream.writeInt64(lastLeafId);
}

void BPTree::Read(juce::InputStream& stream)
{
    root = Handle<Node>(&GetFileSystem(), stream.readInt64());
    firstLeafId = stream.readInt64();
    lastLeafId = stream.readInt64();
}

void BPTree::Remove()
{
    firstLeafId = -1;
    lastLeafId = -1;
    root.Remove();
}

BPTree::Iterator BPTree::Find(const std::string& key) const
{
    if (root.IsEmpty())
        return End();

    Handle<Node> current = root;
    for (int depth = 0; depth < maximumDepth; ++depth)
    {
        const auto node = current.Get();
        if (node == nullptr)
            return End();
        if (!node->IsLeaf())
        {
            const auto& inner = static_cast<const InnerNode&>(*node);
            const auto child = inner.FindChild(key);
            if (child >= inner.children.size())
                return End();
            current = inner.children[child];
            continue;
        }
        const auto& leafNode = static_cast<const LeafNode&>(*node);
        const auto i = leafNode.LowerBound(key);
        if (i < leafNode.entries.size() && leafNode.entries[i].key == key)
            return Iterator(Handle<LeafNode>(current), static_cast<std::int32_t>(i));
        return End();
    }
    return End();
}

BPTree::Iterator BPTree::Begin() const
{
    if (firstLeafId == -1)
        return End();
    return Iterator(Handle<LeafNode>(&GetFileSystem(), firstLeafId), 0);
}

BPTree::Iterator BPTree::End() const
{
    if (lastLeafId == -1)
        return Iterator();
    Handle<LeafNode> last(&GetFileSystem(), lastLeafId);
    const auto node = last.Get();
    const auto count = node != nullptr ? static_cast<std::int32_t>(node->entries.size()) : 0;
    return Iterator(last, count);
}

void BPTree::ForEachEntry(const std::function<bool(const Entry&)>& visit) const
{
    std::unordered_set<std::int64_t> seen;
    std::int64_t leafId = firstLeafId;
    while (leafId != -1 && seen.insert(leafId).second)
    {
        const auto node = Handle<LeafNode>(&GetFileSystem(), leafId).Get();
        if (node == nullptr)
            return;
        for (const auto& entry : node->entries)
            if (!visit(entry))
                return;
        if (leafId == lastLeafId)
            return;
        leafId = node->nextId;
    }
}

} // namespace qel::fs2
