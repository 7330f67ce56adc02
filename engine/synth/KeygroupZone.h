#pragma once

namespace qel
{

/** One dimension of a keygroup's zone (keys or velocities): the range and a fade at each edge,
    in keys or velocity steps. */
struct KeygroupZoneRange
{
    int low = 0;
    int high = 127;
    int lowFade = 0;
    int highFade = 0;

    [[nodiscard]] bool HasFades() const noexcept { return lowFade > 0 || highFade > 0; }
};

/** Which fades a range change altered. */
struct KeygroupFadeClamp
{
    bool lowFadeChanged = false;
    bool highFadeChanged = false;
};

/** After the range changed: shortens the fades so that together they never cover more than the
    zone's keys (lowFade + highFade <= high - low + 1). The low fade gives way first. A fade never
    becomes negative, even for an empty zone (low > high). Any thread. */
KeygroupFadeClamp ClampZoneFades(KeygroupZoneRange& range) noexcept;

/** The crossfade gain of a value inside the range (clamped into it first) for the exponent
    p = 2 / FadeCurve: 1 outside both fades, sin(distance x pi/2 / fade)^p inside one, 0 at the
    edge itself; both factors multiply when the fades overlap. Single precision. Any thread. */
[[nodiscard]] float ComputeZoneFadeGain(const KeygroupZoneRange& range, int value, float exponent) noexcept;

} // namespace qel
