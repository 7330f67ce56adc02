#pragma once

#include "dsp/BiquadCoeffs.h"

#include <cstdint>

namespace qel
{

/** H(z) = (b0 + b1 z^-1) / (1 + a1 z^-1). The default value is the identity. */
struct FirstOrderCoeffs
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float a1 = 0.0f;
};

/** One first-order section in single precision: y = b0 x + s; s = b1 x - a1 y.
    Plain value type; audio-thread code, no allocation. */
class FirstOrderSection
{
public:
    FirstOrderSection() noexcept = default;

    void Reset() noexcept { s = 0.0f; }
    void SetCoefficients(const FirstOrderCoeffs& c) noexcept { coeffs = c; }
    [[nodiscard]] const FirstOrderCoeffs& GetCoefficients() const noexcept { return coeffs; }
    /** The state s, for callers that run the section inline with others. */
    [[nodiscard]] float GetState() const noexcept { return s; }
    void SetState(float value) noexcept { s = value; }

    /** In place. */
    void Process(float* buffer, std::uint32_t count) noexcept;

    /** In place while every coefficient moves linearly to the new set over the block (each
        sample uses the coefficients before that sample's step); the new set is stored exactly
        at the end, also for an empty block. */
    void ProcessRamped(float* buffer, const FirstOrderCoeffs& next, std::uint32_t count) noexcept;

private:
    FirstOrderCoeffs coeffs;
    float s = 0.0f;
};

/** First-order shelf: lowGain at DC, highGain at half the sample rate and their geometric middle
    at the normalised frequency. Gains that are not above 0 are taken as 1e-20. Any thread. */
[[nodiscard]] FirstOrderCoeffs DesignFirstOrderShelf(double normalisedFrequency, double lowGain,
                                                     double highGain) noexcept;

/** First-order low-pass: unity at DC and, at half the sample rate, the gain an analog one-pole
    low-pass at this cut-off has there. Any thread. */
[[nodiscard]] FirstOrderCoeffs DesignFirstOrderLowpass(double normalisedFrequency) noexcept;

/** First-order high-pass: zero at DC and the analog one-pole high-pass gain at half the sample
    rate. Any thread. */
[[nodiscard]] FirstOrderCoeffs DesignFirstOrderHighpass(double normalisedFrequency) noexcept;

/** The two sections in series as one biquad (products taken in single precision). */
[[nodiscard]] BiquadCoeffs CascadeFirstOrderSections(const FirstOrderCoeffs& p, const FirstOrderCoeffs& q) noexcept;

} // namespace qel
