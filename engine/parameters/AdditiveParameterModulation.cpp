/*
 * Adds one modulation source to a block of parameter values, choosing between four paths by
 * whether the signal and the ratio are constant or vary across the block. Only a constant signal
 * with a scalar ratio can leave a one-value destination as one value; the other paths expand it to
 * count values first.
 */
#include "engine/parameters/AdditiveParameterModulation.h"

#include "engine/parameters/RouteSignal.h"
#include "foundation/VectorOps.h"

namespace qel
{

void AdditiveParameterModulation::Apply(const ModulationSignal& source, float* values, const float* ratio,
                                        bool ratioIsScalar, bool& single, bool& changed,
                                        std::uint32_t count) const noexcept
{
    const RouteSignal signal(source);

    if (ratioIsScalar)
    {
        const float r = ratio[0];
        if (r == 0.0f)
            return;

        changed = true;
        if (signal.IsConstant())
        {
            // A constant contribution keeps a single destination single.
            const float t = signal.GetConstant() * r;
            if (single)
                values[0] += t;
            else
                VecAddScalar(count, values, t);
            return;
        }

        // Must come before the chunks: they write at values + start across the whole block, while
        // a single destination holds its value in values[0] alone.
        ExpandSingle(values, single, count);
        signal.ForEachChunk(count, [&](std::uint32_t start, std::uint32_t n, const float* s) {
            VecScaleAdd(values + start, s, n, r);
        });
        return;
    }

    changed = true;
    ExpandSingle(values, single, count);

    if (signal.IsConstant())
    {
        VecScaleAdd(values, ratio, count, signal.GetConstant());
        return;
    }

    signal.ForEachChunk(count, [&](std::uint32_t start, std::uint32_t n, const float* s) {
        VecMulAdd(n, s, ratio + start, values + start);
    });
}

} // namespace qel
