#pragma once

#include <cstdint>

namespace qel
{

/** Reshapes a modulation route's source signal before it reaches the parameter (the route's
    control-signal mapper). The element model supplies the implementation.

    Thread safety: audio thread; no allocation, no lock. */
class ModulationSignalMapper
{
public:
    virtual ~ModulationSignalMapper() = default;

    /** Maps count values from input into output; input and output may be the same array.
        bipolar: the values are -1..1 rather than 0..1. */
    virtual void MapSignal(const float* input, float* output, std::uint32_t count, bool bipolar) const noexcept = 0;
};

/** What one modulation route contributes for one block: its source's values and the route
    settings that shape them. Filled by the parameter's modulation envelope for each Apply call;
    everything it points at is only read. */
struct ModulationSignal
{
    /** The source state's value buffer: one value per started 32-frame sub-block, plus one. */
    const float* buffer = nullptr;

    /** Samples already rendered in the current block, and the source state's sample offset; a
        varying source is read from sub-block (renderPosition + sampleOffset) / 32 on. */
    std::uint64_t renderPosition = 0;
    std::uint32_t sampleOffset = 0;

    /** 0 for a unipolar source (0..1), 1 for a bipolar one (-1..1). */
    std::int32_t polarity = 0;

    /** The source wrote one value, buffer[0], for the whole block. */
    bool constant = false;

    /** The source was constant in the previous block too. */
    bool previousConstant = false;

    /** The route's "Inverted" flag: a bipolar signal s becomes -s, any other 1 - s, before the
        mapper sees it. */
    bool inverted = false;

    /** The route's mapper, or none. */
    const ModulationSignalMapper* mapper = nullptr;
};

/** Sub-block index from which a varying source's values are read. Any thread. */
[[nodiscard]] constexpr std::uint64_t GetModulationSourceIndex(std::uint64_t renderPosition,
                                                               std::uint32_t sampleOffset) noexcept
{
    return (renderPosition + sampleOffset) >> 5;
}

/** How a modulation route changes a parameter's control values for one block. The type belongs to
    the destination parameter's description, so every route onto one parameter combines the same
    way. Types are stateless; one instance serves every element and voice at once.

    Apply works on the destination's control values as normalised positions (count of them: one
    per started 32-frame sub-block plus one). Several routes apply one after another, each on the
    result of the previous one. Apply never writes the source's values or the ratio. It needs
    count >= 1 and arrays of count entries (the ratio when it is not scalar, the values, the
    source's buffer from its current index on).

    single: values[0] stands for the whole block and the other entries are not valid. A route that
    varies over the block first fills all count entries with values[0] and clears single.
    changed: only ever set, when the route contributes; the envelope then maps and applies the
    values.

    Thread safety: audio thread; no allocation (scratch space is on the stack), no lock.
*/
class ParameterModulationType
{
public:
    ParameterModulationType() = default;
    virtual ~ParameterModulationType() = default;

    ParameterModulationType(const ParameterModulationType&) = delete;
    ParameterModulationType& operator=(const ParameterModulationType&) = delete;

    /** ratio: one value when ratioIsScalar, else count values. */
    virtual void Apply(const ModulationSignal& source, float* values, const float* ratio, bool ratioIsScalar,
                       bool& single, bool& changed, std::uint32_t count) const noexcept = 0;
};

} // namespace qel
