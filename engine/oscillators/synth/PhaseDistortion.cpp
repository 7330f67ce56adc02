#include "engine/oscillators/synth/PhaseDistortion.h"

#include <algorithm>
#include <cmath>

namespace qel::phase_distortion
{

namespace shapes
{

inline float Wrap(float x) noexcept
{
    return x - std::floor(x);
}

inline float Bend(float a, float k) noexcept
{
    const float h = 0.5f * k;
    if (a < h)
        return a / (2.0f * k);
    if (a < 1.0f - h)
        return (a - 0.5f) / (2.0f - 2.0f * k) + 0.5f;
    return (a - (1.0f - h)) / (2.0f * k) + 0.75f;
}

inline float Shape(int mode, float a, float m) noexcept
{
    m = std::clamp(m, 0.0f, 1.0f);
    switch (mode)
    {
    case 0:
        return a < m ? a / (2.0f * m) : (a + 1.0f - 2.0f * m) / (2.0f - 2.0f * m);
    case 1:
    {
        const float e = std::exp2(2.0f * m);
        return std::pow(1.0f - std::pow(1.0f - a, e), 1.0f / e);
    }
    case 2:
    {
        const float e = std::exp2(4.0f * m - 2.0f);
        if (e >= 1.0f)
            return std::pow(1.0f - std::pow(1.0f - a, e), 1.0f / e);
        return 1.0f - std::pow(1.0f - std::pow(a, 1.0f / e), e);
    }
    case 3: return Bend(a, 0.5f + 0.5f * m);
    case 4: return Bend(a, 0.5f - 0.5f * m);
    case 5: return Bend(a, m);
    case 6: return Wrap(a * (1.0f + 7.0f * m));
    case 7: return Wrap(std::fabs(2.0f * a - 1.0f) * (1.0f + 7.0f * m));
    case 8:
    {
        const float s = std::max(m, 0.001f);
        return Wrap(2.0f * a - s * std::floor(a / s));
    }
    case 9:
    {
        const float r = 4.0f * m + 0.5f;
        return a < 0.5f ? Wrap(2.0f * r * a) : Wrap(r + (2.0f - 2.0f * r) * (a - 0.5f));
    }
    default: return a;
    }
}

/** The amount at which a mode's fixed-amount form leaves the phases alone; -1 for none. */
constexpr float neutralAmounts[numModes] = { 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f, -1.0f, 0.0f, 0.0f };

} // namespace shapes


float ShapePhase(int mode, float a, float m) noexcept
{
    const float shaped = shapes::Shape(ClampMode(mode), a, m);
    // Rounding at the top of a segment can give a hair below 0; keep the reader's range.
    return std::clamp(shaped, 0.0f, 1.0f);
}

void ShapeWithAmounts(int mode, float* phases, const float* amounts, std::uint32_t n) noexcept
{
    mode = ClampMode(mode);
    std::uint32_t j = 0;
    for (; j + 4 <= n; j += 4)
    {
        float out[4];
        for (int k = 0; k < 4; ++k)
            out[k] = std::clamp(shapes::Shape(mode, phases[j + k], amounts[j + k]), 0.0f, 1.0f);
        std::copy_n(out, 4, phases + j);
    }
    for (; j < n; ++j)
        phases[j] = ShapePhase(mode, phases[j], amounts[j]);
}

void ShapeWithAmount(int mode, float* phases, std::uint32_t n, float amount) noexcept
{
    mode = ClampMode(mode);
    if (amount == shapes::neutralAmounts[mode])
        return;
    std::uint32_t j = 0;
    for (; j + 4 <= n; j += 4)
    {
        float out[4];
        for (int k = 0; k < 4; ++k)
            out[k] = std::clamp(shapes::Shape(mode, phases[j + k], amount), 0.0f, 1.0f);
        std::copy_n(out, 4, phases + j);
    }
    for (; j < n; ++j)
        phases[j] = ShapePhase(mode, phases[j], amount);
}

} // namespace qel::phase_distortion
