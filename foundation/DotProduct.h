#pragma once

#include <cstdint>
#include <cstring>

namespace qel
{

/** Sum of a[i] * b[i] over n values. Four partial sums (one per lane of a four-wide register)
    give the same result in every build, vectorised or not: lane l sums the products at
    i = l mod 4, the tail goes to lane 0, and the lanes are added as (0 + 1) + (2 + 3).
    Any thread; no allocation. */
template <typename Count>
[[nodiscard]] inline float DotProduct(const float* a, const float* b, Count n) noexcept
{
    using Float4 = float __attribute__((vector_size(16)));
    Float4 sum {};
    Count i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Float4 x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        sum += x * y;
    }
    float s0 = sum[0];
    for (; i < n; ++i)
        s0 += a[i] * b[i];
    return (s0 + sum[1]) + (sum[2] + sum[3]);
}

} // namespace qel
