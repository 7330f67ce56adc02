#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace qel::fs2
{

class FileSystem;

/** Type ids that open every stored record of a version-2 container, from format version 3 on.
    Before version 3 a record stores the header's id plus the kind's index instead. */
namespace TypeId
{
/** "QFS2" read as a little-endian 32-bit number; the header begins with it in every version. */
constexpr std::uint32_t header = 0x32534651u;
constexpr std::uint32_t file = 0x675850E4u;
constexpr std::uint32_t directory = 0x2FBA3632u;
constexpr std::uint32_t bpTree = 0x1847B398u;
constexpr std::uint32_t innerNode = 0x4F9C82ABu;
constexpr std::uint32_t leafNode = 0x3CA86AAFu;

/** The kind's index before version 3 (header 0 ... leaf node 5), or -1 for an unknown id. */
int IndexOf(std::uint32_t typeId) noexcept;
/** The type id of the kind with that index (0 to 5); 0 for any other index. */
std::uint32_t FromIndex(int index) noexcept;
} // namespace TypeId

/** Base of every stored object of a version-2 container: header, directories, files, trees and
    tree nodes. An object's id is the byte offset of its record in the container file.

    Loaded objects are owned by the shared pointers of handles (Handle); when the last one goes,
    the file system keeps the object (read-only containers) or writes it back when it changed and
    deletes it (read-write containers).

    Thread safety: objects of a read-only container are only read after loading, from any thread.
    A read-write container is used by one thread at a time.
*/
class FileObject
{
public:
    FileObject(FileSystem& fileSystem, std::uint32_t typeId) noexcept;
    virtual ~FileObject() = default;

    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    /** Writes the whole record from the type id on, at the stream's position. */
    virtual void Write(juce::OutputStream& stream);
    /** Reads the kind's fields from a stream positioned just after the type id. */
    virtual void Read(juce::InputStream& stream);
    /** Runs when the object is removed: removes the objects it refers to. */
    virtual void Remove();

    /** Lets go of the objects its handles hold, keeping their ids. The file system calls it on
        every live object when it closes, so handles of a damaged container that refer back to an
        object (a cycle of shared pointers) cannot keep objects alive past closing. */
    virtual void UnloadReferences() {}

    [[nodiscard]] std::uint32_t GetTypeId() const noexcept { return typeId; }
    [[nodiscard]] FileSystem& GetFileSystem() const noexcept { return *fileSystem; }

    [[nodiscard]] bool IsRemoved() const noexcept { return removed; }
    void SetRemoved() noexcept { removed = true; }

    /** Objects made or modified in a read-write container are marked, and only marked objects
        are written back, so reading a container read-write leaves its bytes as they were. */
    void MarkChanged() noexcept { changed = true; }
    [[nodiscard]] bool IsChanged() const noexcept { return changed; }

protected:
    /** Writes the head: the type id from version 3 on, the header id plus the index before. */
    void WriteHead(juce::OutputStream& stream) const;

private:
    std::uint32_t typeId;
    FileSystem* fileSystem;
    bool removed = false;
    bool changed = false;
};

} // namespace qel::fs2
