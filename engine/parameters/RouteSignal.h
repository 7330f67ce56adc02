#pragma once

#include "engine/parameters/ParameterModulationType.h"
#include "foundation/VectorOps.h"

#include <algorithm>
#include <cstdint>

namespace qel
{

/** Reads a route's source signal for the modulation types: inverted when the route says so, then
    passed through the route's mapper. A transformed varying signal is produced in stack chunks, so
    Apply needs no scratch memory from the caller. Audio thread; internal to this layer. */
class RouteSignal
{
public:
    static constexpr std::uint32_t ChunkSize = 64;

    explicit RouteSignal(const ModulationSignal& signal) noexcept : source(signal) {}

    [[nodiscard]] bool IsConstant() const noexcept { return source.constant; }
    [[nodiscard]] bool IsBipolar() const noexcept { return source.polarity == 1; }

    /** The signal of a constant source. */
    [[nodiscard]] float GetConstant() const noexcept
    {
        float s = source.buffer[0];
        Transform(&s, &s, 1);
        return s;
    }

    /** Calls use(start, n, s) over the count values of a varying source, s holding the n signal
        values for positions start .. start + n - 1. */
    template <typename Use>
    void ForEachChunk(std::uint32_t count, Use&& use) const noexcept
    {
        const float* values = source.buffer + GetModulationSourceIndex(source.renderPosition, source.sampleOffset);
        if (!NeedsTransform())
        {
            use(std::uint32_t { 0 }, count, values);
            return;
        }

        float scratch[ChunkSize];
        for (std::uint32_t start = 0; start < count; start += ChunkSize)
        {
            const std::uint32_t n = std::min(ChunkSize, count - start);
            Transform(values + start, scratch, n);
            use(start, n, static_cast<const float*>(scratch));
        }
    }

private:
    [[nodiscard]] bool NeedsTransform() const noexcept { return source.inverted || source.mapper != nullptr; }

    void Transform(const float* input, float* output, std::uint32_t n) const noexcept
    {
        const float* mapperInput = input;
        if (source.inverted)
        {
            const float shift = IsBipolar() ? 0.0f : 1.0f;
            for (std::uint32_t i = 0; i < n; ++i)
                output[i] = -input[i] + shift;
            mapperInput = output;
        }

        if (source.mapper != nullptr)
            source.mapper->MapSignal(mapperInput, output, n, IsBipolar());
    }

    const ModulationSignal& source;
};

/** Fills all count values with values[0] and clears single, when single is set. */
inline void ExpandSingle(float* values, bool& single, std::uint32_t count) noexcept
{
    if (!single)
        return;
    if (count > 1)
        VecFill(count - 1, values + 1, values[0]);
    single = false;
}

} // namespace qel
