#pragma once

#include "dsp/BiquadCoeffs.h"
#include "dsp/StateEnergy.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace qel
{

/** A fixed cascade of N double-precision second-order sections with every section's gain pulled
    into one overall factor: each section's numerator is divided by its b0 and its denominator by
    its a0, and the product of the b0/a0 is applied once per block.

    States and the signal between sections stay in double; the output is rounded to float. A new
    set of coefficients rescales each section's state by the change of the gains pulled out up to
    it, so the signal carries on through a change of design.
    A section with b0 or a0 of 0 cannot be normalised: it is loaded as silence (gain 0).
    Plain value type; audio-thread code throughout, no allocation. */
template <std::size_t N>
class SosCascade
{
public:
    /** Zeroes state, coefficients and gain: the cascade outputs silence. */
    void Clear() noexcept;

    /** Zeroes the state. */
    void Reset() noexcept { state.fill(0.0); }
    /** Multiplies one section's state (its signal carries on at another scale, as when a gain the
        owner applies outside changes); a factor that is not finite zeroes it. */
    void ScaleState(std::size_t section, double factor) noexcept
    {
        const bool finite = std::isfinite(factor);
        for (std::size_t k = 2 * section; k < 2 * section + 2; ++k)
            state[k] = finite ? state[k] * factor : 0.0;
    }

    /** Loads N designs (normalised as above) and the overall gain. */
    void SetCoefficients(const std::array<BiquadDesign, N>& designs) noexcept;

    /** Every section's two states, section by section. */
    using State = std::array<double, 2 * N>;
    [[nodiscard]] const State& GetState() const noexcept { return state; }

    /** The energy of each section's state under its design (StateEnergy), worked out once for
        the cascades of every channel. Any thread. */
    using SectionEnergies = std::array<StateEnergy<2>, N>;
    [[nodiscard]] static SectionEnergies EnergiesOf(const std::array<BiquadDesign, N>& designs) noexcept;

    /** After new designs (energies `to`) replaced old ones (energies `from`): a section whose
        state, `before` under the old ones and rescaled since, has more energy now than it had
        is scaled down to that energy (a section whose old or new design has none keeps its
        state). A section switched every frame between two resonant designs then cannot be
        pumped up; kept as they are, its two direct-form memories can grow without end though
        either design held is stable. */
    void LimitEnergy(const State& before, const SectionEnergies& from, const SectionEnergies& to) noexcept;

    /** In place. */
    void Process(float* buffer, std::uint32_t count) noexcept;

    /** Two cascades over two buffers in place (a stereo pair), the two recursions side by side
        in one register: the same arithmetic, so the same output, as two Process calls, in about
        the time of one. */
    static void ProcessPair(SosCascade& first, SosCascade& second, float* firstBuffer, float* secondBuffer,
                            std::uint32_t count) noexcept;

    [[nodiscard]] double GetGain() const noexcept { return gain; }

private:
    std::array<double, 2 * N> state {};
    std::array<double, 4 * N> coefficients {}; // per section b1', a1', b2', a2'
    std::array<double, N> partialGains {};     // the gains pulled out of sections 0 to k
    double gain = 0.0;
};

extern template class SosCascade<2>;
extern template class SosCascade<8>;
extern template class SosCascade<10>;

/** Two sections: the crossover filter's. */
using SosCascade2 = SosCascade<2>;
/** Eight sections: the 8-band equaliser's bands. */
using SosCascade8 = SosCascade<8>;
/** Ten sections: the frequency shifter's quadrature network. */
using SosCascade10 = SosCascade<10>;

} // namespace qel
