#pragma once

// Measuring filters as audio facts: responses evaluated from coefficients, responses measured by
// running a filter over a sine, the analog prototypes the bilinear designs map onto, and the
// sample rates every filter test covers (32 kHz included: fixed edges in Hz land at or beyond
// half of it).

#include "dsp/BiquadCoeffs.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <algorithm>
#include <numbers>
#include <vector>

namespace qel::test
{

inline constexpr double kFilterTestRates[] = { 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 };

using Complex = std::complex<double>;

/** The 12 dB low-pass's pole-pair recursion computed in double on the filter's own g and r2:
    the reference its float forms are held to. */
inline std::vector<double> PolePairRecursionInDouble(const std::vector<float>& input, double g, double r2)
{
    std::vector<double> out(input.size());
    double y = 0.0, v = 0.0;
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        v += (input[i] - y) * g;
        y += v;
        out[i] = y;
        v *= r2;
    }
    return out;
}

inline double ToDb(double gain)
{
    return 20.0 * std::log10(gain);
}

/** H(e^jw) of a biquad at a frequency given as a fraction of the sample rate. */
inline Complex Response(const BiquadCoeffs& c, double normalised)
{
    const Complex z1 = std::polar(1.0, -2.0 * std::numbers::pi * normalised);
    const Complex z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

inline Complex Response(const BiquadDesign& d, double normalised)
{
    return Response(ToCoeffs(d), normalised);
}

/** Both poles strictly inside the unit circle (the stability triangle of 1 + a1 z^-1 + a2 z^-2). */
inline bool PolesInside(const BiquadCoeffs& c)
{
    return std::abs(c.a2) < 1.0 && std::abs(c.a1) < 1.0 + c.a2;
}

/** The analog frequency a bilinear design pre-warped at cutoff gives to frequency f (both as
    fractions of the sample rate): the digital response at f equals the prototype's at j this. */
inline double WarpedOmega(double f, double cutoff)
{
    return std::tan(std::numbers::pi * f) / std::tan(std::numbers::pi * cutoff);
}

/** Runs a filter over a cosine at a normalised frequency and returns its complex gain, from
    Hann-windowed correlations over the last `measure` samples after `settle` samples.
    process(buffer, count) filters in place; it is called in blocks of `block`. */
template <typename Process>
Complex MeasureResponse(Process&& process, double normalised, std::size_t settle = 16384,
                        std::size_t measure = 16384, std::size_t block = 512)
{
    const std::size_t total = settle + measure;
    const double w = 2.0 * std::numbers::pi * normalised;
    std::vector<float> x(total);
    for (std::size_t i = 0; i < total; ++i)
        x[i] = float(std::cos(w * double(i)));
    std::vector<float> y = x;
    for (std::size_t at = 0; at < total; at += block)
        process(y.data() + at, std::uint32_t(std::min(block, total - at)));

    Complex in = 0.0;
    Complex out = 0.0;
    for (std::size_t i = settle; i < total; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i - settle) / double(measure));
        const Complex e = std::polar(hann, -w * double(i));
        in += double(x[i]) * e;
        out += double(y[i]) * e;
    }
    return out / in;
}

/** y[t] = sum over j < length of h[j] x[t - j], summed in double: the reference every convolver
    is checked against. */
inline std::vector<float> DirectConvolution(const std::vector<float>& x, const float* h, std::size_t length)
{
    std::vector<float> y(x.size(), 0.0f);
    for (std::size_t t = 0; t < x.size(); ++t)
    {
        double sum = 0.0;
        const std::size_t top = std::min(length, t + 1);
        for (std::size_t j = 0; j < top; ++j)
            sum += double(h[j]) * x[t - j];
        y[t] = float(sum);
    }
    return y;
}

/** A seeded random pattern of block sizes from 1 to 512, with the sizes every runner must
    handle (1, 31, 32, 33, 512) at its start. */
inline std::vector<std::uint32_t> BlockPattern(std::uint32_t seed = 1234)
{
    std::vector<std::uint32_t> sizes { 1, 31, 32, 33, 512 };
    std::uint32_t state = seed;
    for (int i = 0; i < 40; ++i)
    {
        state = state * 1664525u + 1013904223u;
        sizes.push_back(1u + (state >> 8) % 512u);
    }
    return sizes;
}

/** Filters x with process(buffer, count) in consecutive blocks whose sizes cycle through
    `sizes`. */
template <typename Process>
std::vector<float> RenderInBlocks(std::vector<float> x, const std::vector<std::uint32_t>& sizes, Process&& process)
{
    std::size_t at = 0;
    for (std::size_t b = 0; at < x.size(); ++b)
    {
        const std::size_t n = std::min<std::size_t>(sizes[b % sizes.size()], x.size() - at);
        process(x.data() + at, std::uint32_t(n));
        at += n;
    }
    return x;
}

} // namespace qel::test
