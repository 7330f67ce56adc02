#pragma once

#include <array>
#include <cstdint>

namespace qel
{

/** The smallest of the last Length values pushed, and of a ceiling, at a constant cost per push
    whatever the length (a monotonic queue: values that a later, smaller one will outlive are
    dropped as it arrives). The answer is exactly that of lowering every entry of a Length-long
    window, filled with the ceiling, by each new value and reading the oldest entry: a NaN lowers
    nothing. Plain value type; no allocation. Audio thread. */
template <std::uint32_t Length>
class SlidingMinimum
{
public:
    static_assert(Length > 0);

    explicit SlidingMinimum(float ceilingValue = 1.0f) noexcept : ceiling(ceilingValue) {}

    /** Forgets every value: the next answers start from the ceiling. */
    void Reset() noexcept
    {
        head = 0;
        size = 0;
        frame = 0;
    }

    /** Takes a value; returns the smallest of the ceiling and the non-NaN values among the last
        Length pushed, this one included. */
    [[nodiscard]] float Push(float value) noexcept
    {
        if (size != 0 && frame - frames[head] >= Length)
        {
            head = Next(head);
            --size;
        }
        if (value == value) // not NaN
        {
            while (size != 0 && ! (values[Back()] < value))
                --size;
            const std::uint32_t slot = Wrap(head + size);
            values[slot] = value;
            frames[slot] = frame;
            ++size;
        }
        ++frame;
        if (size == 0)
            return ceiling;
        const float smallest = values[head];
        return smallest < ceiling ? smallest : ceiling;
    }

private:
    [[nodiscard]] static constexpr std::uint32_t Wrap(std::uint32_t index) noexcept
    {
        return index >= Length ? index - Length : index;
    }
    [[nodiscard]] static constexpr std::uint32_t Next(std::uint32_t index) noexcept { return Wrap(index + 1); }
    [[nodiscard]] std::uint32_t Back() const noexcept { return Wrap(head + size - 1); }

    std::array<float, Length> values {};
    std::array<std::uint32_t, Length> frames {}; // the push count of each value; wraps harmlessly
    float ceiling;
    std::uint32_t head = 0;
    std::uint32_t size = 0;
    std::uint32_t frame = 0;
};

} // namespace qel
