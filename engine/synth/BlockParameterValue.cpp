#include "engine/synth/BlockParameterValue.h"

#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"

namespace qel
{

BlockParameterValue BlockParameterValue::ReadModulated(RenderContext& context, ElementParamEnvelope& envelope,
                                                       float stateValue, std::uint32_t position) noexcept
{
    BlockParameterValue result;
    result.constant = stateValue;

    auto* const state = static_cast<ElementParamEnvelopeState*>(envelope.GetStateFor(context));
    if (state == nullptr || state->valueBuffer == nullptr)
        return result;

    if (state->constant)
    {
        result.constant = state->valueBuffer[0];
        return result;
    }

    // A parameter computed per sub-block rather than per frame has its current value in the
    // state already.
    if (envelope.IsPerFrame())
    {
        result.isConstant = false;
        result.values = state->valueBuffer + position;
    }
    return result;
}

} // namespace qel
