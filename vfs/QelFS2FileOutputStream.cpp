/*
 * Writes an existing file through C stdio with a 32 KiB buffer, counting writes so that readers
 * can notice stale buffers. A failed open leaves the handle null, which each operation checks.
 */
#include "vfs/QelFS2FileOutputStream.h"

#include <sys/types.h>

namespace qel::fs2
{

FileOutputStream::FileOutputStream(const juce::File& file)
    : handle(std::fopen(file.getFullPathName().toRawUTF8(), "r+b"))
{
    // setvbuf has to come before any other operation on the handle.
    if (handle != nullptr)
        std::setvbuf(handle, nullptr, _IOFBF, bufferSize);
}

FileOutputStream::~FileOutputStream()
{
    if (handle != nullptr)
        std::fclose(handle);
}

void FileOutputStream::flush()
{
    if (handle != nullptr)
        std::fflush(handle);
}

bool FileOutputStream::setPosition(juce::int64 newPosition)
{
    return handle != nullptr && newPosition >= 0 && fseeko(handle, static_cast<off_t>(newPosition), SEEK_SET) == 0;
}

juce::int64 FileOutputStream::getPosition()
{
    return handle != nullptr ? static_cast<juce::int64>(ftello(handle)) : -1;
}

bool FileOutputStream::write(const void* data, size_t numberOfBytes)
{
    // Failed writes count too, which costs readers no more than a needless refill.
    writes.fetch_add(1, std::memory_order_release);
    return handle != nullptr && std::fwrite(data, 1, numberOfBytes, handle) == numberOfBytes;
}

} // namespace qel::fs2
