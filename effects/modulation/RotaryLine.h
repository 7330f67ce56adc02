#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** A delay line of the rotaries' cabinet models, read frame by frame: the sample at the write
    position is the newest, a delay of d reads the one written d samples before it. Resize is
    prepare code; the rest is audio-thread code. */
class RotaryLine
{
public:
    /** At least length samples; kept samples stay, the write position restarts. */
    void Resize(std::uint32_t length);
    void Clear() noexcept;
    void Write(float x) noexcept
    {
        if (!data.empty())
            data[write] = x;
    }
    void Advance() noexcept { write = (write + 1) & mask; }
    /** Linear interpolation; d held to 0 .. length - 2. */
    [[nodiscard]] float ReadLinear(float d) const noexcept;
    /** The position write - d rounded down: a fractional delay reads one sample further back. */
    [[nodiscard]] float ReadTruncated(float d) const noexcept;
    /** Writes n samples from the write position on and advances past them. */
    void WriteBlock(const float* x, std::uint32_t n) noexcept
    {
        for (std::uint32_t j = 0; j < n; ++j)
        {
            Write(x[j]);
            Advance();
        }
    }
    /** The write position: the index the next Write fills. */
    [[nodiscard]] std::uint32_t GetPosition() const noexcept { return write; }
    /** ReadLinear as if newest were the write position; d must lie in 0 .. GetMaximumDelay()
        (the caller clamps once for a whole ramp). */
    [[nodiscard]] float ReadLinearFrom(std::uint32_t newest, float d) const noexcept
    {
        const auto whole = static_cast<std::uint32_t>(d);
        const float fraction = d - static_cast<float>(whole);
        const float newer = data[(newest - whole) & mask];
        const float older = data[(newest - whole - 1) & mask];
        return older + (1.0f - fraction) * (newer - older);
    }
    /** The sample at index (masked): for loops that keep their own read positions. */
    [[nodiscard]] float At(std::uint32_t index) const noexcept { return data[index & mask]; }
    /** The longest delay a read reaches. */
    [[nodiscard]] std::uint32_t GetMaximumDelay() const noexcept { return data.empty() ? 0 : mask - 1; }

private:
    std::vector<float> data;
    std::uint32_t mask = 0;
    std::uint32_t write = 0;
};

} // namespace qel
