#pragma once

#include <cstdint>

namespace qel
{

/** Largest value NextPrime can return. */
inline constexpr std::uint32_t largestTabledPrime = 191999;

/** The smallest prime from 3 up to 191,999 that is >= x (2 is not among them, so 0 to 3 all
    give 3); values above 191,999 give 191,999. Used to make delay lengths prime.
    Reads a constant table only: any thread. */
[[nodiscard]] std::uint32_t NextPrime(std::uint32_t x) noexcept;

} // namespace qel
