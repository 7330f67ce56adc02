#pragma once

#include "vfs/QelFS2FileObject.h"
#include "vfs/QelFS2Handle.h"

#include <array>
#include <cstdint>
#include <string>

namespace qel::fs2
{

class Directory;

/** The header record of a version-2 container (object id 0, 305 bytes):

    0 "QFS2", 4 format version (32-bit), 8 MD5 of bytes 24 to the end of the file, 24 reserved
    64-bit word, 32 next free offset, 40 root directory id, 48 container name (256 bytes, never
    enciphered: a 0 byte and filler after a shorter name), 304 names-enciphered flag.

    Thread safety: see FileObject.
*/
class Header final : public FileObject
{
public:
    static constexpr int recordSize = 305;

    explicit Header(FileSystem& fileSystem) noexcept;

    void Write(juce::OutputStream& stream) override;
    /** Reads nothing, and keeps the defaults, when fewer than 305 bytes follow the type id. */
    void Read(juce::InputStream& stream) override;
    /** Removes the root directory. */
    void Remove() override;
    void UnloadReferences() override { root.Unload(); }

    std::int32_t version = 3;
    std::array<std::uint8_t, 16> checksum {};
    std::int64_t reserved = 0;
    std::int64_t nextFreeOffset = 0;
    Handle<Directory> root;
    std::string name;
    bool namesEnciphered = true;

    /** False when the record was too short to read; the fields then hold their defaults. */
    bool complete = false;
};

} // namespace qel::fs2
