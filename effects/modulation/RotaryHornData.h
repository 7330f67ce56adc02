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

/** Rotary2's four FIR sets at one sample rate: horns A, B and C and drum A. Their DC gains grow
    with the rate; the effect scales them by 44100 / rate. */
struct Rotary2FirSet
{
    std::uint32_t rate;
    const float* response[4]; // horn A, horn B, horn C, drum A
    std::uint32_t count[4];
};

/** The same six rates and order as the Rotary's sets. */
extern const Rotary2FirSet kRotary2FirSets[kRotaryHornSetCount];

/** Rotary2's cabinet impulse: 4,778 samples at 44.1 kHz. */
inline constexpr std::uint32_t kRotary2CabinetImpulseLength = 4778;
inline constexpr float kRotary2CabinetImpulseRate = 44100.0f;
extern const float kRotary2CabinetImpulse[kRotary2CabinetImpulseLength];

} // namespace qel
