#include "vfs/QelFS2CryptedInputStream.h"

#include "vfs/Crypter.h"

#include <algorithm>
#include <cstring>

namespace qel::fs2
{

CryptedInputStream::CryptedInputStream(std::unique_ptr<juce::InputStream> innerStream, std::int64_t length,
                                       const Crypter& chunkCipher, std::int64_t offset, std::int32_t formatVersion) noexcept
    : inner(std::move(innerStream)), totalLength(length), cipher(chunkCipher), dataOffset(offset), version(formatVersion)
{
}

bool CryptedInputStream::LoadChunk()
{
    const std::int64_t chunkStart = position - position % chunkSize;
    offsetInChunk = static_cast<int>(position - chunkStart);

    if (!inner->setPosition(chunkStart))
        return false;
    const int got = inner->read(raw.data(), chunkSize);
    if (got <= 0)
        return false;
    if (got < chunkSize)
        std::fill(raw.begin() + got, raw.end(), std::uint8_t { 0 });

    const auto chunkPosition = version >= 3 ? static_cast<std::uint64_t>(dataOffset) + static_cast<std::uint64_t>(chunkStart) : 0u;
    return cipher.Decrypt(plain.data(), raw.data(), chunkSize / 8, chunkPosition);
}

CryptedInputStream::WholeChunks CryptedInputStream::ReadWholeChunks(std::uint8_t* out, int byteCount, int& delivered)
{
    // Only from a chunk boundary, and only chunks that lie wholly inside the file and the request:
    // they go straight into the caller's buffer and are deciphered there, each once.
    if (position % chunkSize != 0)
        return WholeChunks::notApplicable;
    const std::int64_t chunks = std::min<std::int64_t>((byteCount - delivered) / chunkSize, (totalLength - position) / chunkSize);
    if (chunks <= 0)
        return WholeChunks::notApplicable;
    const auto count = static_cast<int>(chunks * chunkSize);
    auto* target = out + delivered;
    if (!inner->setPosition(position) || inner->read(target, count) != count)
        return WholeChunks::notApplicable; // the chunk-by-chunk path handles a short container

    for (std::int64_t chunk = 0; chunk < chunks; ++chunk)
    {
        const std::int64_t chunkStart = position + chunk * chunkSize;
        const auto chunkPosition = version >= 3 ? static_cast<std::uint64_t>(dataOffset) + static_cast<std::uint64_t>(chunkStart) : 0u;
        auto* bytes = target + chunk * chunkSize;
        if (!cipher.Decrypt(bytes, bytes, chunkSize / 8, chunkPosition))
        {
            failed = true;
            position += chunk * chunkSize;
            delivered += static_cast<int>(chunk * chunkSize);
            return WholeChunks::failed;
        }
    }
    position += count;
    delivered += count;
    return WholeChunks::read;
}

int CryptedInputStream::read(void* destination, int byteCount)
{
    if (byteCount <= 0)
        return 0;
    auto* out = static_cast<std::uint8_t*>(destination);
    int delivered = 0;
    while (delivered < byteCount && position < totalLength)
    {
        if (offsetInChunk == chunkSize)
        {
            const auto whole = ReadWholeChunks(out, byteCount, delivered);
            if (whole == WholeChunks::read)
                continue;
            if (whole == WholeChunks::failed)
                return delivered;
        }
        if (offsetInChunk == chunkSize && !LoadChunk())
        {
            // Keep the chunk marked as not loaded so a later seek reloads it.
            offsetInChunk = chunkSize;
            failed = true;
            return delivered;
        }
        const auto count = static_cast<int>(std::min<std::int64_t>(
            { totalLength - position, std::int64_t { chunkSize - offsetInChunk }, std::int64_t { byteCount - delivered } }));
        std::memcpy(out + delivered, plain.data() + offsetInChunk, static_cast<std::size_t>(count));
        offsetInChunk += count;
        position += count;
        delivered += count;
    }
    return delivered;
}

bool CryptedInputStream::setPosition(juce::int64 newPosition)
{
    if (newPosition < 0 || newPosition > totalLength)
        return false;
    position = newPosition;
    offsetInChunk = chunkSize;
    failed = false;
    return true;
}

} // namespace qel::fs2
