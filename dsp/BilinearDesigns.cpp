/*
 * Maps analog second-order sections to digital ones with the bilinear transform and builds
 * Butterworth filters from them. BilinearBiquadGeneral does the mapping for the plain form and for
 * each pole pair of DesignButterworth, whose odd orders add a first-order section worked out in
 * place.
 */
#include "dsp/BilinearDesigns.h"

#include "dsp/DesignFrequency.h"

#include <cmath>
#include <numbers>

namespace qel
{

BiquadCoeffs BilinearBiquad(double a, double b, double c, double d, double e, double w, double scale) noexcept
{
    return BilinearBiquadGeneral(a, b, c, 1.0, d, e, w, scale);
}

BiquadCoeffs BilinearBiquadGeneral(double a, double b, double c, double d, double e, double f, double w,
                                   double scale) noexcept
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    // tan(0) is 0, so w = 0 takes K = 1 instead of dividing by zero.
    const double k = w == 0.0 ? 1.0 : scale / std::tan(0.5 * twoPi * ClampDesignFrequency(w / twoPi));
    const double k2 = k * k;
    const double n = 1.0 / (d * k2 + e * k + f);
    return {
        (a * k2 + b * k + c) * n, 2.0 * (c - a * k2) * n, (a * k2 - b * k + c) * n,
        2.0 * (f - d * k2) * n,   (d * k2 - e * k + f) * n,
    };
}

void DesignButterworth(unsigned order, int type, std::vector<BiquadCoeffs>& out, float normalisedCutoff)
{
    const double cutoff = ClampDesignFrequency(double(normalisedCutoff));
    // Switches the numerator between s^2 (high-pass) and 1 (low-pass).
    const double h = type == kButterworthHighpass ? 1.0 : 0.0;
    out.clear();
    out.reserve(ButterworthSectionCount(order));
    if (order == 0)
        return;

    const double n = double(order);
    for (unsigned i = 1; i <= order / 2; ++i)
    {
        // Angle of pole pair i in the left half plane, so -2 cos(theta) is a positive damping:
        // order 2 gives 3 pi / 4 and 1.414, order 3 gives 2 pi / 3 and 1.
        const double theta = (2.0 * i + n - 1.0) * std::numbers::pi / (2.0 * n);
        out.push_back(BilinearBiquadGeneral(h, 0.0, 1.0 - h, 1.0, -2.0 * std::cos(theta), 1.0,
                                            2.0 * std::numbers::pi * cutoff, 1.0));
    }
    if (order % 2 == 1)
    {
        // The real pole left over at s = -1, as s / (s + 1) or 1 / (s + 1). A cutoff of 0.25 gives
        // k = 1, so the low-pass has b0 = b1 = 0.5 and a1 = 0.
        const double k = 1.0 / std::tan(std::numbers::pi * cutoff);
        BiquadCoeffs c;
        if (type == kButterworthHighpass)
        {
            c.b0 = k / (1.0 + k);
            c.b1 = -c.b0;
        }
        else
        {
            c.b0 = c.b1 = 1.0 / (1.0 + k);
        }
        c.b2 = 0.0;
        c.a1 = (1.0 - k) / (1.0 + k);
        c.a2 = 0.0;
        out.push_back(c);
    }
}

} // namespace qel
