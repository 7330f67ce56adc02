#pragma once

#include "dsp/BiquadCoeffs.h"

namespace qel
{

/** Cookbook peaking biquad: gain in dB at the centre frequency (Hz), unity far from it.
    Above half the sample rate the identity. Any thread. */
void DesignPeakingBiquad(BiquadDesign& out, double sampleRate, double frequency, double gainDb, double q) noexcept;

/** Cookbook shelves: the plateau (DC for the low shelf, half the sample rate for the high
    shelf) is gainDb and the gain at the frequency is half of it in dB; slope 1 is the steepest
    monotonic shelf. Above half the sample rate the identity. Any thread. */
void DesignLowShelf(BiquadDesign& out, double sampleRate, double frequency, double gainDb, double slope) noexcept;
void DesignHighShelf(BiquadDesign& out, double sampleRate, double frequency, double gainDb, double slope) noexcept;

/** Band-edge rule of DesignBiquadByType. */
enum class BandEdgeRule : unsigned
{
    geometricMiddle = 0, // band-edge gain sqrt(G)
    halfPowerBoost = 1,
    halfPowerBoostDoubleCut = 2,
    limitedBoost = 3,
    unityBandpass = 4, // a 0 dB band-pass blended as 1 + (G - 1) H
};

/** Peaking filter with linear gain G at the centre (normalised frequency f), unity far from it,
    and a prescribed gain at half the sample rate, with the bandwidth w0 / q set through the band
    edges at w0 e^(+-asinh(1 / 2q)). type selects the band-edge gain (BandEdgeRule; unknown values
    act as 0). G = 1 gives the identity. Any thread. */
[[nodiscard]] BiquadCoeffs DesignBiquadByType(unsigned type, double gain, double normalisedFrequency,
                                              double q) noexcept;

/** Three shelving bands as one biquad: gains in dB below the low crossover, between the
    crossovers and above the high crossover (crossovers as fractions of the sample rate). */
[[nodiscard]] BiquadCoeffs DesignThreeBandShelf(double lowDb, double midDb, double highDb, double lowCrossover,
                                                double highCrossover) noexcept;

} // namespace qel
