/*
 * Mixes channels by recursion k levels deep, working in the callers' buffers without scratch
 * memory. Scaling is a separate last pass, so the butterflies themselves only add and subtract.
 */
#include "foundation/HadamardTransform.h"

#include "foundation/VectorLoop.h"
#include "foundation/VectorOps.h"

#include <cmath>
#include <cstddef>

namespace qel
{

namespace
{

void Butterfly(float* a, float* b, std::uint32_t n) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
    {
        // Both values are read first, because the sum overwrites a[i] while the difference still
        // needs it.
        const float x = a[i];
        const float y = b[i];
        a[i] = x + y;
        b[i] = x - y;
    }
}

void Transform(float* const* chans, std::uint32_t n, std::uint32_t k) noexcept
{
    if (k == 0)
        return;

    const std::uint32_t half = std::uint32_t { 1 } << (k - 1);
    Transform(chans, n, k - 1);
    Transform(chans + half, n, k - 1);

    // With k = 2 and channels p, q, r, s, the halves hold p+q, p-q, r+s, r-s; this loop makes
    // channel 0 p+q+r+s and channel 2 p+q-r-s.
    for (std::uint32_t i = 0; i < half; ++i)
        Butterfly(chans[i], chans[i + half], n);
}

} // namespace

void HadamardTransform(float* const* chans, std::uint32_t n, std::uint32_t k, HadamardScaling scaling) noexcept
{
    // Shifting a 32-bit 1 by 32 or more is undefined.
    if (k >= 32)
        return;

    Transform(chans, n, k);

    if (scaling == HadamardScaling::Normalised)
    {
        const std::uint32_t count = std::uint32_t { 1 } << k;
        const float gain = 1.0f / std::sqrt(static_cast<float>(count));
        for (std::uint32_t c = 0; c < count; ++c)
            VecScale(n, chans[c], gain);
    }
}

} // namespace qel
