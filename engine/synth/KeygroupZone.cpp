#include "engine/synth/KeygroupZone.h"

#include <algorithm>
#include <cmath>

namespace qel
{

namespace
{
// pi/2 as the nearest float: the fades are computed in single precision.
constexpr float halfPi = 1.5707964f;

float FadeFactor(int distance, int fade, float exponent) noexcept
{
    return std::pow(std::sin(static_cast<float>(distance) * halfPi / static_cast<float>(fade)), exponent);
}
} // namespace

KeygroupFadeClamp ClampZoneFades(KeygroupZoneRange& range) noexcept
{
    KeygroupFadeClamp result;
    const int span = range.high - range.low;

    const int limit = span - range.highFade < 0 ? 0 : span - range.highFade + 1;
    if (range.lowFade > limit)
    {
        range.lowFade = limit;
        result.lowFadeChanged = true;
    }

    const int rest = span - range.lowFade;
    if (rest < range.highFade)
    {
        // An empty zone (span below -1) would otherwise give a negative fade.
        const int clamped = std::max(rest + 1, 0);
        result.highFadeChanged = clamped != range.highFade;
        range.highFade = clamped;
    }
    return result;
}

float ComputeZoneFadeGain(const KeygroupZoneRange& range, int value, float exponent) noexcept
{
    // An empty range leaves the value where it is rather than tripping std::clamp's precondition.
    const int v = range.low <= range.high ? std::clamp(value, range.low, range.high) : value;

    float gain = 1.0f;
    if (v < range.low + range.lowFade)
        gain *= FadeFactor(v - range.low, range.lowFade, exponent);
    if (v > range.high - range.highFade)
        gain *= FadeFactor(range.high - v, range.highFade, exponent);
    return gain;
}

} // namespace qel
