#pragma once

#include "dsp/StateEnergy.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Crossover band of DesignCrossover. */
enum class CrossoverMode : int
{
    lowpass = 0,  // second-order Butterworth at f1
    bandpass = 1, // fourth-order band-pass from f1 to f2
    highpass = 2, // second-order Butterworth at f1
};

/** A z-plane design: H(z) = sum numerator[i] z^i / (z^P - sum denominator[i] z^i), lowest power
    first (the denominator stored negated, its leading 1 left out). gain = 1 / |H(z_ref)|^2 at the
    passband reference (z = 1, the band centre, z = -1): owners run the filter twice in series (a
    Linkwitz-Riley response) and scale by it. */
struct CrossoverDesign
{
    std::array<double, 16> numerator {};
    std::array<double, 16> denominator {};
    double gain = 1.0;
    int poleCount = 0;
    int zeroCount = 0;
};

/** Designs the mode's filter; frequencies as fractions of the sample rate (clamped by
    ClampDesignFrequency; f2 is used by the band-pass only). Any thread, no allocation. */
void DesignCrossover(CrossoverDesign& out, int mode, double f1, double f2) noexcept;

/** Whether a crossover edge moved from `from` to `to` stays within an octave of where it was (and
    was set at all): filters designed for it carry their memories on. An edge moved an octave or
    more leaves memories the new design meets ringing many times louder than either setting held,
    so its filters start at rest. Any unit: the two values' ratio decides. */
[[nodiscard]] constexpr bool EdgeWithinAnOctave(double from, double to) noexcept
{
    return from > 0.0 && to < 2.0 * from && from < 2.0 * to;
}

/** EdgeWithinAnOctave for two design frequencies as fractions of the sample rate, measured where
    the bilinear designs place them, tan(pi f) with f held by ClampDesignFrequency: near half the
    rate a move of a few hundred hertz is many octaves there (0.38 to 0.49 of the rate is twelve
    times), far below it the octave of f itself. Any thread. */
[[nodiscard]] bool DesignWithinAnOctave(double from, double to) noexcept;

/** How a state of the k-th (0 or 1) of two sections run in series with one design carries on when
    the owner's gain applied after them goes from oldGain to newGain: the sections leave the
    reference magnitude 1 / sqrt(gain) in their signal, once per section, so their states scale by
    sqrt(oldGain / newGain) to the power k + 1. NaN when either gain is not positive and finite
    (the state then starts at rest). Any thread. */
[[nodiscard]] double CrossoverStateScale(double oldGain, double newGain, int section) noexcept;

/** A transfer function of up to fourth order run in double precision over a float buffer
    (transposed direct form II). Plain value type; audio-thread code. */
class FourthOrderSection
{
public:
    /** Zeroes state and coefficients: the section outputs silence. */
    void Clear() noexcept;
    /** Zeroes the state. */
    void Reset() noexcept { state.fill(0.0); }
    /** Multiplies the state (the signal carries on at another scale); a factor that is not
        finite zeroes it. */
    void ScaleState(double factor) noexcept;
    /** b0 .. b4, a0 .. a4; stored divided by a0. */
    void SetCoefficients(const std::array<double, 10>& c) noexcept;
    /** Loads a design: numerator as b (highest power of z first after reversal), denominator
        negated back. */
    void SetDesign(const CrossoverDesign& d) noexcept;
    /** In place. */
    void Process(float* buffer, std::uint32_t count) noexcept;

    using State = std::array<double, 4>;
    [[nodiscard]] const State& GetState() const noexcept { return state; }
    /** The energy of the state under the loaded design (StateEnergy): the same for every
        section loaded with it. Any thread. */
    [[nodiscard]] StateEnergy<4> GetStateEnergy() const noexcept;
    /** GetStateEnergy of a section loaded with d, worked out once for the sections of every
        channel. Any thread. */
    [[nodiscard]] static StateEnergy<4> EnergyOf(const CrossoverDesign& d) noexcept;
    /** After a new design (energy `to`) replaced an old one (energy `from`): a state, `before`
        under the old one and rescaled since, that has more energy now than it had is scaled down
        to that energy, so that switching between designs cannot pump it up. Where either design
        has no energy the state is kept. */
    void LimitEnergy(const State& before, const StateEnergy<4>& from, const StateEnergy<4>& to) noexcept;

private:
    State state {};
    std::array<double, 5> b {};
    std::array<double, 4> a {}; // a1 .. a4
};

} // namespace qel
