#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qel
{

/** A read-only stream over a device file that is known to be a regular file.

    Open never blocks on what the path names: it opens without waiting (a FIFO or a device would
    otherwise hold the calling thread in open() until a writer appears) and refuses anything that
    is not a regular file once open, so the check and the read concern the same file even when
    the path is replaced meanwhile.

    Thread safety: one thread at a time per stream.
*/
class RegularFileInputStream final : public juce::InputStream
{
public:
    /** The stream, or null when the file cannot be opened or is no regular file. Any thread. */
    [[nodiscard]] static std::unique_ptr<RegularFileInputStream> Open(const juce::File& file);

    ~RegularFileInputStream() override;

    RegularFileInputStream(const RegularFileInputStream&) = delete;
    RegularFileInputStream& operator=(const RegularFileInputStream&) = delete;

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    int read(void* destination, int bytes) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override;

private:
    RegularFileInputStream(int descriptor, juce::int64 size) noexcept : fd(descriptor), length(size) {}

    const int fd;
    const juce::int64 length; // bytes when opened
    juce::int64 position = 0;
};

} // namespace qel
