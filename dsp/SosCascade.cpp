#include "dsp/SosCascade.h"

#include "foundation/VectorOps.h"

namespace qel
{

template <std::size_t N>
void SosCascade<N>::Clear() noexcept
{
    state.fill(0.0);
    coefficients.fill(0.0);
    gain = 0.0;
}

template <std::size_t N>
void SosCascade<N>::SetCoefficients(const std::array<BiquadDesign, N>& designs) noexcept
{
    float product = 1.0f;
    for (std::size_t i = 0; i < N; ++i)
    {
        const BiquadDesign& d = designs[i];
        double* c = coefficients.data() + 4 * i;
        if (d.b0 == 0.0 || d.a0 == 0.0)
        {
            c[0] = c[1] = c[2] = c[3] = 0.0;
            product = 0.0f;
            continue;
        }
        c[0] = d.b1 / d.b0;
        c[1] = d.a1 / d.a0;
        c[2] = d.b2 / d.b0;
        c[3] = d.a2 / d.a0;
        product *= float(d.b0 / d.a0);
    }
    gain = product;
}

template <std::size_t N>
void SosCascade<N>::Process(float* buffer, std::uint32_t count) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
    {
        float x = buffer[i];
        for (std::size_t s = 0; s < N; ++s)
        {
            const double* c = coefficients.data() + 4 * s;
            double& s1 = state[2 * s];
            double& s2 = state[2 * s + 1];
            const float y = float(double(x) + s1);
            s1 = c[0] * x - c[1] * y + s2;
            s2 = c[2] * x - c[3] * y;
            x = y;
        }
        buffer[i] = x;
    }
    VecScale(count, buffer, float(gain));
}

template class SosCascade<2>;
template class SosCascade<8>;
template class SosCascade<10>;

} // namespace qel
