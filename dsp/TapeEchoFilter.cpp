/*
 * Converts three band gains from dB to linear, designs two first-order shelves from them and loads
 * their cascade as one biquad.
 */
#include "dsp/TapeEchoFilter.h"

#include "dsp/FirstOrderSection.h"

#include <cmath>

namespace qel
{

void TapeEchoFilter::SetParameters(const Settings& s) noexcept
{
    settings = s;
    const double gl = std::pow(10.0, s.lowDb / 20.0);
    const double gm = std::pow(10.0, s.midDb / 20.0);
    const double gh = std::pow(10.0, s.highDb / 20.0);
    const FirstOrderCoeffs p = DesignFirstOrderShelf(s.lowCrossover, gl, gm);
    // Relative to gm, since the first shelf already leaves gm above its crossover: mid 6 dB, high
    // 0 dB gives about 0.5.
    const FirstOrderCoeffs q = DesignFirstOrderShelf(s.highCrossover, 1.0, gh / gm);
    section.SetCoefficients(CascadeFirstOrderSections(p, q));
}

} // namespace qel
