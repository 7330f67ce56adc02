#include "foundation/MonotoneTangents.h"

#include <cmath>
#include <cstddef>

namespace qel
{

namespace
{

float LimitedTangent(float tangent, float rise) noexcept
{
    const float ratio = tangent / rise;
    if (ratio < 0.0f)
        return 0.0f;
    if (ratio > 3.0f)
        return 3.0f * rise;
    return tangent;
}

void TakeIfSmaller(float& tangent, float candidate) noexcept
{
    if (std::fabs(candidate) < std::fabs(tangent))
        tangent = candidate;
}

} // namespace

void ComputePeriodicMonotoneTangents(const float* values, float* tangents, std::uint32_t n) noexcept
{
    if (n == 0)
        return;

    for (std::size_t i = 0; i < n; ++i)
    {
        const std::size_t previous = i == 0 ? n - 1 : i - 1;
        const std::size_t following = i + 1 == n ? 0 : i + 1;
        tangents[i] = (values[following] - values[previous]) * 0.5f;
    }

    constexpr float flatRise = 1e-10f;
    for (std::size_t j = 0; j < n; ++j)
    {
        const std::size_t k = j + 1 == n ? 0 : j + 1;
        const float rise = values[k] - values[j];

        if (std::fabs(rise) < flatRise)
        {
            TakeIfSmaller(tangents[j], 0.0f);
            TakeIfSmaller(tangents[k], 0.0f);
            continue;
        }

        TakeIfSmaller(tangents[j], LimitedTangent(tangents[j], rise));
        TakeIfSmaller(tangents[k], LimitedTangent(tangents[k], rise));
    }
}

} // namespace qel
