#pragma once

#include "dsp/QelFilterHelper2.h"
#include "effects/support/EffectTail.h"

#include <cmath>
#include <cstdint>

namespace qel
{

/** Frames until the knob filter's ring at a position and resonance has fallen by 120 dB (0 at
    the dead centre), capped at one second: a resonant low-pass at its lowest keeps ringing long
    after the input stops. Any thread. */
[[nodiscard]] inline std::uint32_t KnobFilterTailSamples(float position, float resonance, float rate) noexcept
{
    const BiquadCoeffs c =
        QelFilterHelper2::Design(static_cast<int>(KnobMapping::Legacy2), position, resonance, rate);
    return DecayTailSamples(std::sqrt(std::fabs(c.a2)), 2, rate);
}

} // namespace qel
