#pragma once

#include <cstdint>

namespace qel
{

/** True when every sample of the block is finite: a false answer after a recursion ran means a
    NaN or infinity reached its memories, which the effect then clears (rule: a non-finite input
    resets that channel instead of latching). One multiply-add per sample. Audio thread. */
[[nodiscard]] inline bool IsFiniteBlock(const float* buffer, std::uint32_t count) noexcept
{
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < count; ++i)
        sum += buffer[i] * 0.0f; // NaN for a NaN or an infinity, else 0
    return sum == 0.0f;
}

} // namespace qel
