#pragma once

#include <algorithm>
#include <cstdint>

namespace qel::mip_map_kernel
{

/** The interpolator that reads a mip-map level between its stored values.

    A level holds its band at twice the rate the band needs: its highest harmonic has four
    values per period. Eight neighbours x(i-3) ... x(i+4) weighted by a piecewise quintic kernel
    rebuild it. The kernel passes through the stored values (weight 1 on x(i) at fraction 0, 0 on
    the others, to float precision) and its weights sum to one at every fraction (a constant
    reads as itself). It was fitted by least squares to keep the band flat (within 0.007 dB up
    to a quarter of the table rate) and what it images around the table rate low: -64 dB for the
    highest harmonic, -85 dB at half of it, -89 dB at a quarter, below -100 dB for the low
    harmonics that carry most of a wave. That is cleaner than linear interpolation of the same
    band sixteen times oversampled, at an eighth of the memory.

    The weights come in pairs: x(i-j) and x(i+1+j) (j = 0 .. 3) weigh E_j(t) + O_j(t) and
    E_j(t) - O_j(t), t = f - 1/2 for the fraction f from x(i) to x(i+1), with the even
    E_j = e0 + e1 t^2 + e2 t^4 and the odd O_j = o0 t + o1 t^3 + o2 t^5. */
constexpr int taps = 8;
constexpr int tapsBefore = 3;

constexpr float even[4][3] = {
    { 0.609109619f, -0.4566611217f, 0.0808905823f },
    { -0.1410391157f, 0.5967480207f, -0.1303662315f },
    { 0.03806836219f, -0.1652787907f, 0.05202136765f },
    { -0.006138875131f, 0.0251919717f, -0.0025458847f },
};
constexpr float odd[4][3] = {
    { -1.169987873f, 0.1923346468f, 1.950467384f },
    { 0.06004590481f, 0.1079364847f, -1.392480415f },
    { 0.0005300861937f, -0.165279702f, 0.6526374291f },
    { -0.001911677475f, 0.0453297599f, -0.1507322f },
};

/** The eight weights of x(i-3) ... x(i+4) at fraction f of the way from x(i) to x(i+1). */
inline void Weights(float f, float* weights) noexcept
{
    const float t = f - 0.5f;
    const float s = t * t;
    for (int j = 0; j < 4; ++j)
    {
        const float e = (even[j][2] * s + even[j][1]) * s + even[j][0];
        const float o = ((odd[j][2] * s + odd[j][1]) * s + odd[j][0]) * t;
        weights[tapsBefore - j] = e + o;
        weights[tapsBefore + 1 + j] = e - o;
    }
}

/** The eight neighbours x(i-3) ... x(i+4) of a cyclic table of length values (a power of two):
    in place, or gathered into wrapped around the ends of the cycle. */
inline const float* Neighbours(const float* table, std::uint32_t length, std::int32_t i, float* wrapped) noexcept
{
    if (i >= tapsBefore && static_cast<std::uint32_t>(i) + (taps - tapsBefore) <= length)
        return table + (i - tapsBefore);
    const std::uint32_t mask = length - 1;
    const std::uint32_t first = static_cast<std::uint32_t>(i) + length - tapsBefore;
    for (std::uint32_t m = 0; m < taps; ++m)
        wrapped[m] = table[(first + m) & mask];
    return wrapped;
}

/** One value of a cyclic table of length values (a power of two, at least 1) at phase in
    [0, 1]; a phase outside (or NaN) reads at the nearer end (or 0). MipMap::ReadTable runs the
    same operations four or eight values at a time, to the same bits. Audio thread. */
inline float Read(const float* table, std::uint32_t length, float phase) noexcept
{
    const auto size = static_cast<float>(length);
    float x = phase * size;
    x = x >= 0.0f ? std::min(x, size) : 0.0f;
    const auto i = std::min(static_cast<std::int32_t>(x), static_cast<std::int32_t>(length));
    const float f = x - static_cast<float>(i);
    float wrapped[taps];
    const float* at = Neighbours(table, length, i, wrapped);
    float w[taps];
    Weights(f, w);
    float sum = w[0] * at[0];
    for (int m = 1; m < taps; ++m)
        sum += w[m] * at[m];
    return sum;
}

} // namespace qel::mip_map_kernel
