#include "effects/filters/AnalogLadder.h"

#include "effects/support/RelaxedValue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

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

AnalogLadder::SlowestPoles AnalogLadder::FindSlowestPoles(const Coefficients& c) noexcept
{
    // z^5 + a[1] z^4 + ... + a[5].
    const double k = c.k;
    const double r = c.resonanceGain * c.p * c.p * c.p * c.p;
    const std::array<double, 6> a { 1.0, 4.0 * k + r, 6.0 * k * k + 4.0 * r, 4.0 * k * k * k + 6.0 * r,
                                    k * k * k * k + 4.0 * r, r };
    using Complex = std::complex<double>;
    const auto evaluate = [&a](Complex z) {
        Complex value = a[0];
        for (std::size_t i = 1; i < a.size(); ++i)
            value = value * z + a[i];
        return value;
    };
    double bound = 0.0; // every root lies within 1 + the largest |a[i]| (Cauchy)
    for (std::size_t i = 1; i < a.size(); ++i)
        bound = std::max(bound, std::fabs(a[i]));
    std::array<Complex, 5> z;
    for (std::size_t i = 0; i < z.size(); ++i)
        z[i] = std::polar(0.5 * (1.0 + bound), 0.4 + 2.0 * std::numbers::pi * double(i) / 5.0);
    for (int iteration = 0; iteration < 200; ++iteration)
    {
        double largestStep = 0.0;
        for (std::size_t i = 0; i < z.size(); ++i)
        {
            Complex denominator = 1.0;
            for (std::size_t j = 0; j < z.size(); ++j)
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
    SlowestPoles slowest;
    for (const Complex& root : z)
        slowest.radius = std::max(slowest.radius, std::abs(root));
    if (! std::isfinite(slowest.radius))
        return { 1.0, 1 };
    for (const Complex& root : z)
        if (1.0 - std::abs(root) <= 1.5 * (1.0 - slowest.radius))
            ++slowest.count;
    return slowest;
}

bool AnalogLadder::IsFinite(const Stages& s) noexcept
{
    return std::isfinite(s.b0 + s.b1 + s.b2 + s.b3 + s.b4);
}

} // namespace qel
