/*
 * Filters a float buffer through one second-order section, with fixed coefficients or while they
 * move towards a target. The setters store the coefficients and a gliding flag, and Process picks
 * the matching loop from that flag. Both loops work on local copies in the Sample precision and
 * store the state back at the end, so a change of coefficients does not reset the filter's memory.
 */
#include "dsp/BiquadSection.h"

#include <cmath>

namespace qel
{

namespace biquad_section
{

// Coefficients rounded once to the working precision, so the sample loop needs no conversion from
// double.
template <typename Sample>
struct Set
{
    Sample b0, b1, b2, a1, a2;

    explicit Set(const BiquadCoeffs& c) noexcept
        : b0(Sample(c.b0)), b1(Sample(c.b1)), b2(Sample(c.b2)), a1(Sample(c.a1)), a2(Sample(c.a2))
    {
    }

    [[nodiscard]] BiquadCoeffs ToCoeffs() const noexcept { return { b0, b1, b2, a1, a2 }; }
};

// One sample of the transposed direct form II.
template <typename Sample>
inline float Tick(const Set<Sample>& c, Sample& z1, Sample& z2, float in) noexcept
{
    const Sample x = in;
    const Sample y = c.b0 * x + z1;
    z1 = c.b1 * x - c.a1 * y + z2;
    z2 = c.b2 * x - c.a2 * y;
    return float(y);
}

// The test is >=, so a threshold of 0 is met even by equal sets; a glide needs a positive
// threshold to end.
inline bool AnyApart(const BiquadCoeffs& a, const BiquadCoeffs& b, double threshold) noexcept
{
    return std::abs(a.b0 - b.b0) >= threshold || std::abs(a.b1 - b.b1) >= threshold ||
           std::abs(a.b2 - b.b2) >= threshold || std::abs(a.a1 - b.a1) >= threshold ||
           std::abs(a.a2 - b.a2) >= threshold;
}

} // namespace biquad_section

template <typename Sample>
void BiquadSectionT<Sample>::SetCoefficients(const BiquadCoeffs& c) noexcept
{
    coefficients = c;
    gliding = false;
    glideFactor = Sample(1);
}

template <typename Sample>
void BiquadSectionT<Sample>::SetCoefficientsSmoothed(const BiquadCoeffs& newTarget, Sample factor,
                                                     Sample threshold) noexcept
{
    snapThreshold = threshold;
    // Measured from the current coefficients, not the previous target, so a new target during a
    // glide carries on from where they stand.
    if (biquad_section::AnyApart(newTarget, coefficients, double(threshold)))
    {
        target = newTarget;
        glideFactor = factor;
        gliding = true;
    }
    else
    {
        coefficients = newTarget;
        target = newTarget;
        gliding = false;
    }
}

template <typename Sample>
void BiquadSectionT<Sample>::Process(float* buffer, std::uint32_t count) noexcept
{
    if (gliding)
        ProcessGliding(buffer, count);
    else
        ProcessSteady(buffer, count);
}

template <typename Sample>
void BiquadSectionT<Sample>::ProcessSteady(float* buffer, std::uint32_t count) noexcept
{
    const biquad_section::Set<Sample> c(coefficients);
    Sample z1 = s1;
    Sample z2 = s2;
    for (std::uint32_t i = 0; i < count; ++i)
        buffer[i] = biquad_section::Tick(c, z1, z2, buffer[i]);
    s1 = z1;
    s2 = z2;
}

template <typename Sample>
void BiquadSectionT<Sample>::ProcessGliding(float* buffer, std::uint32_t count) noexcept
{
    biquad_section::Set<Sample> c(coefficients);
    const biquad_section::Set<Sample> t(target);
    const Sample k = glideFactor;
    Sample z1 = s1;
    Sample z2 = s2;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        // The sample is computed before the coefficients move.
        buffer[i] = biquad_section::Tick(c, z1, z2, buffer[i]);

        // Each step leaves 1 - k of the distance: with k = 0.01 about 37 % remains after 100
        // samples, and k = 1 arrives after one.
        c.b0 += (t.b0 - c.b0) * k;
        c.b1 += (t.b1 - c.b1) * k;
        c.b2 += (t.b2 - c.b2) * k;
        c.a1 += (t.a1 - c.a1) * k;
        c.a2 += (t.a2 - c.a2) * k;
    }
    s1 = z1;
    s2 = z2;

    // Kept as the starting point for the next block of the glide.
    coefficients = c.ToCoeffs();
    // Tested once per block, in the working precision (a float section never lands closer than
    // float rounding to a double target), so a glide always ends on a block boundary.
    if (! biquad_section::AnyApart(coefficients, t.ToCoeffs(), double(snapThreshold)))
    {
        // Takes the double target itself, not the rounded copy, so GetCoefficients returns exactly
        // what was set.
        coefficients = target;
        gliding = false;
    }
}

// The member bodies are in this source file, so other files can link only these two precisions.
template class BiquadSectionT<float>;
template class BiquadSectionT<double>;

} // namespace qel
