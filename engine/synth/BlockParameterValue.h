#pragma once

#include <cstdint>

#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ParameterInfo.h"
#include "plugin/bus/BusMixer.h"

namespace qel
{

class RenderContext;

/** One float parameter's value for a whole block, as the bus mixer takes it: a constant, or one
    value per frame. */
struct BlockParameterValue
{
    bool isConstant = true;
    float constant = 0.0f;
    const float* values = nullptr; ///< per frame, from the block's frame position, when not constant

    /** The parameter's value for the block: its modulation envelope's per-frame values from
        position when they vary along the block, else a constant (the envelope's value, or
        stateValue when the parameter is absent or unmodulated). Audio thread; no allocation. */
    [[nodiscard]] static BlockParameterValue Read(RenderContext& context, const ParameterInfo<float>* info,
                                                  float stateValue, std::uint32_t position) noexcept
    {
        return ReadHolder(context, info != nullptr ? info->GetEnvelope() : nullptr, stateValue, position);
    }

    /** Read with the parameter's modulation holder (nullptr: none) already looked up. */
    [[nodiscard]] static BlockParameterValue ReadHolder(RenderContext& context, ElementParamEnvelope* envelope,
                                                        float stateValue, std::uint32_t position) noexcept
    {
        // Most parameters (a pan, mostly) have no route: no call for them.
        if (envelope == nullptr || ! envelope->IsModulated())
        {
            BlockParameterValue result;
            result.constant = stateValue;
            return result;
        }
        return ReadModulated(context, *envelope, stateValue, position);
    }

    void ApplyAsGain(BusMixer& mixer) const noexcept
    {
        mixer.gainIsConstant = isConstant;
        mixer.gain = constant;
        mixer.gainValues = values;
    }

    void ApplyAsPan(BusMixer& mixer) const noexcept
    {
        mixer.panIsConstant = isConstant;
        mixer.pan = constant;
        mixer.panValues = values;
    }

private:
    /** Read for a modulated parameter's envelope. */
    [[nodiscard]] static BlockParameterValue ReadModulated(RenderContext& context, ElementParamEnvelope& envelope,
                                                           float stateValue, std::uint32_t position) noexcept;
};

} // namespace qel
