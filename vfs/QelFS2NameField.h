#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace qel::fs2
{

class FileSystem;

/** The 256-byte name field of directories, files and tree keys in a version-2 container.

    The field holds the name's UTF-8 bytes, a 0 byte when there is room, and filler. When the
    container's names-enciphered flag is set the whole field is enciphered with the name cipher
    as 32 blocks, at the position of the field in the container file (0 before version 3), and
    the name is cut to 255 bytes so the 0 byte always fits.

    Thread safety: as the stream and file system it is given.
*/
class NameField
{
public:
    static constexpr int size = 256;

    /** Reads the field at the stream's position; the name is the bytes up to the first 0 (all
        256 when there is none). */
    [[nodiscard]] static std::string Read(FileSystem& fileSystem, juce::InputStream& stream);

    /** Writes the field for name at the stream's position. */
    static void Write(FileSystem& fileSystem, juce::OutputStream& stream, const std::string& name);

    NameField() = delete;
};

} // namespace qel::fs2
