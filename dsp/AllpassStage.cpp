/*
 * Computes first-order allpass coefficients, their phase delay, and the factor that rescales a
 * stage's state when its coefficient changes.
 */
#include "dsp/AllpassStage.h"

#include <cmath>
#include <numbers>

namespace qel
{

void AllpassStage::Retune(float coefficient) noexcept
{
    // The factor needs the old coefficient, so a is overwritten last.
    if (coefficient != a)
        s *= AllpassCarry(a, coefficient);
    a = coefficient;
}

// Never exceeds 1: from 0 to 0.6 gives sqrt(0.64 / 1) = 0.8, the way back gives 1. A coefficient
// of magnitude 1 or more, or NaN, on either side gives 0 unless both are equal.
float AllpassCarry(float from, float to) noexcept
{
    if (from == to)
        return 1.0f;
    const float had = 1.0f - from * from;
    const float has = 1.0f - to * to;
    if (! (had > 0.0f) || ! (has > 0.0f))
        return 0.0f;
    return has < had ? std::sqrt(has / had) : 1.0f;
}

float AllpassCoefficient(float x) noexcept
{
    return (1.0f - x) / (1.0f + x);
}

float AllpassPhaseDelay(float a, float w) noexcept
{
    // The limit at zero frequency, where the general formula would divide by zero.
    if (w == 0.0f)
        return (1.0f - a) / (1.0f + a);

    const double ad = a;
    const double wd = w;
    // arg H = arg N - arg D, taken as arg(N conj D): no division, so nothing to bring into range.
    const double nr = ad + std::cos(wd);
    const double ni = -std::sin(wd);
    const double dr = 1.0 + ad * std::cos(wd);
    const double di = -ad * std::sin(wd);
    const double hr = nr * dr + ni * di;
    const double hi = ni * dr - nr * di;
    const double phi = std::atan2(hi, hr);
    constexpr double pi = std::numbers::pi;
    // Wraps the phase so the delay is not negative for positive w; with a = 0 phi is -w, giving a
    // delay of 1 sample.
    return float((pi - std::fmod(phi + pi, 2.0 * pi)) / wd);
}

} // namespace qel
