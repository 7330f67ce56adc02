#include "effects/filters/MS20Circuit.h"

#include "dsp/DesignFrequency.h"
#include "effects/support/RelaxedValue.h"

#include <algorithm>
#include <cmath>

namespace qel
{

namespace
{
[[nodiscard]] double SaturationCurve(double x) noexcept
{
    const double x2 = x * x;
    return x * (x2 + 27.0) / (9.0 * x2 + 27.0);
}

[[nodiscard]] double SaturationSlope(double x) noexcept
{
    const double x2 = x * x;
    const double n = x2 - 9.0;
    return n * n / (9.0 * x2 * x2 + 54.0 * x2 + 81.0);
}
} // namespace

void MS20Circuit::SetCoefficients(double referenceVoltage, double hz, double q, double trim, float sampleRate) noexcept
{
    voltage = referenceVoltage >= 0.5 ? std::min(referenceVoltage, 5.0) : 0.5;
    // Half the rate at most; NaN is half the rate, nothing reaches 0 Hz or below.
    cutoff = sampleRate * ClampDesignFrequency(std::fmin(0.5, hz / sampleRate), 0.5);
    resonance = q > 0.0 ? std::min(q, 1.0) : 0.0;
    const double t = (trim > 0.0 ? std::min(trim, 1.0) : 0.0) * 10.0;
    const int i = std::min(static_cast<int>(std::floor(t)), 10);
    const double f = t - i;
    const int j = i >= 10 ? 10 : i + 1;
    k0 = trimTable[i][0] + f * (trimTable[j][0] - trimTable[i][0]);
    k1 = trimTable[i][1] + f * (trimTable[j][1] - trimTable[i][1]);
    w = cutoff / (static_cast<double>(2.0f * sampleRate) * 0.15915494309189535);
    k = r2 * resonance / (r1 + r2);
}

void MS20Circuit::Solve(double a, double b) noexcept
{
    const double aMid = (aPrevious + a) / 2.0;
    const double bMid = (bPrevious + b) / 2.0;
    for (std::int32_t n = 0; n < iterationLimit; ++n)
    {
        const double m0 = s0 + d0 / 2.0;
        const double m1 = s1 + d1 / 2.0;
        const double u = k * (m1 + b);
        const double g = u + k0 * SaturationCurve(k1 * u);
        const double f0 = d0 - w * (aMid - m0 - g);
        const double f1 = d1 - w * (m0 - m1 - bMid + g);
        const double v = k * (s1 + (d1 + bPrevious + b) / 2.0);
        const double slope = k / 2.0 * (1.0 + k0 * k1 * SaturationSlope(k1 * v));
        const double j00 = 1.0 + w / 2.0;
        const double j01 = w * slope;
        const double j10 = -w / 2.0;
        const double j11 = 1.0 + w / 2.0 - w * slope;
        const double det = j00 * j11 - j01 * j10;
        const double step0 = (j01 * f1 - j11 * f0) / det;
        const double step1 = (j10 * f0 - j00 * f1) / det;
        if (std::fmax(std::fabs(step0), std::fabs(step1)) < tolerance)
            break;
        d0 += step0;
        d1 += step1;
    }
}

double MS20Circuit::Process(double a, double b) noexcept
{
    double y = 0.0;
    for (std::int32_t n = 0; n < oversampling; ++n)
    {
        Solve(a, b);
        y += s1 + (d1 + bPrevious + b) / 2.0;
        s0 += d0;
        s1 += d1;
        aPrevious = a;
        bPrevious = b;
    }
    return y / (oversampling * voltage);
}

} // namespace qel
