#pragma once

#include <cstdint>

namespace qel
{

/** How the Analog oscillators spread their 1 to 8 unison copies: detune in cents, start phase and
    pan position per copy. Plain functions; any thread, no allocation. */
namespace analog_unison
{

inline constexpr int maxCopies = 8;

/** Detune modes: Standard spreads up to ±spread x 50 cents, Large 100 x spread^3 cents a pair. */
enum class DetuneMode : std::int32_t
{
    standard = 0,
    large = 1,
};

/** Start-phase spreads. */
enum class PhaseSpread : std::int32_t
{
    uniform = 0,
    exponential = 1,
    random = 2,
};

/** Stereo spreads: Uniform steps out to the spread, Hard puts pairs at its edges. */
enum class StereoSpreadMode : std::int32_t
{
    uniform = 0,
    hard = 1,
};

/** Writes the detune of copies 0 to count - 1 into cents: symmetric pairs around the voice pitch,
    copy 0 at 0 for an odd count. An unknown mode leaves the pairs' values as they were. */
void ComputeDetune(int count, float spread, std::int32_t mode, float* cents) noexcept;

/** The pan position of copy n (-1 left, +1 right); 0 for one copy and for an unknown mode. */
[[nodiscard]] float PanPosition(int count, int copy, float stereoSpread, std::int32_t mode) noexcept;

/** Writes the start phases ([0, 1)) of copies 0 to count - 1. Random draws from seed, the
    oscillator's 64-bit LCG, which it advances; an unknown mode leaves phases as they were. */
void ComputeStartPhases(int count, float startPhase, std::int32_t mode, std::uint64_t& seed, float* phases) noexcept;

/** One copy is played as it is; more share the level as 1 / sqrt(count). */
[[nodiscard]] float CopyGain(int count) noexcept;

} // namespace analog_unison

} // namespace qel
