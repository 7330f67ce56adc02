#include "dsp/SvfSection.h"

#include <algorithm>
#include <cmath>

namespace qel
{

namespace
{

/** One sample through the section, d = 1 / (1 + g (k + g)); the states move on. */
inline double Tick(const SvfCoeffs& c, double d, double& s1, double& s2, double x) noexcept
{
    const double hp = (x - (c.k + c.g) * s1 - s2) * d;
    const double bp = c.g * hp + s1;
    const double lp = c.g * bp + s2;
    s1 = c.g * hp + bp;
    s2 = c.g * bp + lp;
    return c.highPass * hp + c.bandPass * bp + c.lowPass * lp;
}

bool Apart(double a, double b, double threshold) noexcept
{
    return std::abs(a - b) >= threshold * std::max(1.0, std::abs(b));
}

bool AnyApart(const SvfCoeffs& a, const SvfCoeffs& b, double threshold) noexcept
{
    return Apart(a.g, b.g, threshold) || Apart(a.k, b.k, threshold) || Apart(a.highPass, b.highPass, threshold)
           || Apart(a.bandPass, b.bandPass, threshold) || Apart(a.lowPass, b.lowPass, threshold);
}

} // namespace

bool IsFarFrom(const SvfCoeffs& a, const SvfCoeffs& b) noexcept
{
    // Half the larger magnitude: an octave in g, a doubling of the damping or of a tap's weight.
    // A weight that stays small beside the input (below a tenth) is never far.
    const auto far = [](double x, double y, double floor) {
        return std::abs(x - y) > 0.5 * std::max({ std::abs(x), std::abs(y), floor });
    };
    return far(a.g, b.g, 0.0) || far(a.k, b.k, 0.0) || far(a.highPass, b.highPass, 0.1)
           || far(a.bandPass, b.bandPass, 0.1) || far(a.lowPass, b.lowPass, 0.1);
}

SvfCoeffs BilinearSvf(double a, double b, double c, double d, double e, double w) noexcept
{
    // A pole pair at rest or a first-order denominator is not a section this form takes: e is
    // kept positive, the damping at zero or above.
    const double omega = std::sqrt(std::max(e, 1.0e-300));
    return { .g = omega * std::tan(0.5 * w),
             .k = std::max(d / omega, 0.0),
             .highPass = a,
             .bandPass = b / omega,
             .lowPass = c / (omega * omega) };
}

SvfCoeffs SvfFromBiquad(const BiquadCoeffs& c, double w) noexcept
{
    // z = (K + s) / (K - s), K = 1 / tan(w / 2); numerator and denominator times (K + s)^2.
    const double k = 1.0 / std::tan(0.5 * w);
    const double n = 1.0 / (1.0 - c.a1 + c.a2);
    return BilinearSvf((c.b0 - c.b1 + c.b2) * n, 2.0 * k * (c.b0 - c.b2) * n, k * k * (c.b0 + c.b1 + c.b2) * n,
                       2.0 * k * (1.0 - c.a2) * n, k * k * (1.0 + c.a1 + c.a2) * n, w);
}

void ProcessSvf(const SvfCoeffs& c, double& s1, double& s2, float* buffer, std::uint32_t count) noexcept
{
    const double d = 1.0 / (1.0 + c.g * (c.k + c.g));
    double z1 = s1;
    double z2 = s2;
    for (std::uint32_t i = 0; i < count; ++i)
        buffer[i] = static_cast<float>(Tick(c, d, z1, z2, buffer[i]));
    s1 = z1;
    s2 = z2;
}

void SvfSection::SetCoefficients(const SvfCoeffs& c) noexcept
{
    coefficients = c;
    target = c;
    gliding = false;
}

void SvfSection::SetCoefficientsSmoothed(const SvfCoeffs& newTarget, double factor, double threshold) noexcept
{
    target = newTarget;
    glideFactor = factor;
    snapThreshold = threshold;
    gliding = AnyApart(coefficients, target, threshold);
    if (! gliding)
        coefficients = target;
}

void SvfSection::Process(float* buffer, std::uint32_t count) noexcept
{
    if (! gliding)
    {
        ProcessSvf(coefficients, s1, s2, buffer, count);
        return;
    }
    double z1 = s1;
    double z2 = s2;
    {
        SvfCoeffs c = coefficients;
        const SvfCoeffs& t = target;
        const double f = glideFactor;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            // The sample is computed before the coefficients move.
            buffer[i] = static_cast<float>(Tick(c, 1.0 / (1.0 + c.g * (c.k + c.g)), z1, z2, buffer[i]));
            c.g += (t.g - c.g) * f;
            c.k += (t.k - c.k) * f;
            c.highPass += (t.highPass - c.highPass) * f;
            c.bandPass += (t.bandPass - c.bandPass) * f;
            c.lowPass += (t.lowPass - c.lowPass) * f;
        }
        coefficients = c;
        if (! AnyApart(coefficients, target, snapThreshold))
        {
            coefficients = target;
            gliding = false;
        }
    }
    s1 = z1;
    s2 = z2;
}

} // namespace qel
