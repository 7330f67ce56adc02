#pragma once

#include "dsp/BiquadCoeffs.h"
#include "dsp/FirstOrderSection.h"
#include "dsp/SvfSection.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The responses a digital filter band can have. */
enum class DigitalFilterType : std::int32_t
{
    lowPass = 0,
    highPass = 1,
    bandPass = 2,
    notch = 3,
    lowShelf = 4,
    highShelf = 5,
    peak = 6,
};

/** One band of a digital filter or equaliser: a cascade of up to 16 second-order sections and an
    optional first-order part, designed from the type, the order n (1 to 16), the cut-off, a gain
    in dB (shelves and peak), Q and a bandwidth in octaves (band-pass, notch, peak).

    The low-pass prototype of order n is reshaped by Q (Butterworth at Q = 1/sqrt 2): low- and
    high-pass have a magnitude of exactly Q at the cut-off for orders 2 to 16. Shelves reach the
    gain on their plateau and half of it (in dB) at the cut-off; the peak reaches the gain at the
    cut-off. Each analog section is mapped by the bilinear transform pre-warped at the cut-off,
    which is kept below half the sample rate (ClampDesignFrequency).

    Plain value type with room for the largest design inline: designing never allocates. Any
    thread (one owner). */
class DigitalFilterDesign
{
public:
    static constexpr std::size_t maxSections = 16;

    /** Clears the design, then designs. normalisedFrequency is the cut-off over the sample rate.
        A type outside the enumeration designs nothing. */
    void Design(DigitalFilterType type, unsigned order, double normalisedFrequency, double gainDb, double q,
                double bandwidthOctaves) noexcept;

    [[nodiscard]] std::size_t GetNumSections() const noexcept { return count; }
    /** The section as a biquad, worked out when asked (the filters run the state-variable form). */
    [[nodiscard]] BiquadCoeffs GetSection(std::size_t index) const noexcept;
    /** The same section as a state-variable filter (the same response), the form a filter that
        changes its design while it plays runs. */
    [[nodiscard]] const SvfCoeffs& GetSvfSection(std::size_t index) const noexcept { return svfSections[index]; }
    [[nodiscard]] bool HasFirstOrder() const noexcept { return firstOrderPresent; }
    [[nodiscard]] const FirstOrderCoeffs& GetFirstOrder() const noexcept { return firstOrder; }

private:
    void Add(double a, double b, double c, double d, double e, double w) noexcept;

    /** An analog section (a s^2 + b s + c) / (s^2 + d s + e) and its warp frequency w. */
    struct AnalogSection
    {
        double a, b, c, d, e, w;
    };

    std::array<AnalogSection, maxSections> sections {};
    std::array<SvfCoeffs, maxSections> svfSections {};
    std::size_t count = 0;
    FirstOrderCoeffs firstOrder;
    bool firstOrderPresent = false;
};

/** A monic quadratic s^2 + p s + q. */
struct MonicQuadratic
{
    double p = 0.0;
    double q = 0.0;
};

/** Splits the palindromic quartic s^4 + a s^3 + b s^2 + a s + 1 into two real quadratics (through
    s + 1/s = t, with principal complex square roots). Any thread. */
[[nodiscard]] std::array<MonicQuadratic, 2> FactorPalindromicQuartic(double a, double b) noexcept;

/** Slope index ("6 dB" to "96 dB") to filter order: 1, 2, 3, 4, 6, 8, 12, 16; 16 beyond. */
[[nodiscard]] unsigned DigitalFilterOrderOfSlope(int slope) noexcept;

} // namespace qel
