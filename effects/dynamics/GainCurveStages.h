#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** The maximum of the last `window` values pushed (this one included), in amortised constant time:
    a queue of (frame, value) pairs whose values fall from front to back, in a ring sized once.
    Reserve is prepare code; the rest allocates nothing. One owner thread. */
class SlidingMaximum
{
public:
    /** Room for windows of up to capacity frames; the queue empty, the frame count 0. */
    void Reserve(std::uint32_t capacity);
    /** The window length, 1 .. capacity. */
    void SetWindow(std::uint32_t frames) noexcept;
    /** Empty queue, frame count 0. */
    void Clear() noexcept;
    /** Pushes a value and returns the maximum of the window ending with it. */
    float Push(float value) noexcept;

private:
    struct Entry
    {
        std::uint64_t frame;
        float value;
    };
    std::vector<Entry> ring;
    std::uint32_t head = 0;
    std::uint32_t count = 0;
    std::uint32_t window = 1;
    std::uint64_t frame = 0;
};

/** The mean of the last N values, with a running sum in double precision. A new length keeps the
    mean: the sum is scaled, a longer ring takes copies of the mean at its position, a shorter one
    keeps its first entries. Reserve is prepare code; the rest allocates nothing. */
class MovingAverage
{
public:
    /** Room for up to capacity entries; the ring empty. */
    void Reserve(std::uint32_t capacity);
    /** 1 .. capacity entries, the mean kept (an empty ring grows with zeros). */
    void SetLength(std::uint32_t length) noexcept;
    /** Empty ring, sum 0. */
    void Clear() noexcept;
    /** Replaces the oldest value and returns the new mean. */
    float Push(float value) noexcept;
    [[nodiscard]] std::uint32_t GetLength() const noexcept { return static_cast<std::uint32_t>(ring.size()); }

private:
    std::vector<float> ring;
    std::uint32_t index = 0;
    double sum = 0.0;
};

} // namespace qel
