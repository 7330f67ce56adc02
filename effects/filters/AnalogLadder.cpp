#include "effects/filters/AnalogLadder.h"

#include "effects/support/RelaxedValue.h"

#include <algorithm>
#include <cmath>

namespace qel
{

AnalogLadder::Coefficients AnalogLadder::Design(float cutoff, float resonance, float rate) noexcept
{
    float f = cutoff * 1.78f / rate;
    f = f > 0.0f ? std::min(f, 0.5f) : 0.0f;
    const double q = 1.0 - f;
    const double p = f + 0.8 * f * q;
    const float gain = ClampForUse(resonance, 0.0f, 1.0f) * 0.95f;
    return { 2.0 * p - 1.0, p, gain * (1.0 + 0.5 * q * (5.6 * q * q + f)) };
}

bool AnalogLadder::IsFinite(const Stages& s) noexcept
{
    return std::isfinite(s.b0 + s.b1 + s.b2 + s.b3 + s.b4);
}

} // namespace qel
