#pragma once

// Holding a vector of floats within a bound the optimiser would otherwise see as a constant.

namespace qel
{

/** v held to [-bound, bound] in place, a NaN to -bound. The bound passes through an empty asm:
    against a constant GCC keeps each selection as a compare and a blend, against a value it emits
    one max and one min, which give the same values. The vector goes by reference: an eight-float
    vector passed or returned by value changes the calling convention between builds with and
    without AVX. */
template <typename V>
[[gnu::always_inline]] inline void ClampSymmetric(V& v, float bound) noexcept
{
    asm("" : "+x"(bound));
    const V high = V {} + bound;
    const V low = -high;
    v = v > low ? v : low;
    v = v < high ? v : high;
}

} // namespace qel
