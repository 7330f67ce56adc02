/*
 * Runs many independent filters over separate buffers, four at a time where a full group exists.
 * SetSection keeps each design twice, as doubles for GetSection and as floats in one array per
 * coefficient, where neighbouring sections lie side by side for Process. Process works on local
 * copies and stores the states back, so consecutive blocks join without a break.
 */
#include "dsp/BiquadBank.h"

#include <algorithm>
#include <cassert>

namespace qel
{

BiquadBank::BiquadBank(std::uint32_t n)
{
    records.reserve(n);
}

void BiquadBank::Resize(std::uint32_t n)
{
    // Rounds up to a multiple of four: 5 gives 8, 8 stays 8.
    const std::size_t padded = (n + 3u) & ~std::size_t(3);
    // Explicit zeros, because a default BiquadCoeffs passes its input.
    records.resize(n, BiquadCoeffs { 0.0, 0.0, 0.0, 0.0, 0.0 });
    for (auto* v : { &s1, &s2, &b0, &b1, &b2, &a1, &a2 })
        v->resize(padded, 0.0f);
    size = n;
}

void BiquadBank::Clear() noexcept
{
    std::fill(s1.begin(), s1.end(), 0.0f);
    std::fill(s2.begin(), s2.end(), 0.0f);
}

void BiquadBank::SetSection(std::uint32_t i, const BiquadCoeffs& c) noexcept
{
    // With asserts off, a bad index is ignored instead of writing past the arrays.
    assert(i < size);
    if (i >= size)
        return;
    records[i] = c;
    b0[i] = float(c.b0);
    b1[i] = float(c.b1);
    b2[i] = float(c.b2);
    a1[i] = float(c.a1);
    a2[i] = float(c.a2);
}

void BiquadBank::Process(float* const* buffers, std::uint32_t count) noexcept
{
    for (std::uint32_t g = 0; g < size; g += 4)
    {
        // With 6 sections, the group at 0 has four lanes and the group at 4 has two.
        const std::uint32_t lanes = std::min(4u, size - g);
        if (lanes < 4)
        {
            // A last partial group runs lane by lane.
            for (std::uint32_t l = 0; l < lanes; ++l)
            {
                const std::uint32_t i = g + l;
                float z1 = s1[i], z2 = s2[i];
                float* x = buffers[i];
                for (std::uint32_t f = 0; f < count; ++f)
                {
                    const float in = x[f];
                    const float y = b0[i] * in + z1;
                    z1 = b1[i] * in - a1[i] * y + z2;
                    z2 = b2[i] * in - a2[i] * y;
                    x[f] = y;
                }
                s1[i] = z1;
                s2[i] = z2;
            }
            continue;
        }

        // Locals, because the buffers hold floats too: a store to x[l][f] could otherwise alias
        // the member arrays and force reloads inside the loop.
        float c0[4], c1[4], c2[4], d1[4], d2[4], z1[4], z2[4];
        float* x[4];
        for (std::uint32_t l = 0; l < 4; ++l)
        {
            c0[l] = b0[g + l];
            c1[l] = b1[g + l];
            c2[l] = b2[g + l];
            d1[l] = a1[g + l];
            d2[l] = a2[g + l];
            z1[l] = s1[g + l];
            z2[l] = s2[g + l];
            x[l] = buffers[g + l];
        }
        for (std::uint32_t f = 0; f < count; ++f)
        {
            float in[4], y[4];
            for (std::uint32_t l = 0; l < 4; ++l)
                in[l] = x[l][f];
            for (std::uint32_t l = 0; l < 4; ++l)
            {
                y[l] = c0[l] * in[l] + z1[l];
                // z1 takes the old z2, so it must be updated before z2.
                z1[l] = c1[l] * in[l] - d1[l] * y[l] + z2[l];
                z2[l] = c2[l] * in[l] - d2[l] * y[l];
            }
            for (std::uint32_t l = 0; l < 4; ++l)
                x[l][f] = y[l];
        }
        for (std::uint32_t l = 0; l < 4; ++l)
        {
            s1[g + l] = z1[l];
            s2[g + l] = z2[l];
        }
    }
}

} // namespace qel
