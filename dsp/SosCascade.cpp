#include "dsp/SosCascade.h"

#include "foundation/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace qel
{

template <std::size_t N>
void SosCascade<N>::Clear() noexcept
{
    state.fill(0.0);
    coefficients.fill(0.0);
    partialGains.fill(0.0);
    gain = 0.0;
}

template <std::size_t N>
void SosCascade<N>::SetCoefficients(const std::array<BiquadDesign, N>& designs) noexcept
{
    float product = 1.0f;
    double partial = 1.0;
    for (std::size_t i = 0; i < N; ++i)
    {
        const BiquadDesign& d = designs[i];
        double* c = coefficients.data() + 4 * i;
        if (d.b0 == 0.0 || d.a0 == 0.0)
        {
            c[0] = c[1] = c[2] = c[3] = 0.0;
            product = 0.0f;
            partial = 0.0;
        }
        else
        {
            c[0] = d.b1 / d.b0;
            c[1] = d.a1 / d.a0;
            c[2] = d.b2 / d.b0;
            c[3] = d.a2 / d.a0;
            product *= float(d.b0 / d.a0);
            partial *= d.b0 / d.a0;
        }
        // A section's state is its signal over the gains pulled out up to it: with larger gains it
        // is rescaled, so that the signal carries on (a low cut-off's tiny gain would otherwise
        // leave a state thousands of times too loud for the next design). With smaller gains it
        // keeps its value, its signal falling with them: carried at its old level into a design
        // that passes thousands of times less (a high-pass moved up near half the rate), the
        // memory rang tens of times louder than the input.
        const double old = partialGains[i];
        if (partial != old)
        {
            const double scale = std::min(old / partial, 1.0);
            if (std::isfinite(scale) && partial != 0.0)
            {
                state[2 * i] *= scale;
                state[2 * i + 1] *= scale;
            }
            else
            {
                state[2 * i] = state[2 * i + 1] = 0.0;
            }
        }
        partialGains[i] = partial;
    }
    gain = product;
}

template <std::size_t N>
typename SosCascade<N>::SectionEnergies SosCascade<N>::EnergiesOf(const std::array<BiquadDesign, N>& designs) noexcept
{
    // A section's two states with zero input, as Process runs them: y = s1, s1' = s2 - a1 y,
    // s2' = -a2 y (a section loaded as silence has a1 = a2 = 0).
    SectionEnergies energies;
    for (std::size_t i = 0; i < N; ++i)
    {
        const BiquadDesign& d = designs[i];
        const bool silent = d.b0 == 0.0 || d.a0 == 0.0;
        const double a1 = silent ? 0.0 : d.a1 / d.a0;
        const double a2 = silent ? 0.0 : d.a2 / d.a0;
        energies[i] = StateEnergy<2>::Of({ -a1, 1.0, -a2, 0.0 });
    }
    return energies;
}

template <std::size_t N>
void SosCascade<N>::LimitEnergy(const State& before, const SectionEnergies& from, const SectionEnergies& to) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
    {
        const double factor = to[i].CarryFactor(from[i], before.data() + 2 * i, state.data() + 2 * i);
        if (factor != 1.0)
        {
            state[2 * i] *= factor;
            state[2 * i + 1] *= factor;
        }
    }
}

template <std::size_t N>
void SosCascade<N>::Process(float* buffer, std::uint32_t count) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
    {
        double x = buffer[i];
        for (std::size_t s = 0; s < N; ++s)
        {
            const double* c = coefficients.data() + 4 * s;
            double& s1 = state[2 * s];
            double& s2 = state[2 * s + 1];
            const double y = x + s1;
            s1 = c[0] * x - c[1] * y + s2;
            s2 = c[2] * x - c[3] * y;
            x = y;
        }
        buffer[i] = float(x);
    }
    VecScale(count, buffer, float(gain));
}

namespace
{
/** Two doubles in one register: the pair's channels side by side. */
using DoublePair = double __attribute__((vector_size(16)));
} // namespace

template <std::size_t N>
void SosCascade<N>::ProcessPair(SosCascade& first, SosCascade& second, float* firstBuffer, float* secondBuffer,
                                std::uint32_t count) noexcept
{
    // Both channels go through the cascade side by side in one register each for signal,
    // coefficient and state; the signal stays in double between sections.
    std::array<DoublePair, 4 * N> c;
    std::array<DoublePair, 2 * N> z;
    for (std::size_t k = 0; k < 4 * N; ++k)
        c[k] = DoublePair { first.coefficients[k], second.coefficients[k] };
    for (std::size_t k = 0; k < 2 * N; ++k)
        z[k] = DoublePair { first.state[k], second.state[k] };
    for (std::uint32_t i = 0; i < count; ++i)
    {
        DoublePair x { double(firstBuffer[i]), double(secondBuffer[i]) };
        for (std::size_t s = 0; s < N; ++s)
        {
            const DoublePair* a = c.data() + 4 * s;
            const DoublePair y = x + z[2 * s];
            z[2 * s] = a[0] * x - a[1] * y + z[2 * s + 1];
            z[2 * s + 1] = a[2] * x - a[3] * y;
            x = y;
        }
        firstBuffer[i] = float(x[0]);
        secondBuffer[i] = float(x[1]);
    }
    for (std::size_t k = 0; k < 2 * N; ++k)
    {
        first.state[k] = z[k][0];
        second.state[k] = z[k][1];
    }
    VecScale(count, firstBuffer, float(first.gain));
    VecScale(count, secondBuffer, float(second.gain));
}

template class SosCascade<2>;
template class SosCascade<8>;
template class SosCascade<10>;

} // namespace qel
