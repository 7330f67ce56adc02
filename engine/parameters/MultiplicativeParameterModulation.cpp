#include "engine/parameters/MultiplicativeParameterModulation.h"

#include "engine/parameters/RouteSignal.h"
#include "foundation/TargetClones.h"
#include "foundation/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace qel
{

namespace
{

/** One ratio's factor terms: m, the ratio clamped to -1..1, and b, 1 - m for m >= 0, else 1. */
struct Scale
{
    explicit Scale(float ratio) noexcept
        : m(std::clamp(ratio, -1.0f, 1.0f)), b(m >= 0.0f ? 1.0f - m : 1.0f), halfM(m * 0.5f)
    {
    }

    /** The factor b + m * u for route signal s, u = s (unipolar, fused) or (s + 1) / 2 (bipolar).
        The same evaluation as the block forms below. */
    [[nodiscard]] float Factor(float s, bool bipolar) const noexcept
    {
        return bipolar ? (s + 1.0f) * halfM + b : std::fma(s, m, b);
    }

    /** values[i] *= Factor(s[i]) for n values. */
    void ApplyTo(float* values, const float* s, std::uint32_t n, bool bipolar) const noexcept
    {
        if (bipolar)
            VecMulShiftedAffine(values, s, n, halfM, b, 1.0f);
        else
            VecMulAffine(values, s, n, m, b);
    }

    float m;
    float b;
    float halfM;
};

/** values[i] = x * fma(s[i], m, b) for n values: what filling them with x and then scaling them
    by the unipolar factor gives, in one pass. values and s do not overlap. */
QEL_CLONES_FMA void FillScaledUnipolar(float* __restrict values, float x, const float* __restrict s, std::uint32_t n,
                                        float m, float b) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        values[i] = x * std::fma(s[i], m, b);
}

bool Overlap(const float* a, const float* b, std::uint32_t n) noexcept
{
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = std::uintptr_t { n } * sizeof(float);
    return x < y + bytes && y < x + bytes;
}

} // namespace

void MultiplicativeParameterModulation::Apply(const ModulationSignal& source, float* values, const float* ratio,
                                              bool ratioIsScalar, bool& single, bool& changed,
                                              std::uint32_t count) const noexcept
{
    if (ratioIsScalar && ratio[0] == 0.0f)
        return;
    if (source.polarity != 0 && source.polarity != 1)
        return;

    const RouteSignal signal(source);
    const bool bipolar = signal.IsBipolar();

    if (ratioIsScalar)
    {
        const Scale scale(ratio[0]);

        if (signal.IsConstant())
        {
            const float s = signal.GetConstant();
            if (scale.m == 1.0f && s == 1.0f)
            {
                // Factor 1. A unipolar source that has just become constant still reports a
                // change, so the envelope replaces the values of its last varying block.
                if (!bipolar && !source.previousConstant)
                    changed = true;
                return;
            }

            changed = true;
            const float f = scale.Factor(s, bipolar);
            if (single)
                values[0] *= f;
            else
                VecScale(count, values, f);
            return;
        }

        changed = true;
        if (single && ! bipolar)
        {
            // One value scaled into the block: the fill and the scaling in one pass.
            const float x = values[0];
            single = false;
            signal.ForEachChunk(count, [&](std::uint32_t start, std::uint32_t n, const float* s) {
                if (Overlap(values + start, s, n))
                {
                    VecFill(n, values + start, x);
                    scale.ApplyTo(values + start, s, n, false);
                }
                else
                {
                    FillScaledUnipolar(values + start, x, s, n, scale.m, scale.b);
                }
            });
            return;
        }
        ExpandSingle(values, single, count);
        signal.ForEachChunk(count, [&](std::uint32_t start, std::uint32_t n, const float* s) {
            scale.ApplyTo(values + start, s, n, bipolar);
        });
        return;
    }

    // A ratio per value: each value gets its own clamped scale.
    changed = true;
    ExpandSingle(values, single, count);

    if (signal.IsConstant())
    {
        const float s = signal.GetConstant();
        for (std::uint32_t i = 0; i < count; ++i)
            values[i] *= Scale(ratio[i]).Factor(s, bipolar);
        return;
    }

    signal.ForEachChunk(count, [&](std::uint32_t start, std::uint32_t n, const float* s) {
        float* v = values + start;
        const float* r = ratio + start;
        for (std::uint32_t i = 0; i < n; ++i)
            v[i] *= Scale(r[i]).Factor(s[i], bipolar);
    });
}

} // namespace qel
