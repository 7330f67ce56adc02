#include "engine/element/ParameterConnection.h"

#include "engine/element/ElementParamEnvelope.h"

namespace qel
{

ParameterConnection::ParameterConnection(const String& typeName, const String& instanceName,
                                         ElementParamEnvelope& h, ConnectionMode m, bool isPersistent)
    : Element(typeName, instanceName), holder(h), mode(m), persistent(isPersistent)
{
}

void ParameterConnection::TriggerVoice(RenderContext& context, const RenderEvent& event, std::uint32_t)
{
    Element::StartVoice(context, event);
}

void ParameterConnection::ApplyModulation(RenderContext&, ElementParamEnvelopeState&, std::uint32_t) noexcept
{
}

bool ParameterConnection::ApplyModulationRecorded(RenderContext& context, ElementParamEnvelopeState& state,
                                                  std::uint32_t numValues, SteadyRouteInputs&) noexcept
{
    ApplyModulation(context, state, numValues);
    return false;
}

bool ParameterConnection::HoldSteady(RenderContext&, std::uint32_t, SteadyRouteInputs&) noexcept
{
    return false;
}

bool ParameterConnection::HasFinishedSource(RenderContext&) noexcept
{
    return false;
}

} // namespace qel
