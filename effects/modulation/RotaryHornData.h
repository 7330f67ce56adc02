#pragma once

#include <cstddef>
#include <cstdint>

namespace qel
{

/** The Rotary's two built-in horn responses at one sample rate: A (about 2.3 ms, DC gain about
    1.69) and B (about 6.8 ms, DC gain about -0.086: it blocks the bass). Written by
    tools/rotarygen.cpp at build time. */
struct RotaryHornSet
{
    std::uint32_t rate;
    const float* responseA;
    std::uint32_t countA;
    const float* responseB;
    std::uint32_t countB;
};

/** 44.1, 88.2, 176.4, 48, 96 and 192 kHz, in that order. */
inline constexpr std::size_t kRotaryHornSetCount = 6;
extern const RotaryHornSet kRotaryHornSets[kRotaryHornSetCount];

} // namespace qel
