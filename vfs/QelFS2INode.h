#pragma once

#include "vfs/QelFS2FileObject.h"

#include <cstdint>
#include <string>

namespace qel::fs2
{

/** A named entry of a version-2 container's tree: a directory or a file. The record is the head
    and the 256-byte name field; the kind is fixed by the class, not stored.

    Thread safety: see FileObject.
*/
class INode : public FileObject
{
public:
    static constexpr std::int32_t fileKind = 0;
    static constexpr std::int32_t directoryKind = 1;

    [[nodiscard]] std::int32_t GetKind() const noexcept { return kind; }
    [[nodiscard]] bool IsDirectory() const noexcept { return kind == directoryKind; }

    void Write(juce::OutputStream& stream) override;
    void Read(juce::InputStream& stream) override;

    /** The entry's name: UTF-8 bytes. */
    std::string name;

protected:
    INode(FileSystem& fileSystem, std::uint32_t typeId, std::int32_t kind) noexcept;

private:
    std::int32_t kind;
};

} // namespace qel::fs2
