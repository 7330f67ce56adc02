/*
 * Computes second-order low-pass, high-pass and band-pass sections as direct-form or
 * state-variable coefficients. Each form has one private designer that takes the frequency as a
 * fraction of the sample rate; the public functions pick the response and, where they take Hz,
 * divide by the rate first. Both designers test for a frequency above half the rate before they
 * clamp, since the clamp would hide that case.
 */
#include "dsp/BasicDesigns.h"

#include "dsp/DesignFrequency.h"

#include <cmath>
#include <numbers>

namespace qel
{

namespace basic_designs
{

enum class Shape
{
    lowpass,
    highpass,
    bandpass
};

BiquadDesign Design(Shape shape, double normalised, double q) noexcept
{
    if (IsAboveNyquist(normalised))
    {
        BiquadDesign identity;
        // b1 and b2 are already 0 in the identity, so clearing b0 is enough for silence.
        if (shape == Shape::highpass)
            identity.b0 = 0.0;
        return identity;
    }

    const double w = 2.0 * std::numbers::pi * ClampDesignFrequency(normalised);
    const double c = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    // The common factor n brings a0 to 1. With normalised 0.25 and q 0.5, c = 0, alpha = 1 and n =
    // 0.5, so the low-pass gets b = 0.25, 0.5, 0.25 and a1 = a2 = 0: a gain of 1 at 0 Hz.
    const double n = 1.0 / (1.0 + alpha);

    BiquadDesign d;
    switch (shape)
    {
        case Shape::lowpass:
            d.b0 = d.b2 = (1.0 - c) * 0.5 * n;
            d.b1 = (1.0 - c) * n;
            break;
        case Shape::highpass:
            d.b0 = d.b2 = (1.0 + c) * 0.5 * n;
            d.b1 = -(1.0 + c) * n;
            break;
        case Shape::bandpass:
            // b0 and b2 cancel at 0 Hz and at half the rate, and the scale alpha makes the gain at
            // the centre 1 whatever q is.
            d.b0 = alpha * n;
            d.b1 = 0.0;
            d.b2 = -alpha * n;
            break;
    }
    d.a0 = 1.0;
    d.a1 = -2.0 * c * n;
    d.a2 = (1.0 - alpha) * n;
    return d;
}

} // namespace basic_designs

void DesignLowpass(BiquadDesign& out, double sampleRate, double frequency, double q) noexcept
{
    out = basic_designs::Design(basic_designs::Shape::lowpass, frequency / sampleRate, q);
}

void DesignHighpass(BiquadDesign& out, double sampleRate, double frequency, double q) noexcept
{
    out = basic_designs::Design(basic_designs::Shape::highpass, frequency / sampleRate, q);
}

void DesignBandpass(BiquadDesign& out, double sampleRate, double frequency, double q) noexcept
{
    out = basic_designs::Design(basic_designs::Shape::bandpass, frequency / sampleRate, q);
}

BiquadCoeffs MakeLowpassCoeffs(double normalisedFrequency, double q) noexcept
{
    return ToCoeffs(basic_designs::Design(basic_designs::Shape::lowpass, normalisedFrequency, q));
}

BiquadCoeffs MakeHighpassCoeffs(double normalisedFrequency, double q) noexcept
{
    return ToCoeffs(basic_designs::Design(basic_designs::Shape::highpass, normalisedFrequency, q));
}

BiquadCoeffs MakeBandpassCoeffs(double normalisedFrequency, double q) noexcept
{
    return ToCoeffs(basic_designs::Design(basic_designs::Shape::bandpass, normalisedFrequency, q));
}

namespace basic_designs
{

/** H(s) = (hp s^2 + bp s / q + lp) / (s^2 + s / q + 1) warped at the frequency. */
SvfCoeffs DesignSvf(double normalised, double q, double hp, double bp, double lp) noexcept
{
    if (IsAboveNyquist(normalised))
    {
        SvfCoeffs identity;
        // Only the high-pass passes a non-zero hp, so hp tells the shape here.
        if (hp != 0.0)
            identity.highPass = identity.bandPass = identity.lowPass = 0.0;
        return identity;
    }
    const double w = 2.0 * std::numbers::pi * ClampDesignFrequency(normalised);
    // Dividing bp by q matches the s / q term of the denominator, so at s = j the band-pass is (j
    // / q) / (j / q) = 1.
    return BilinearSvf(hp, bp / q, lp, 1.0 / q, 1.0, w);
}

} // namespace basic_designs

SvfCoeffs MakeLowpassSvf(double normalisedFrequency, double q) noexcept
{
    return basic_designs::DesignSvf(normalisedFrequency, q, 0.0, 0.0, 1.0);
}

SvfCoeffs MakeHighpassSvf(double normalisedFrequency, double q) noexcept
{
    return basic_designs::DesignSvf(normalisedFrequency, q, 1.0, 0.0, 0.0);
}

SvfCoeffs MakeBandpassSvf(double normalisedFrequency, double q) noexcept
{
    return basic_designs::DesignSvf(normalisedFrequency, q, 0.0, 1.0, 0.0);
}

} // namespace qel
