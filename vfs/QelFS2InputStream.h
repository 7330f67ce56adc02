#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace qel::fs2
{

class FileSystem;

/** A read-only stream over a run of plain bytes of a version-2 container: length bytes from
    start. Each read seeks the calling thread's own stream over the container file, so a stream
    may move between threads and several streams read independently.

    Thread safety: one thread at a time per stream; delete it before the file system is closed.
*/
class InputStream final : public juce::InputStream
{
public:
    InputStream(FileSystem& fileSystem, std::int64_t start, std::int64_t length) noexcept;

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    /** Delivers min(n, length - position) bytes, fewer when the container ends early. */
    int read(void* destination, int byteCount) override;
    juce::int64 getPosition() override { return position; }
    /** Refused (false) outside 0 to length. */
    bool setPosition(juce::int64 newPosition) override;

private:
    FileSystem& fileSystem;
    std::int64_t start;
    std::int64_t length;
    std::int64_t position = 0;
};

} // namespace qel::fs2
