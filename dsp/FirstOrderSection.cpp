/*
 * Runs a one-pole, one-zero filter with a single state value and designs coefficients for it. The
 * design functions map a normalised frequency through tan(pi f), and their results go to a section
 * directly, through a ramp over one block, or merged in pairs into a biquad.
 */
#include "dsp/FirstOrderSection.h"

#include "dsp/DesignFrequency.h"

#include <cmath>
#include <numbers>

namespace qel
{

namespace first_order_section
{

// Transposed direct form II: y must be formed from the old z before z is overwritten, because the
// new z depends on y.
inline float Tick(const FirstOrderCoeffs& c, float& z, float x) noexcept
{
    const float y = c.b0 * x + z;
    z = c.b1 * x - c.a1 * y;
    return y;
}

} // namespace first_order_section

void FirstOrderSection::Process(float* buffer, std::uint32_t count) noexcept
{
    const FirstOrderCoeffs c = coeffs;
    float z = s;
    for (std::uint32_t i = 0; i < count; ++i)
        buffer[i] = first_order_section::Tick(c, z, buffer[i]);
    s = z;
}

void FirstOrderSection::ProcessRamped(float* buffer, const FirstOrderCoeffs& next, std::uint32_t count) noexcept
{
    // Keeps an empty block from dividing by zero; the new set is still stored below.
    if (count > 0)
    {
        const double inv = 1.0 / double(count);
        const float db0 = float((double(next.b0) - coeffs.b0) * inv);
        const float db1 = float((double(next.b1) - coeffs.b1) * inv);
        const float da1 = float((double(next.a1) - coeffs.a1) * inv);
        FirstOrderCoeffs c = coeffs;
        float z = s;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            // Filtering comes before the step: b0 going from 1 to 2 over 4 samples uses 1, 1.25,
            // 1.5 and 1.75, and the next block starts at 2.
            buffer[i] = first_order_section::Tick(c, z, buffer[i]);
            c.b0 += db0;
            c.b1 += db1;
            c.a1 += da1;
        }
        s = z;
    }
    // Storing the target drops the rounding error that the repeated additions gather.
    coeffs = next;
}

FirstOrderCoeffs DesignFirstOrderShelf(double normalisedFrequency, double lowGain, double highGain) noexcept
{
    constexpr double floorGain = 1e-20; // about -400 dB
    const double low = lowGain > 0.0 ? lowGain : floorGain;
    const double high = highGain > 0.0 ? highGain : floorGain;
    const double t = std::tan(std::numbers::pi * ClampDesignFrequency(normalisedFrequency));
    const double r = low / high;
    // Moving the pole by sqrt(r) puts the geometric middle at the requested frequency. With low =
    // 4, high = 1 and t = 1, tr is 0.5 and b0, b1, a1 are 2, 0.667, -0.333: 4 at DC, 1 at half the
    // sample rate.
    const double tr = t / std::sqrt(r);
    const double b0 = high * (1.0 + tr * r) / (1.0 + tr);
    const double b1 = b0 * (tr * r - 1.0) / (tr * r + 1.0);
    const double a1 = (tr - 1.0) / (tr + 1.0);
    return { float(b0), float(b1), float(a1) };
}

FirstOrderCoeffs DesignFirstOrderLowpass(double normalisedFrequency) noexcept
{
    const double f = ClampDesignFrequency(normalisedFrequency);
    const double t = std::tan(std::numbers::pi * f);
    // u is half the sample rate over the cut-off, so k is the analog gain there: f = 0.25 gives u
    // = 2 and k = 0.447.
    const double u = 0.5 / f;
    const double k = 1.0 / std::sqrt(1.0 + u * u);
    return { float((t + k) / (t + 1.0)), float((t - k) / (t + 1.0)), float((t - 1.0) / (t + 1.0)) };
}

FirstOrderCoeffs DesignFirstOrderHighpass(double normalisedFrequency) noexcept
{
    const double f = ClampDesignFrequency(normalisedFrequency);
    const double t = std::tan(std::numbers::pi * f);
    const double u = 0.5 / f;
    const double k = 1.0 / std::sqrt(1.0 + u * u);
    // b1 = -b0 puts the zero at DC, and k * u is the gain at half the sample rate, 0.894 for f =
    // 0.25.
    const double b0 = k * u / (t + 1.0);
    return { float(b0), float(-b0), float((t - 1.0) / (t + 1.0)) };
}

BiquadCoeffs CascadeFirstOrderSections(const FirstOrderCoeffs& p, const FirstOrderCoeffs& q) noexcept
{
    // Multiplies the two numerators and the two denominators as polynomials in z^-1; the
    // denominator's leading 1 is implied.
    return { p.b0 * q.b0, p.b1 * q.b0 + q.b1 * p.b0, p.b1 * q.b1, p.a1 + q.a1, p.a1 * q.a1 };
}

} // namespace qel
