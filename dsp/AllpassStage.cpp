#include "dsp/AllpassStage.h"

#include <cmath>
#include <numbers>

namespace qel
{

float AllpassCoefficient(float x) noexcept
{
    return (1.0f - x) / (1.0f + x);
}

float AllpassPhaseDelay(float a, float w) noexcept
{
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
    return float((pi - std::fmod(phi + pi, 2.0 * pi)) / wd);
}

} // namespace qel
