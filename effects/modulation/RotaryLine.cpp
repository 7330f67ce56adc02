/*
 * Stores samples in a power-of-two ring so that every index wraps with a mask, and reads them back
 * either interpolated or at a whole sample.
 */
#include "effects/modulation/RotaryLine.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qel
{

void RotaryLine::Resize(std::uint32_t length)
{
    // In a new line a length of 1000 becomes 1024 samples and mask 1023; the buffer never shrinks.
    const std::uint32_t size = std::bit_ceil(std::max<std::uint32_t>(length, 2));
    if (data.size() < size)
        data.resize(size, 0.0f);
    mask = static_cast<std::uint32_t>(data.size()) - 1;
    write = 0;
}

void RotaryLine::Clear() noexcept
{
    std::fill(data.begin(), data.end(), 0.0f);
}

float RotaryLine::ReadLinear(float d) const noexcept
{
    if (data.empty())
        return 0.0f;
    // Stopping at mask - 1 leaves room for the older neighbour, one sample further back.
    d = std::clamp(d, 0.0f, static_cast<float>(mask - 1));
    const auto whole = static_cast<std::uint32_t>(d);
    const float fraction = d - static_cast<float>(whole);
    const float newer = data[(write - whole) & mask];
    if (fraction == 0.0f)
        return newer;
    const float older = data[(write - whole - 1) & mask];
    return older + (1.0f - fraction) * (newer - older);
}

float RotaryLine::ReadTruncated(float d) const noexcept
{
    if (data.empty())
        return 0.0f;
    d = std::clamp(d, 0.0f, static_cast<float>(mask - 1));
    return data[(write - static_cast<std::uint32_t>(std::ceil(d))) & mask];
}

} // namespace qel
