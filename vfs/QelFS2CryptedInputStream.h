#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>

namespace qel
{
class Crypter;
}

namespace qel::fs2
{

/** A read-only stream that deciphers a file of a version-2 container chunk by chunk.

    The data is read in whole 512-byte chunks from the inner stream; each chunk is deciphered once
    (at position data offset + chunk start from version 3 on, 0 before) and reads within it are
    plain copies. Setting the position drops the current chunk, so sequential readers should not
    seek between reads. Large reads from a chunk boundary take the whole chunks they cover in one
    read of the container and decipher them in the caller's buffer. A chunk of which nothing can be read sets the failed flag, which only
    setting the position clears.

    Thread safety: one thread at a time per stream; the cipher is shared and only read. Delete
    the stream before the file system is closed; the cipher must outlive it.
*/
class CryptedInputStream final : public juce::InputStream
{
public:
    static constexpr int chunkSize = 512;

    CryptedInputStream(std::unique_ptr<juce::InputStream> inner, std::int64_t totalLength,
                       const Crypter& cipher, std::int64_t dataOffset, std::int32_t version) noexcept;

    juce::int64 getTotalLength() override { return totalLength; }
    bool isExhausted() override { return position >= totalLength || failed; }
    int read(void* destination, int byteCount) override;
    juce::int64 getPosition() override { return position; }
    /** Refused (false) outside 0 to the total length; clears the failed flag. */
    bool setPosition(juce::int64 newPosition) override;

private:
    bool LoadChunk();
    enum class WholeChunks
    {
        notApplicable,
        read,
        failed
    };
    WholeChunks ReadWholeChunks(std::uint8_t* out, int byteCount, int& delivered);

    std::unique_ptr<juce::InputStream> inner;
    std::int64_t totalLength;
    const Crypter& cipher;
    std::int64_t position = 0;
    std::array<std::uint8_t, chunkSize> plain {};
    std::array<std::uint8_t, chunkSize> raw {};
    int offsetInChunk = chunkSize; // chunkSize: no chunk loaded
    bool failed = false;
    std::int64_t dataOffset;
    std::int32_t version;
};

} // namespace qel::fs2
