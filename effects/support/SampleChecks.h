#pragma once

#include "foundation/VectorOps.h"

#include <cstdint>

namespace qel
{

/** True when every sample of the block is finite: a false answer after a recursion ran means a
    NaN or infinity reached its memories, which the effect then clears (rule: a non-finite input
    resets that channel instead of latching). One pass (VecAllFinite). Audio thread. */
[[nodiscard]] inline bool IsFiniteBlock(const float* buffer, std::uint32_t count) noexcept
{
    return VecAllFinite(count, buffer);
}

} // namespace qel
