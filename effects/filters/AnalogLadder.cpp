/*
 * Derives the coefficients of a resonant ladder filter from cutoff, resonance and sample rate, and
 * provides checks on its poles, on the distance between two settings and on its memories.
 */
#include "effects/filters/AnalogLadder.h"

#include "effects/support/RelaxedValue.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qel
{

AnalogLadder::Coefficients AnalogLadder::Design(float cutoff, float resonance, float rate) noexcept
{
    float f = cutoff * 1.78f / rate;
    // A NaN or negative f becomes 0. For 1000 Hz at 48000, f is 0.0371 and p 0.0657.
    f = f > 0.0f ? std::min(f, 0.5f) : 0.0f;
    const double q = 1.0 - f;
    const double p = f + 0.8 * f * q;
    const float gain = ClampForUse(resonance, 0.0f, 1.0f) * 0.95f;
    return { 2.0 * p - 1.0, p, gain * (1.0 + 0.5 * q * (5.6 * q * q + f)) };
}

SlowestRoots AnalogLadder::FindSlowestPoles(const Coefficients& c) noexcept
{
    // z^5 + a[1] z^4 + ... + a[5].
    const double k = c.k;
    const double r = c.resonanceGain * c.p * c.p * c.p * c.p;
    // Expands z(z + k)^4 + r(z + 1)^4.
    const std::array<double, 6> a { 1.0, 4.0 * k + r, 6.0 * k * k + 4.0 * r, 4.0 * k * k * k + 6.0 * r,
                                    k * k * k * k + 4.0 * r, r };
    return FindSlowestRoots(a);
}

bool AnalogLadder::IsFarFrom(const Coefficients& a, const Coefficients& b) noexcept
{
    const auto far = [](double x, double y, double floor) {
        return std::abs(x - y) > 0.5 * std::max({ std::abs(x), std::abs(y), floor });
    };
    // The 0.1 floor keeps tiny gains from counting as far apart: 0 against 0.04 differs by less
    // than 0.05.
    return far(a.p, b.p, 0.0) || far(a.resonanceGain, b.resonanceGain, 0.1);
}

bool AnalogLadder::IsFinite(const Stages& s) noexcept
{
    // One NaN or infinity among the memories makes the whole sum non-finite.
    return std::isfinite(s.b0 + s.b1 + s.b2 + s.b3 + s.b4);
}

} // namespace qel
