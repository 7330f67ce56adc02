#pragma once

#include "effects/support/RelaxedValue.h"

#include <cmath>
#include <cstdint>

namespace qel
{

/** The drives' two memoryless stages without glides: the soft curve (1 + k) x / (1 + k |x|) and
    a gain followed by a clip to [-1, 1]. Audio thread; no allocation. */

/** k = 1.9 a / (1 - 0.95 a) for an amount used as 0..1: the law's pole at a = 1/0.95 is out of
    reach of a modulated or NaN amount. */
[[nodiscard]] inline float SoftSaturationFactor(float amount) noexcept
{
    const float a = ClampForUse(amount, 0.0f, 1.0f);
    return (a * 1.9f) / (1.0f - a * 0.95f);
}

/** 1 + 32 a, the amount used as 0..1. */
[[nodiscard]] inline float HardClipGain(float amount) noexcept
{
    return ClampForUse(amount, 0.0f, 1.0f) * 32.0f + 1.0f;
}

inline void ApplySoftSaturation(float* x, std::uint32_t n, float k) noexcept
{
    for (std::uint32_t i = 0; i < n; ++i)
        x[i] = (x[i] + k * x[i]) / (1.0f + k * std::fabs(x[i]));
}

inline void ApplyHardClip(float* x, std::uint32_t n, float gain) noexcept
{
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const float v = x[i] * gain;
        x[i] = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
    }
}

} // namespace qel
