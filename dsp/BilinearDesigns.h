#pragma once

#include "dsp/BiquadCoeffs.h"

#include <vector>

namespace qel
{

/** Digital form of the analog section (a s^2 + b s + c) / (s^2 + d s + e) under
    s = K (1 - z^-1) / (1 + z^-1), K = scale / tan(w / 2) (K = 1 when w is 0). w is the
    pre-warping frequency in radians per sample: with scale 1 the analog 1 rad/s lands on w.
    w is clamped to 2 pi kMaxDesignFrequency. Any thread. */
[[nodiscard]] BiquadCoeffs BilinearBiquad(double a, double b, double c, double d, double e, double w,
                                          double scale) noexcept;

/** The same for (a s^2 + b s + c) / (d s^2 + e s + f). */
[[nodiscard]] BiquadCoeffs BilinearBiquadGeneral(double a, double b, double c, double d, double e, double f,
                                                 double w, double scale) noexcept;

/** Butterworth filter type for DesignButterworth: 1 is high-pass, any other value low-pass. */
inline constexpr int kButterworthHighpass = 1;

/** An order-n Butterworth low-pass or high-pass as floor((n - 1) / 2) + 1 sections (the last
    one first-order for odd n) with the cut-off as a fraction of the sample rate (clamped by
    ClampDesignFrequency). Clears and refills out: allocates only when out has too little
    capacity. Any thread. */
void DesignButterworth(unsigned order, int type, std::vector<BiquadCoeffs>& out, float normalisedCutoff);

/** Number of sections of an order-n Butterworth design. */
[[nodiscard]] constexpr unsigned ButterworthSectionCount(unsigned order) noexcept
{
    return order == 0 ? 0u : (order - 1u) / 2u + 1u;
}

} // namespace qel
