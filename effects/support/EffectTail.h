#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qel
{

/** How far an effect's tail lets its output fall after the input stops: 120 dB. */
inline constexpr double kTailFloor = 1.0e-6;

/** Frames until a response whose slowest poles have radius r (poles of them at that radius, 1 for
    a one-pole, 2 for a pair) has fallen by 120 dB, at most capSeconds at the rate. 0 for r = 0 or
    an unusable rate; the cap for r >= 1 or NaN. Any thread. */
[[nodiscard]] inline std::uint32_t DecayTailSamples(double radius, int poles, float rate, double capSeconds = 1.0) noexcept
{
    if (! (rate > 0.0f))
        return 0;
    const double cap = std::floor(capSeconds * rate);
    if (! (std::fabs(radius) < 1.0))
        return static_cast<std::uint32_t>(cap);
    if (radius == 0.0)
        return static_cast<std::uint32_t>(std::max(poles, 0));
    const double frames = std::ceil(std::max(poles, 1) * std::log(kTailFloor) / std::log(std::fabs(radius)));
    return static_cast<std::uint32_t>(std::min(frames, cap));
}

/** Frames until a decaying recursion has fallen by 120 dB of its starting level: step() runs the
    recursion one frame on silent input and returns its output. Stops at the first 256-frame run
    whose peak lies below the floor; at most capSeconds at the rate. For recursions without a closed
    form for their slowest pole. Bounded work on the calling thread (the audio thread asks once per
    silent stretch); no allocation. */
template <typename Step>
[[nodiscard]] std::uint32_t MeasureDecaySamples(Step&& step, double startLevel, float rate, double capSeconds = 1.0) noexcept
{
    if (! (rate > 0.0f))
        return 0;
    const auto cap = static_cast<std::uint32_t>(std::floor(capSeconds * rate));
    const double floor = kTailFloor * std::max(std::fabs(startLevel), 1.0e-30);
    constexpr std::uint32_t run = 256;
    for (std::uint32_t done = 0; done < cap; done += run)
    {
        double peak = 0.0;
        for (std::uint32_t i = 0; i < run; ++i)
            peak = std::max(peak, std::fabs(static_cast<double>(step())));
        if (! std::isfinite(peak))
            return cap;
        if (peak < floor)
            return std::min(done + run, cap);
    }
    return cap;
}

} // namespace qel
