#include "engine/synth/BlockParameterValue.h"

#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"

namespace qel
{

BlockParameterValue BlockParameterValue::Read(RenderContext& context, const ParameterInfo<float>* info,
                                              float stateValue, std::uint32_t position) noexcept
{
    BlockParameterValue result;
    result.constant = stateValue;

    ElementParamEnvelope* const envelope = info != nullptr ? info->GetEnvelope() : nullptr;
    if (envelope == nullptr || ! envelope->IsModulated())
        return result;

    auto* const state = static_cast<ElementParamEnvelopeState*>(envelope->GetStateFor(context));
    if (state == nullptr || state->valueBuffer == nullptr)
        return result;

    if (state->constant)
    {
        result.constant = state->valueBuffer[0];
        return result;
    }

    // A parameter computed per sub-block rather than per frame has its current value in the
    // state already.
    if (envelope->IsPerFrame())
    {
        result.isConstant = false;
        result.values = state->valueBuffer + position;
    }
    return result;
}

} // namespace qel
