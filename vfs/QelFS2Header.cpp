/*
 * Writes and reads the container's leading record field by field. Write and Read must keep the
 * same order and widths, as nothing in the record labels its fields. The root directory is stored
 * as a bare id and becomes a handle on reading, so the directory itself isn't loaded here.
 */
#include "vfs/QelFS2Header.h"

#include "vfs/QelFS2Directory.h"
#include "vfs/QelFS2FileSystem.h"

#include <algorithm>
#include <cstring>

namespace qel::fs2
{

Header::Header(FileSystem& fileSystem) noexcept : FileObject(fileSystem, TypeId::header) {}

void Header::Write(juce::OutputStream& stream)
{
    WriteHead(stream);
    stream.writeInt(version);
    stream.write(checksum.data(), checksum.size());
    stream.writeInt64(reserved);
    stream.writeInt64(nextFreeOffset);
    stream.writeInt64(root.GetId());

    std::array<char, 256> field {};
    // A longer name is cut to 256 bytes. With "abc", bytes 0 to 2 hold the name, byte 3 stays 0
    // from the initialiser and bytes 4 to 255 get filler.
    const std::size_t count = std::min<std::size_t>(name.size(), field.size());
    std::memcpy(field.data(), name.data(), count);
    if (count < field.size())
        for (std::size_t i = count + 1; i < field.size(); ++i)
            field[i] = static_cast<char>(GetFileSystem().NextFiller() & 0xFF);
    stream.write(field.data(), field.size());
    stream.writeByte(namesEnciphered ? 1 : 0);
}

void Header::Read(juce::InputStream& stream)
{
    const auto total = stream.getTotalLength();
    if (total - stream.getPosition() < recordSize)
        return;

    version = stream.readInt();
    stream.read(checksum.data(), static_cast<int>(checksum.size()));
    reserved = stream.readInt64();
    nextFreeOffset = stream.readInt64();
    root = Handle<Directory>(&GetFileSystem(), stream.readInt64());

    std::array<char, 256> field {};
    stream.read(field.data(), static_cast<int>(field.size()));
    // Without a 0 byte, find returns the end and the name takes all 256 bytes.
    name.assign(field.begin(), std::find(field.begin(), field.end(), '\0'));
    namesEnciphered = stream.readByte() != 0;
    // Set last, so the early return above leaves it false and StructureCheck refuses the
    // container.
    complete = true;
}

void Header::Remove()
{
    // Loads the root if needed, runs its removal hook and leaves this handle empty.
    root.Remove();
}

} // namespace qel::fs2
