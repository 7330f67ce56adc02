/*
 * Reads a regular file through a descriptor that the stream owns from Open until its destructor.
 * The length is taken once at opening and limits seeking, even if the file grows later.
 */
#include "vfs/RegularFileInputStream.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel
{

std::unique_ptr<RegularFileInputStream> RegularFileInputStream::Open(const juce::File& file)
{
    const int descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;

    struct stat status {};
    // Asks about the open descriptor, not the path. No stream owns the descriptor yet, so it is
    // closed by hand on refusal.
    if (::fstat(descriptor, &status) != 0 || ! S_ISREG(status.st_mode))
    {
        ::close(descriptor);
        return nullptr;
    }
    // Reads of a regular file wait for the disk as usual.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags != -1)
        (void) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);

    // The constructor is private, so make_unique couldn't call it.
    return std::unique_ptr<RegularFileInputStream>(
        new RegularFileInputStream(descriptor, static_cast<juce::int64>(status.st_size)));
}

RegularFileInputStream::~RegularFileInputStream()
{
    ::close(fd);
}

int RegularFileInputStream::read(void* destination, int bytes)
{
    if (bytes <= 0)
        return 0;
    for (;;)
    {
        // pread takes the offset as an argument, so position is the one cursor and no seek is
        // needed. A call interrupted by a signal is repeated.
        const ssize_t got = ::pread(fd, destination, static_cast<std::size_t>(bytes), static_cast<off_t>(position));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 0;
        position += got;
        return static_cast<int>(got);
    }
}

bool RegularFileInputStream::setPosition(juce::int64 newPosition)
{
    // Clamps instead of refusing: with length 100, 150 becomes 100 and -5 becomes 0.
    position = juce::jlimit<juce::int64>(0, length, newPosition);
    return true;
}

} // namespace qel
