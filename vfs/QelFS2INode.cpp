/*
 * Stores what directories and files share, the record head and then the name; Read starts at the
 * name, so the head must already be consumed.
 */
#include "vfs/QelFS2INode.h"

#include "vfs/QelFS2NameField.h"

namespace qel::fs2
{

INode::INode(FileSystem& fileSystem, std::uint32_t typeId, std::int32_t inodeKind) noexcept
    : FileObject(fileSystem, typeId), kind(inodeKind)
{
}

void INode::Write(juce::OutputStream& stream)
{
    WriteHead(stream);
    NameField::Write(GetFileSystem(), stream, name);
}

void INode::Read(juce::InputStream& stream)
{
    name = NameField::Read(GetFileSystem(), stream);
}

} // namespace qel::fs2
