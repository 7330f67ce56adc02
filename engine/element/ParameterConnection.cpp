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

bool ParameterConnection::HasFinishedSource(RenderContext&) noexcept
{
    return false;
}

} // namespace qel
