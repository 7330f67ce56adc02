#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace qel::fs2
{

/** The buffered output stream of a read-write container: seeks anywhere in the existing file and
    writes over or after it, never truncating.

    Flush hands the buffered bytes to the operating system without forcing them to the disk:
    a container being built is flushed before every allocation and every read, and a disk sync
    each time would make packing take minutes instead of moments.

    Thread safety: one thread at a time (read-write containers have one writing thread).
*/
class FileOutputStream final : public juce::OutputStream
{
public:
    static constexpr std::size_t bufferSize = 32768;

    /** Opens an existing file for writing. */
    explicit FileOutputStream(const juce::File& file);
    ~FileOutputStream() override;

    [[nodiscard]] bool openedOk() const noexcept { return handle != nullptr; }

    void flush() override;
    bool setPosition(juce::int64 newPosition) override;
    juce::int64 getPosition() override;
    bool write(const void* data, size_t numberOfBytes) override;

    /** How many writes there have been: readers that buffer compare it to drop what they hold.
        Any thread. */
    [[nodiscard]] std::uint64_t GetWriteCount() const noexcept { return writes.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> writes { 0 };
    std::FILE* handle = nullptr;
};

} // namespace qel::fs2
