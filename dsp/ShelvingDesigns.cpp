/*
 * Turns frequencies, gains and widths into second-order filter coefficients scaled so that the
 * leading denominator term is 1. The peaking and shelf designs share one angle calculation and
 * write to the caller's structure, which keeps its default values when the frequency lies above
 * half the sample rate. The design by type takes a linear gain instead of decibels and fits the
 * response at chosen points, while the three-band shelf cascades two first-order ones. No state is
 * kept between calls.
 */
#include "dsp/ShelvingDesigns.h"

#include "dsp/DesignFrequency.h"
#include "dsp/FirstOrderSection.h"

#include <algorithm>
#include <boost/math/special_functions/asinh.hpp>
#include <cmath>
#include <numbers>

namespace qel
{

namespace shelving_designs
{

struct Angle
{
    double c;
    double s;
};

Angle AngleOf(double sampleRate, double frequency) noexcept
{
    const double w = 2.0 * std::numbers::pi * ClampDesignFrequency(frequency / sampleRate);
    return { std::cos(w), std::sin(w) };
}

// The shelf amplitude is the square root of the plateau's linear gain, so the plateau equals
// the gain asked for (A = 10^(dB/40), the same as the peaking design).
double ShelfAmplitude(double gainDb) noexcept
{
    return std::pow(10.0, gainDb / 40.0);
}

double ShelfBeta(double a, double s, double slope) noexcept
{
    // At slope 1 the root's argument reduces to 2a. Steep slopes can push it below zero: a = 2
    // with slope 10 gives 0.5 - 1 = -0.5, which without the max would become not-a-number in every
    // coefficient.
    return s * std::sqrt(std::max(0.0, (a * a + 1.0) / slope - (a - 1.0) * (a - 1.0)));
}

// The low shelf (side 1) and its mirror image in frequency, the high shelf (side -1): cos w
// changes sign, and so do the z^-1 terms.
void DesignShelf(BiquadDesign& out, double sampleRate, double frequency, double gainDb, double slope,
                 double side) noexcept
{
    out = BiquadDesign {};
    if (IsAboveNyquist(frequency / sampleRate))
        return;
    const auto [cw, s] = AngleOf(sampleRate, frequency);
    // For the high shelf this equals the cosine of pi - w, which mirrors the low shelf's response
    // in frequency.
    const double c = side * cw;
    const double a = ShelfAmplitude(gainDb);
    const double beta = ShelfBeta(a, s, slope);
    const double n = 1.0 / ((a + 1.0) + (a - 1.0) * c + beta);
    out.b0 = a * ((a + 1.0) - (a - 1.0) * c + beta) * n;
    out.b1 = side * 2.0 * a * ((a - 1.0) - (a + 1.0) * c) * n;
    out.b2 = a * ((a + 1.0) - (a - 1.0) * c - beta) * n;
    out.a1 = -side * 2.0 * ((a - 1.0) + (a + 1.0) * c) * n;
    out.a2 = ((a + 1.0) + (a - 1.0) * c - beta) * n;
}

} // namespace shelving_designs

void DesignPeakingBiquad(BiquadDesign& out, double sampleRate, double frequency, double gainDb, double q) noexcept
{
    out = BiquadDesign {};
    if (IsAboveNyquist(frequency / sampleRate))
        return;
    const auto [c, s] = shelving_designs::AngleOf(sampleRate, frequency);
    const double a = std::pow(10.0, gainDb / 40.0);
    const double alpha = s / (2.0 * q);
    // At the centre the response is the ratio of alpha * a to alpha / a, that is a squared: 6 dB
    // gives a of about 1.41 and a gain of about 2. q must not be 0.
    const double n = 1.0 / (1.0 + alpha / a);
    out.b0 = (1.0 + alpha * a) * n;
    out.b1 = -2.0 * c * n;
    out.b2 = (1.0 - alpha * a) * n;
    out.a1 = -2.0 * c * n;
    out.a2 = (1.0 - alpha / a) * n;
}

void DesignLowShelf(BiquadDesign& out, double sampleRate, double frequency, double gainDb, double slope) noexcept
{
    shelving_designs::DesignShelf(out, sampleRate, frequency, gainDb, slope, 1.0);
}

void DesignHighShelf(BiquadDesign& out, double sampleRate, double frequency, double gainDb, double slope) noexcept
{
    shelving_designs::DesignShelf(out, sampleRate, frequency, gainDb, slope, -1.0);
}

BiquadCoeffs DesignBiquadByType(unsigned type, double gain, double normalisedFrequency, double q) noexcept
{
    const double g = gain;
    // At unity gain the peak, edge and reference gains can coincide, and the divisions by their
    // differences below would be 0 / 0.
    if (g == 1.0)
        return {};

    const double pi = std::numbers::pi;
    const double w0 = 2.0 * pi * ClampDesignFrequency(normalisedFrequency);
    // Places the band edges symmetrically on a logarithmic scale, at w0 * exp(-x) and w0 * exp(x),
    // so that dw comes out as w0 / q. With q = 1 they lie at about 0.618 and 1.618 times w0.
    const double x = boost::math::asinh(1.0 / (2.0 * q));
    const double w1 = w0 * std::exp(-x);
    const double dw = w0 * (std::exp(x) - std::exp(-x));

    const bool bandpass = type == unsigned(BandEdgeRule::unityBandpass);
    const double g0 = bandpass ? 0.0 : 1.0;
    const double gp = bandpass ? 1.0 : g;
    double gb = 0.0;
    switch (type)
    {
        case 1:
            // A boost of 4 puts the edge 3 dB below the peak, at sqrt(8). Below a gain of 2 the
            // geometric mean sqrt(g) takes over: for 1.2, g * g / 2 is 0.72, which would put the
            // edge under unity.
            gb = g >= 1.0 ? std::sqrt(std::max(g * g * 0.5, g)) : std::sqrt(std::max(g, 0.5));
            break;
        case 2:
            gb = g >= 1.0 ? std::sqrt(std::max(g * g * 0.5, g)) : std::sqrt(std::min(2.0 * g * g, g));
            break;
        case 3:
            gb = g >= 1.0 ? std::sqrt(std::min(g, 2.0)) : std::sqrt(std::max(g, 0.5));
            break;
        case 4:
            gb = gp * 0.7071067811865475;
            break;
        default:
            gb = std::sqrt(g);
            break;
    }

    const double gp2 = gp * gp;
    const double gb2 = gb * gb;
    const double f = std::abs(gp2 - gb2);
    const double g00 = std::abs(gp2 - g0);
    const double f00 = std::abs(gb2 - g0);

    const double p2 = (pi * pi - w0 * w0) * (pi * pi - w0 * w0);
    const double band = f00 * pi * pi * dw * dw / f;
    // The gain to meet at half the sample rate, a weighted mean of the squared reference and peak
    // gains. As w0 nears pi, p2 vanishes and g1 approaches gp; for low w0 it stays near g0.
    const double g1 = std::sqrt((g0 * p2 + gp2 * band) / (p2 + band));

    const double g01 = std::abs(gp2 - g0 * g1);
    const double g11 = std::abs(gp2 - g1 * g1);
    const double f01 = std::abs(gb2 - g0 * g1);
    const double f11 = std::abs(gb2 - g1 * g1);

    const double t0 = std::tan(w0 * 0.5);
    const double t1 = std::tan(w1 * 0.5);
    const double w2 = std::sqrt(g11 / g00) * t0 * t0;
    // The first term is the upper band edge on the tangent scale, found from the lower edge t1 and
    // the product of the two; subtracting t1 leaves the bandwidth.
    const double dww = t0 * t0 * std::sqrt(g11 * f00 / (f11 * g00)) / t1 - t1;

    const double cc = f11 * dww * dww - 2.0 * w2 * (f01 - std::sqrt(f00 * f11));
    const double dd = 2.0 * w2 * (g01 - std::sqrt(g00 * g11));
    const double a = std::sqrt((cc + dd) / f);
    const double b = std::sqrt((gp2 * cc + gb2 * dd) / f);

    const double n = 1.0 / (1.0 + w2 + a);
    BiquadCoeffs out { (g1 + g0 * w2 + b) * n, -2.0 * (g1 - g0 * w2) * n, (g1 + g0 * w2 - b) * n,
                       -2.0 * (1.0 - w2) * n, (1.0 + w2 - a) * n };
    if (bandpass)
    {
        // Adds k times the band-pass to the dry signal over the same denominator: at the centre,
        // where the band-pass is 1, the gain is 1 + (g - 1) = g.
        const double k = g - 1.0;
        out.b0 = out.b0 * k + 1.0;
        out.b1 = out.b1 * k + out.a1;
        out.b2 = out.b2 * k + out.a2;
    }
    return out;
}

BiquadCoeffs DesignThreeBandShelf(double lowDb, double midDb, double highDb, double lowCrossover,
                                  double highCrossover) noexcept
{
    const double gl = std::pow(10.0, lowDb / 20.0);
    const double gm = std::pow(10.0, midDb / 20.0);
    const double gh = std::pow(10.0, highDb / 20.0);
    // Each shelf carries only its band's gain relative to the middle, and gm then scales the
    // numerator. Low 6, mid 2 and high -3 dB become shelves of 4 and -5 dB, to which the final 2
    // dB are added.
    const FirstOrderCoeffs p = DesignFirstOrderShelf(lowCrossover, gl / gm, 1.0);
    const FirstOrderCoeffs q = DesignFirstOrderShelf(highCrossover, 1.0, gh / gm);
    BiquadCoeffs c = CascadeFirstOrderSections(p, q);
    c.b0 *= gm;
    c.b1 *= gm;
    c.b2 *= gm;
    return c;
}

} // namespace qel
