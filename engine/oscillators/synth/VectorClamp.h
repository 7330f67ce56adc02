#pragma once

// Holding a vector of floats within a bound the optimiser would otherwise see as a constant.

namespace qel
{

/** v held to [-bound, bound], a NaN to -bound. The bound passes through an empty asm: against a
    constant GCC keeps each selection as a compare and a blend, against a value it emits one max
    and one min, which give the same values. */
template <typename V>
[[gnu::always_inline]] inline V ClampSymmetric(V v, float bound) noexcept
{
    asm("" : "+x"(bound));
    const V high = V {} + bound;
    const V low = -high;
    v = v > low ? v : low;
    v = v < high ? v : high;
    return v;
}

} // namespace qel
