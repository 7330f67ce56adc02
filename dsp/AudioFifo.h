#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace qel
{

/** Single-writer, single-reader float ring through which the audio thread publishes a signal
    (the maximizer's input and output) to a reader on another thread. The writer never blocks and
    never waits for the reader: when it laps the reader, the oldest samples are lost and the
    reader, which alone owns its read position, notices and skips ahead to the newest S - 1.

    Positions are monotonic 64-bit sample counters (they never wrap in practice). The writer owns
    the write counter; a claim counter announced before every overwrite lets the reader discard
    samples that were overwritten while it copied them. Samples are atomics (release stores,
    acquire loads: plain moves on x86 and cheap elsewhere), so a copy racing with the writer is
    defined behaviour and is detected, never used.

    Resize is set-up code (allocates; neither thread may run). Write: the one writer thread.
    Read, GetReadable, GetLost: the one reader thread. */
class AudioFifo
{
public:
    AudioFifo() = default;

    /** S floats of 0; both positions restart at 0. Set-up code. */
    void Resize(std::uint32_t size);

    /** Appends n samples; when n exceeds the ring only the newest S - 1 are kept. Writer thread,
        wait-free, allocation-free. Does nothing on an empty ring. */
    void Write(const float* samples, std::uint32_t n) noexcept;

    /** Copies up to maxCount of the oldest unread samples (never more than the newest S - 1) and
        returns how many. Samples lost to an overrun are skipped and counted. Reader thread. */
    std::uint32_t Read(float* destination, std::uint32_t maxCount) noexcept;

    /** Samples a Read could return now. Reader thread. */
    [[nodiscard]] std::uint64_t GetReadable() const noexcept;

    /** Samples the reader has skipped because the writer overran them. Reader thread. */
    [[nodiscard]] std::uint64_t GetLost() const noexcept { return lost; }

    [[nodiscard]] std::uint32_t GetSize() const noexcept { return size; }
    /** Samples written since Resize. Any thread. */
    [[nodiscard]] std::uint64_t GetWritten() const noexcept { return written.load(std::memory_order_acquire); }

private:
    std::unique_ptr<std::atomic<float>[]> buffer;
    std::uint32_t size = 0;
    std::atomic<std::uint64_t> claimed { 0 }; // writer: end of the chunk being written
    std::atomic<std::uint64_t> written { 0 }; // writer: end of the published samples
    std::uint64_t readPosition = 0;           // reader only
    std::uint64_t lost = 0;                   // reader only
};

} // namespace qel
