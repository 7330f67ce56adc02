#include "dsp/AudioFifo.h"

#include <algorithm>
#include <cassert>

namespace qel
{

void AudioFifo::Resize(std::uint32_t newSize)
{
    buffer.reset(newSize == 0 ? nullptr : new std::atomic<float>[newSize]);
    for (std::uint32_t i = 0; i < newSize; ++i)
        buffer[i].store(0.0f, std::memory_order_relaxed);
    size = newSize;
    readPosition = 0;
    lost = 0;
    claimed.store(0, std::memory_order_relaxed);
    written.store(0, std::memory_order_release);
}

void AudioFifo::Write(const float* samples, std::uint32_t n) noexcept
{
    if (size == 0 || n == 0)
        return;
    const std::uint64_t start = written.load(std::memory_order_relaxed);
    const std::uint64_t end = start + n;
    // Only the newest S samples of a longer write can survive it.
    const std::uint32_t skip = n > size ? n - size : 0;
    // Announce the overwrite before any sample changes. Each sample is a release store, so a
    // reader that sees a new sample also sees the claim when it checks it after copying.
    claimed.store(end, std::memory_order_relaxed);
    for (std::uint32_t i = skip; i < n; ++i)
        buffer[(start + i) % size].store(samples[i], std::memory_order_release);
    written.store(end, std::memory_order_release);
}

std::uint64_t AudioFifo::GetReadable() const noexcept
{
    if (size == 0)
        return 0;
    const std::uint64_t end = written.load(std::memory_order_acquire);
    return std::min<std::uint64_t>(end - std::min(readPosition, end), size - 1);
}

std::uint32_t AudioFifo::Read(float* destination, std::uint32_t maxCount) noexcept
{
    if (size == 0)
        return 0;
    const std::uint64_t end = written.load(std::memory_order_acquire);
    // After an overrun, the newest S - 1 samples are the ones kept.
    std::uint64_t from = readPosition;
    if (end - from > size - 1)
    {
        lost += end - (size - 1) - from;
        from = end - (size - 1);
    }
    const auto count = std::uint32_t(std::min<std::uint64_t>(end - from, maxCount));
    for (std::uint32_t i = 0; i < count; ++i)
        destination[i] = buffer[(from + i) % size].load(std::memory_order_acquire);

    // Samples the writer may have started to overwrite while they were copied are dropped.
    const std::uint64_t claim = claimed.load(std::memory_order_relaxed);
    const std::uint64_t oldestIntact = claim > size ? claim - size : 0;
    std::uint32_t dropped = 0;
    if (from < oldestIntact)
        dropped = std::uint32_t(std::min<std::uint64_t>(oldestIntact - from, count));
    if (dropped > 0)
    {
        std::copy(destination + dropped, destination + count, destination);
        lost += dropped;
    }
    readPosition = from + count;
    assert(readPosition <= end);
    return count - dropped;
}

} // namespace qel

