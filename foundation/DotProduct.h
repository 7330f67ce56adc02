#pragma once

#include <cstdint>

namespace qel
{

/** Sum of a[i] * b[i] over n values. Four partial sums let the compiler vectorise without
    reassociating a single running sum, so results are the same in every optimised build.
    Any thread; no allocation. */
template <typename Count>
[[nodiscard]] inline float DotProduct(const float* a, const float* b, Count n) noexcept
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    Count i = 0;
    for (; i + 4 <= n; i += 4)
    {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i)
        s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

} // namespace qel
