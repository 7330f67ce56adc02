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

    Audio thread; no allocation. The block forms run four phases at a time with a scalar tail
    through ShapePhase.
*/
namespace phase_distortion
{

inline constexpr int numModes = 10;

/** Keeps a mode within 0 .. 9. */
[[nodiscard]] constexpr int ClampMode(int mode) noexcept
{
    return mode < 0 ? 0 : (mode >= numModes ? numModes - 1 : mode);
}

/** One phase a through mode (0 .. 9) at amount m. */
[[nodiscard]] float ShapePhase(int mode, float a, float m) noexcept;

/** Phases through mode with one amount per phase. */
void ShapeWithAmounts(int mode, float* phases, const float* amounts, std::uint32_t n) noexcept;

/** Phases through mode with one fixed amount; nothing at the mode's neutral amount. */
void ShapeWithAmount(int mode, float* phases, std::uint32_t n, float amount) noexcept;

} // namespace phase_distortion

} // namespace qel
