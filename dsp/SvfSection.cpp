#include "dsp/SvfSection.h"

#include <algorithm>
#include <cmath>

namespace qel
{

namespace
{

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
    // The form needs a pole pair of positive e and a damping of zero or above: e is held just
    // above zero, the damping at zero or above.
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

SvfStateSpace GetSvfStateSpace(const SvfCoeffs& c) noexcept
{
    // Tick's sample: v1 = a1 s1 + a2 (x - s2), v2 = s2 + a2 s1 + a3 (x - s2), s' = 2 v - s.
    const SvfTaps step(c);
    return { .a11 = 2.0 * step.a1 - 1.0,
             .a12 = -2.0 * step.a2,
             .a21 = 2.0 * step.a2,
             .a22 = 1.0 - 2.0 * step.a3,
             .b1 = 2.0 * step.a2,
             .b2 = 2.0 * step.a3,
             .c1 = step.band * step.a1 + step.low * step.a2,
             .c2 = step.low * (1.0 - step.a3) - step.band * step.a2,
             .d = step.input + step.band * step.a2 + step.low * step.a3 };
}

void ProcessSvf(const SvfCoeffs& c, double& s1, double& s2, float* buffer, std::uint32_t count) noexcept
{
    const SvfTaps step(c);
    double z1 = s1;
    double z2 = s2;
    for (std::uint32_t i = 0; i < count; ++i)
        buffer[i] = static_cast<float>(step.Tick(z1, z2, buffer[i]));
    s1 = z1;
    s2 = z2;
}

void ProcessSvfPair(const SvfCoeffs& a, SvfState& stateA, float* bufferA, const SvfCoeffs& b, SvfState& stateB,
                    float* bufferB, std::uint32_t count) noexcept
{
    // Two independent recursions: each one's chain from sample to sample overlaps the other's.
    const SvfTaps stepA(a);
    const SvfTaps stepB(b);
    double a1 = stateA.s1, a2 = stateA.s2, b1 = stateB.s1, b2 = stateB.s2;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        bufferA[i] = static_cast<float>(stepA.Tick(a1, a2, bufferA[i]));
        bufferB[i] = static_cast<float>(stepB.Tick(b1, b2, bufferB[i]));
    }
    stateA = { a1, a2 };
    stateB = { b1, b2 };
}

void SvfSection::ProcessPair(SvfSection& a, float* bufferA, SvfSection& b, float* bufferB, std::uint32_t count) noexcept
{
    if (a.gliding || b.gliding)
    {
        a.Process(bufferA, count);
        b.Process(bufferB, count);
        return;
    }
    SvfState stateA { a.s1, a.s2 };
    SvfState stateB { b.s1, b.s2 };
    ProcessSvfPair(a.coefficients, stateA, bufferA, b.coefficients, stateB, bufferB, count);
    a.s1 = stateA.s1;
    a.s2 = stateA.s2;
    b.s1 = stateB.s1;
    b.s2 = stateB.s2;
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
    SvfCoeffs c = coefficients;
    const SvfCoeffs& t = target;
    const double f = glideFactor;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        // The sample is computed before the coefficients move.
        buffer[i] = static_cast<float>(SvfTaps(c).Tick(z1, z2, buffer[i]));
        c.g += (t.g - c.g) * f;
        c.k += (t.k - c.k) * f;
        c.highPass += (t.highPass - c.highPass) * f;
        c.bandPass += (t.bandPass - c.bandPass) * f;
        c.lowPass += (t.lowPass - c.lowPass) * f;
    }
    s1 = z1;
    s2 = z2;
    coefficients = c;
    // Tested once per block, so a glide always ends on a block boundary.
    if (! AnyApart(coefficients, target, snapThreshold))
    {
        coefficients = target;
        gliding = false;
    }
}

} // namespace qel
