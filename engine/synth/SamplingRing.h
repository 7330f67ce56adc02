#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace qel
{

/** A single-producer single-consumer ring of floats: the audio thread writes one channel's
    frames, the sampling writer reads them. One slot always stays free, so equal positions mean
    empty. Positions are published with release stores and read with acquire loads.

    Thread safety: construction on the message thread; Write* on the producer only, Read* and
    Consume on the consumer only.
*/
class SamplingRing
{
public:
    explicit SamplingRing(std::uint32_t capacityValues) : data(capacityValues < 2 ? 2 : capacityValues) {}

    [[nodiscard]] std::uint32_t GetCapacity() const noexcept { return static_cast<std::uint32_t>(data.size()); }

    /** Values that can be written now (in up to two runs). Producer. */
    [[nodiscard]] std::uint32_t GetFreeValues() const noexcept
    {
        const std::uint32_t r = readPosition.load(std::memory_order_acquire);
        const std::uint32_t w = writePosition.load(std::memory_order_relaxed);
        return (r + GetCapacity() - w - 1) % GetCapacity();
    }

    /** Copies count values (zeros when source is null), wrapping at the end. The caller checked
        the free space. Producer; no allocation. */
    void Write(const float* source, std::uint32_t count) noexcept
    {
        std::uint32_t w = writePosition.load(std::memory_order_relaxed);
        for (std::uint32_t done = 0; done < count;)
        {
            const std::uint32_t run = std::min(count - done, GetCapacity() - w);
            for (std::uint32_t i = 0; i < run; ++i)
                data[w + i] = source != nullptr ? source[done + i] : 0.0f;
            done += run;
            w = (w + run) % GetCapacity();
        }
        writePosition.store(w, std::memory_order_release);
    }

    /** The contiguous readable run at the read position. Consumer. */
    [[nodiscard]] std::uint32_t GetReadableRun() const noexcept
    {
        const std::uint32_t w = writePosition.load(std::memory_order_acquire);
        const std::uint32_t r = readPosition.load(std::memory_order_relaxed);
        return w >= r ? w - r : GetCapacity() - r;
    }

    [[nodiscard]] const float* GetReadPointer() const noexcept
    {
        return data.data() + readPosition.load(std::memory_order_relaxed);
    }

    void Consume(std::uint32_t count) noexcept
    {
        const std::uint32_t r = readPosition.load(std::memory_order_relaxed);
        readPosition.store((r + count) % GetCapacity(), std::memory_order_release);
    }

private:
    std::vector<float> data;
    std::atomic<std::uint32_t> readPosition {0};
    std::atomic<std::uint32_t> writePosition {0};
};

} // namespace qel
