/*
 * Turns a shape, frequency and Q into the integrator gains and output mix that Run applies to each
 * sample; nothing is kept between calls.
 */
#include "dsp/CookbookSvf.h"

#include "dsp/DesignFrequency.h"

#include <cmath>
#include <numbers>

namespace qel
{

CookbookSvf::Design CookbookSvf::Make(Shape shape, double normalisedFrequency, double q) noexcept
{
    Design d;
    if (IsAboveNyquist(normalisedFrequency))
    {
        if (shape == Shape::highpass)
            d.input = 0.0;
        return d;
    }
    const double g = std::tan(std::numbers::pi * ClampDesignFrequency(normalisedFrequency));
    const double k = 1.0 / q;
    d.a1 = 1.0 / (1.0 + g * (g + k));
    d.a2 = g * d.a1;
    d.a3 = g * d.a2;
    switch (shape)
    {
        case Shape::lowpass:
            d.input = 0.0;
            d.low = 1.0;
            break;
        case Shape::bandpass:
            d.input = 0.0;
            // The band-pass signal peaks at 1 / k, so weighting it by k brings the centre to 0 dB.
            d.band = k;
            break;
        case Shape::highpass:
            d.band = -k;
            d.low = -1.0;
            break;
    }
    return d;
}

} // namespace qel
