#pragma once

#include "vfs/QelFS2INode.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace qel::fs2
{

/** A file of a version-2 container (277 bytes): head, name field, size (64-bit), data offset
    (64-bit, -1 without data), cipher mode (one signed byte).

    Cipher mode 0 stores the data plain; 1 enciphers it with the container's name cipher; any
    other value (stored bytes of 128 and up included) with the content cipher that the volume
    sets. Enciphered data occupies the size rounded up to 512 bytes; each 512-byte chunk is
    enciphered on its own at position data offset + 512 * k (0 before version 3).

    Thread safety: see FileObject.
*/
class File final : public INode
{
public:
    static constexpr int recordSize = 277;
    static constexpr int chunkSize = 512;

    explicit File(FileSystem& fileSystem) noexcept;

    void Write(juce::OutputStream& stream) override;
    void Read(juce::InputStream& stream) override;

    /** A stream over the file's contents, owned by the caller and to be deleted before the file
        system is closed; null when the mode needs a content cipher the container does not have.
        Any thread. */
    [[nodiscard]] std::unique_ptr<juce::InputStream> CreateInputStream() const;

    /** The number of bytes the data occupies in the container: the size, rounded up to whole
        chunks when enciphered. */
    [[nodiscard]] std::int64_t GetStoredLength() const noexcept;

    std::int64_t size = 0;
    std::int64_t dataOffset = -1;
    std::int32_t cipherMode = 0;
};

} // namespace qel::fs2
