#include "vfs/QelFS2FileObject.h"

#include "vfs/QelFS2FileSystem.h"

#include <array>

namespace qel::fs2
{
namespace
{
constexpr std::array<std::uint32_t, 6> idsByIndex { TypeId::header, TypeId::file, TypeId::directory,
                                                    TypeId::bpTree, TypeId::innerNode, TypeId::leafNode };
} // namespace

int TypeId::IndexOf(std::uint32_t typeId) noexcept
{
    for (std::size_t i = 0; i < idsByIndex.size(); ++i)
        if (idsByIndex[i] == typeId)
            return static_cast<int>(i);
    return -1;
}

std::uint32_t TypeId::FromIndex(int index) noexcept
{
    return index >= 0 && index < static_cast<int>(idsByIndex.size()) ? idsByIndex[static_cast<std::size_t>(index)] : 0u;
}

FileObject::FileObject(FileSystem& owner, std::uint32_t id) noexcept : typeId(id), fileSystem(&owner) {}

void FileObject::WriteHead(juce::OutputStream& stream) const
{
    auto head = typeId;
    if (fileSystem->GetVersion() < 3)
        head = TypeId::header + static_cast<std::uint32_t>(TypeId::IndexOf(typeId));
    stream.writeInt(static_cast<int>(head));
}

void FileObject::Write(juce::OutputStream& stream)
{
    WriteHead(stream);
}

void FileObject::Read(juce::InputStream& /*stream*/) {}

void FileObject::Remove() {}

} // namespace qel::fs2
