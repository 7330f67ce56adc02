#pragma once

#include <cstdint>

namespace qel
{

/** The ten phase-distortion shapes of the wavetable readers, applied in place to phases in
    [0, 1). Modes: 0 "PWM", 1 "PWM2+", 2 "PWM2", 3 "Bend+", 4 "Bend-", 5 "Bend+-", 6 "Formant"
    (the reader windows the result), 7 "SymForm", 8 "Fuzzy", 9 "ResoForm".

    Amounts are clamped to [0, 1] and every result is wrapped into [0, 1) with x - floor(x), so a
    modulated amount outside the range cannot make a phase that reads before the table. The
    fixed-amount form leaves the phases as they are at its mode's neutral amount.

    Audio thread; no allocation. The block forms run one kernel per mode (the fixed-amount one
    works its amount out once per block) and compute the same formulas as ShapePhase.
*/
namespace phase_distortion
{

inline constexpr int numModes = 10;

/** Keeps a mode within 0 .. 9. */
[[nodiscard]] constexpr int ClampMode(int mode) noexcept
{
    return mode < 0 ? 0 : (mode >= numModes ? numModes - 1 : mode);
}

/** x - floor(x), in [0, 1], without a library call (the baseline target has no vector floor); 0
    for NaN and for values too large to have a fraction. */
[[nodiscard]] inline float WrapPhase(float x) noexcept
{
    // Selects rather than branches, so that loops over it vectorise.
    const float kept = x > -8388608.0f ? (x < 8388608.0f ? x : 0.0f) : 0.0f;
    const float f = kept - static_cast<float>(static_cast<int>(kept));
    return f < 0.0f ? f + 1.0f : f;
}

/** One phase a through mode (0 .. 9) at amount m. */
[[nodiscard]] float ShapePhase(int mode, float a, float m) noexcept;

/** Phases through mode with one amount per phase. */
void ShapeWithAmounts(int mode, float* phases, const float* amounts, std::uint32_t n) noexcept;

/** Phases through mode with one fixed amount; nothing at the mode's neutral amount. */
void ShapeWithAmount(int mode, float* phases, std::uint32_t n, float amount) noexcept;

} // namespace phase_distortion

} // namespace qel
