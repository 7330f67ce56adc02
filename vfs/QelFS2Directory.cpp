#include "vfs/QelFS2Directory.h"

namespace qel::fs2
{

Directory::Directory(FileSystem& fileSystem) noexcept : INode(fileSystem, TypeId::directory, directoryKind) {}

void Directory::Write(juce::OutputStream& stream)
{
    INode::Write(stream);
    stream.writeInt64(tree.GetId());
}

void Directory::Read(juce::InputStream& stream)
{
    INode::Read(stream);
    tree = Handle<BPTree>(&GetFileSystem(), stream.readInt64());
}

void Directory::Remove()
{
    tree.Remove();
}

Handle<INode> Directory::Find(const std::string& entryName) const
{
    const auto loadedTree = tree.Get();
    if (loadedTree == nullptr)
        return {};
    // Find gives End when the name is absent, and End holds no entry.
    const auto found = loadedTree->Find(entryName);
    const auto* entry = found.GetEntry();
    return entry != nullptr ? entry->value : Handle<INode>();
}

BPTree::Iterator Directory::Begin() const
{
    const auto loadedTree = tree.Get();
    return loadedTree != nullptr ? loadedTree->Begin() : BPTree::Iterator();
}

BPTree::Iterator Directory::End() const
{
    const auto loadedTree = tree.Get();
    return loadedTree != nullptr ? loadedTree->End() : BPTree::Iterator();
}

} // namespace qel::fs2
