#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel
{

/** The feedback gain k at which a ladder of four equal first-order stages
    (n0 + n1/z) / (1 + d1/z), its last output fed back negatively to its input one frame late,
    starts to oscillate below half the rate: where a frequency's phase round the loop is a half
    turn, the inverse of the stages' gain there to the fourth. That frequency theta (radians per
    frame) solves theta - 4 (arg(n0 + n1 e^(-i theta)) - arg(1 + d1 e^(-i theta))) = pi; a fixed
    count of Newton steps from `start` (near the ladder's own resonance) finds it to rounding.
    Plain function, no allocation; any thread. */
[[nodiscard]] inline double LadderLoopFeedbackLimit(double n0, double n1, double d1, double start) noexcept
{
    const double r = n1 / n0;
    // The phase of 1 + c e^(-i theta) and its slope.
    const auto phase = [](double c, double cosine, double sine) noexcept {
        return std::atan2(-c * sine, 1.0 + c * cosine);
    };
    const auto slope = [](double c, double cosine) noexcept {
        return -c * (c + cosine) / (1.0 + 2.0 * c * cosine + c * c);
    };
    double theta = start;
    for (int step = 0; step < 6; ++step)
    {
        const double c = std::cos(theta), s = std::sin(theta);
        const double turn = theta - 4.0 * (phase(r, c, s) - phase(d1, c, s));
        const double rise = 1.0 - 4.0 * (slope(r, c) - slope(d1, c));
        theta = std::clamp(theta - (turn - std::numbers::pi) / rise, 1.0e-12, std::numbers::pi);
    }
    const double c = std::cos(theta);
    const double inverseGain = (1.0 + 2.0 * d1 * c + d1 * d1) / (n0 * n0 * (1.0 + 2.0 * r * c + r * r));
    return inverseGain * inverseGain;
}

} // namespace qel
