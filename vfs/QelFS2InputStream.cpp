/*
 * Presents a byte range of the container as a stream of its own. Position counts from the start of
 * the range and is added to start at each read. The underlying stream is sought every time, since
 * other readers on the thread may have moved it.
 */
#include "vfs/QelFS2InputStream.h"

#include "vfs/QelFS2FileSystem.h"

#include <limits>

namespace qel::fs2
{

InputStream::InputStream(FileSystem& owner, std::int64_t dataStart, std::int64_t dataLength) noexcept
    : fileSystem(owner), start(dataStart), length(dataLength)
{
}

int InputStream::read(void* destination, int byteCount)
{
    if (byteCount <= 0)
        return 0;
    const std::int64_t left = length - position;
    // With length 10 and position 8, a request for 4 bytes gives 2. count never exceeds byteCount,
    // so the cast to int below loses nothing.
    const std::int64_t count = byteCount < left ? byteCount : left;
    if (count < 1)
        return 0;
    // A damaged data offset must not overflow the seek position.
    if (start < 0 || start > std::numeric_limits<std::int64_t>::max() - position)
        return 0;

    auto* stream = fileSystem.GetInputStream();
    if (stream == nullptr || !stream->setPosition(start + position))
        return 0;
    const int got = stream->read(destination, static_cast<int>(count));
    // Moves on by what was delivered, so a short read can be continued from the right byte.
    if (got > 0)
        position += got;
    return got > 0 ? got : 0;
}

bool InputStream::setPosition(juce::int64 newPosition)
{
    // The end itself is allowed; a read there returns 0.
    if (newPosition < 0 || newPosition > length)
        return false;
    position = newPosition;
    return true;
}

} // namespace qel::fs2
