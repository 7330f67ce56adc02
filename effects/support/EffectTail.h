#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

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

/** The slowest roots of a monic polynomial z^N + a[1] z^(N-1) + ... + a[N] (the poles of a
    recursion whose denominator is 1 + a[1] z^-1 + ... + a[N] z^-N): the largest root radius, and
    how many roots decay within half as fast again (2 for a resonant pair, 4 for the stages of an
    open ladder). A fixed count of simultaneous (Durand-Kerner) iterations: bounded work on any
    thread, no allocation; radius 1 for coefficients that are not finite. Tails come from these,
    never from running the recursion on the audio thread. */
struct SlowestRoots
{
    double radius = 0.0;
    int count = 0;
};

template <std::size_t Size>
[[nodiscard]] SlowestRoots FindSlowestRoots(const std::array<double, Size>& a) noexcept
{
    static_assert(Size >= 2, "a[0] = 1 and at least one more coefficient");
    constexpr std::size_t degree = Size - 1;
    using Complex = std::complex<double>;
    double bound = 0.0; // every root lies within 1 + the largest |a[i]| (Cauchy)
    for (std::size_t i = 1; i < Size; ++i)
        bound = std::max(bound, std::fabs(a[i]));
    if (! std::isfinite(bound))
        return { 1.0, 1 };
    const auto evaluate = [&a](Complex z) {
        Complex value = 1.0;
        for (std::size_t i = 1; i < Size; ++i)
            value = value * z + a[i];
        return value;
    };
    std::array<Complex, degree> z;
    for (std::size_t i = 0; i < degree; ++i)
        z[i] = std::polar(0.5 * (1.0 + bound), 0.4 + 2.0 * std::numbers::pi * double(i) / double(degree));
    for (int iteration = 0; iteration < 200; ++iteration)
    {
        double largestStep = 0.0;
        for (std::size_t i = 0; i < degree; ++i)
        {
            Complex denominator = 1.0;
            for (std::size_t j = 0; j < degree; ++j)
                if (j != i)
                    denominator *= z[i] - z[j];
            if (denominator == 0.0)
                denominator = 1.0e-12;
            const Complex step = evaluate(z[i]) / denominator;
            z[i] -= step;
            largestStep = std::max(largestStep, std::abs(step));
        }
        if (! (largestStep > 1.0e-13))
            break;
    }
    SlowestRoots slowest;
    for (const Complex& root : z)
        slowest.radius = std::max(slowest.radius, std::abs(root));
    if (! std::isfinite(slowest.radius))
        return { 1.0, 1 };
    for (const Complex& root : z)
        if (1.0 - std::abs(root) <= 1.5 * (1.0 - slowest.radius))
            ++slowest.count;
    return slowest;
}

} // namespace qel
