#pragma once

#include "dsp/BiquadCoeffs.h"

#include <cstdint>

namespace qel
{

/** One analog second-order section (a s^2 + b s + c) / (s^2 + d s + e) taken through the bilinear
    transform s = K (z - 1) / (z + 1), as a trapezoidal state-variable filter: integrator gain g =
    sqrt(e) / K, damping k = d / sqrt(e), and the output mixed from its high-, band- and low-pass
    taps. The response is the bilinear biquad's; unlike the direct forms its two states keep their
    meaning when the coefficients change, and with zero input they never grow whatever sequence
    of g > 0 and k >= 0 it runs through, so a section switched or gliding between designs every
    block or every sample cannot run away. The default value passes its input unchanged. */
struct SvfCoeffs
{
    double g = 1.0;
    double k = 2.0;
    double highPass = 1.0;
    double bandPass = 2.0;
    double lowPass = 1.0;
};

/** The state-variable form of (a s^2 + b s + c) / (s^2 + d s + e) under the bilinear transform
    with K = 1 / tan(w / 2), w the pre-warped frequency in radians per sample (kept below pi by the
    caller). Any thread. */
[[nodiscard]] SvfCoeffs BilinearSvf(double a, double b, double c, double d, double e, double w) noexcept;

/** The state-variable form of a stable biquad (poles inside the unit circle): its analog section
    through the inverse bilinear transform at w (radians per sample below pi, best the design's
    own frequency), the same response. Any thread. */
[[nodiscard]] SvfCoeffs SvfFromBiquad(const BiquadCoeffs& c, double w) noexcept;

/** True when a coefficient of b is half (or more) of the larger magnitude away from a's: a
    design so far from the one the states were shaped by that its memories, met by the new taps,
    can ring many times louder than either design held. Any thread. */
[[nodiscard]] bool IsFarFrom(const SvfCoeffs& a, const SvfCoeffs& b) noexcept;

/** A section as a state-space system over its two states s = (s1, s2): s' = A s + B x and
    y = C s + D x, matrices row by row. What an owner needs to carry another realisation's
    memories of the same response into this form's states. */
struct SvfStateSpace
{
    double a11, a12, a21, a22;
    double b1, b2;
    double c1, c2;
    double d;
};

/** The state-space system ProcessSvf runs for the coefficients. Any thread. */
[[nodiscard]] SvfStateSpace GetSvfStateSpace(const SvfCoeffs& c) noexcept;

/** A section's two integrator states, for owners that keep them apart from their coefficients:
    s1 the band-pass integrator, s2 the low-pass one (ProcessSvf). */
struct SvfState
{
    double s1 = 0.0, s2 = 0.0;
};

/** A section's coefficients as one sample's arithmetic takes them: the integrators' gains and
    the output mixed from the input and the band- and low-pass signals. For owners that run a
    section a sample at a time; the default passes its input unchanged. */
struct SvfTaps
{
    SvfTaps() noexcept : SvfTaps(SvfCoeffs {}) {}
    explicit SvfTaps(const SvfCoeffs& c) noexcept
        : a1(1.0 / (1.0 + c.g * (c.g + c.k))), a2(c.g * a1), a3(c.g * a2), input(c.highPass),
          band(c.bandPass - c.highPass * c.k), low(c.lowPass - c.highPass)
    {
    }

    /** One sample through the section (the high-pass signal is x - k v1 - v2); the states move
        on. */
    [[nodiscard]] double Tick(double& s1, double& s2, double x) const noexcept
    {
        const double v3 = x - s2;
        const double v1 = a1 * s1 + a2 * v3;
        const double v2 = s2 + a2 * s1 + a3 * v3;
        s1 = 2.0 * v1 - s1;
        s2 = 2.0 * v2 - s2;
        return input * x + band * v1 + low * v2;
    }

    double a1, a2, a3, input, band, low;
};

/** Filters count samples in place through the coefficients from the states s1 (band-pass
    integrator) and s2 (low-pass integrator), which move on. Any thread (the caller's states). */
void ProcessSvf(const SvfCoeffs& c, double& s1, double& s2, float* buffer, std::uint32_t count) noexcept;

/** Two sections over two buffers (a stereo pair) side by side in one loop, each one's chain from
    sample to sample overlapping the other's: the same output as ProcessSvf on each. Any thread
    (the caller's states). */
void ProcessSvfPair(const SvfCoeffs& a, SvfState& stateA, float* bufferA, const SvfCoeffs& b, SvfState& stateB,
                    float* bufferB, std::uint32_t count) noexcept;

/** A state-variable section over float buffers, in double precision, whose coefficients can
    glide to a new set sample by sample (c += (t - c) factor after each sample, landing on the
    target at the end of a block in which every coefficient is within the threshold, relative to
    the target's size). Plain value type; the owner's thread, normally the audio thread. */
class SvfSection
{
public:
    /** Clears the state; coefficients and glide are untouched. */
    void Reset() noexcept { s1 = s2 = 0.0; }

    /** Takes effect at once and ends any glide. */
    void SetCoefficients(const SvfCoeffs& c) noexcept;

    /** Glides to the target when any coefficient is the threshold (relative) or more away from
        the current one; otherwise takes it at once. */
    void SetCoefficientsSmoothed(const SvfCoeffs& newTarget, double factor, double threshold) noexcept;

    /** Filters count samples in place. */
    void Process(float* buffer, std::uint32_t count) noexcept;

    /** Two sections over two buffers (a stereo pair), side by side in one loop where neither
        glides: the same output as a call of each. */
    static void ProcessPair(SvfSection& a, float* bufferA, SvfSection& b, float* bufferB, std::uint32_t count) noexcept;

    [[nodiscard]] const SvfCoeffs& GetCoefficients() const noexcept { return coefficients; }
    [[nodiscard]] const SvfCoeffs& GetTarget() const noexcept { return target; }
    [[nodiscard]] bool IsGliding() const noexcept { return gliding; }

private:
    SvfCoeffs coefficients;
    SvfCoeffs target;
    double glideFactor = 1.0;
    double snapThreshold = 0.0;
    bool gliding = false;
    double s1 = 0.0; // band-pass integrator
    double s2 = 0.0; // low-pass integrator
};

} // namespace qel
