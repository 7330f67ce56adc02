#include "engine/element/ElementParamEnvelope.h"

#include "engine/element/ParameterInfo.h"

namespace qel
{

namespace
{
ElementParamEnvelope::Kind KindOf(const ParameterInfoBase& parameter)
{
    switch (parameter.GetKind())
    {
        case 0: return ElementParamEnvelope::Kind::Float;
        case 1: return ElementParamEnvelope::Kind::Int;
        case 2: return ElementParamEnvelope::Kind::Bool;
        default: return ElementParamEnvelope::Kind::None;
    }
}
} // namespace

ElementParamEnvelope::ElementParamEnvelope(ParameterInfoBase& p, Element& owner)
    : Element("ElementParamEnvelope", ">" + p.GetName()), parameter(p), kind(KindOf(p))
{
    auto voiceTemplate = std::make_unique<ElementParamEnvelopeState>(*this);
    auto shared = std::make_unique<ElementParamEnvelopeState>(*this);
    UpdateFromParameter(*voiceTemplate, owner);
    UpdateFromParameter(*shared, owner);
    SetStates(std::move(voiceTemplate), std::move(shared));
}

std::uint32_t ElementParamEnvelope::GetParameterId() const
{
    return kind == Kind::None ? 0 : parameter.GetId();
}

const String& ElementParamEnvelope::GetParameterName() const
{
    return kind == Kind::None ? String::Empty : parameter.GetName();
}

void ElementParamEnvelope::UpdateFromParameter(ElementParamEnvelopeState& state, const Element& owner) const
{
    switch (kind)
    {
        case Kind::Float:
        {
            const auto& record = static_cast<const ParameterInfo<float>&>(parameter);
            const auto& description = record.GetTypedDescription();
            const float value = record.GetValue(owner);
            float normalised = value;
            if (description.GetModulationMapper() != nullptr && description.GetMin() <= description.GetMax())
                description.GetModulationMapper()->Unmap(&owner, normalised);
            state.lastValue = value;
            state.smoothedValue = normalised;
            break;
        }
        case Kind::Int:
        {
            const auto& record = static_cast<const ParameterInfo<int>&>(parameter);
            const auto& description = record.GetTypedDescription();
            const auto value = static_cast<float>(record.GetValue(owner));
            const auto min = static_cast<float>(description.GetMin());
            const auto max = static_cast<float>(description.GetMax());
            state.lastValue = value;
            state.smoothedValue = min == max ? 0.0f : (value - min) / (max - min);
            break;
        }
        case Kind::Bool:
        {
            const auto& record = static_cast<const ParameterInfo<bool>&>(parameter);
            const float value = record.GetValue(owner) ? 1.0f : 0.0f;
            state.lastValue = value;
            state.smoothedValue = value;
            break;
        }
        case Kind::None:
            return;
    }

    state.SetChangeCounter(owner.GetChangeCounter());
}

void ElementParamEnvelope::UpdateStatesFromParameter(const Element& owner)
{
    UpdateFromParameter(GetTemplateEnvelopeState(), owner);
    UpdateFromParameter(GetSharedEnvelopeState(), owner);
}

ElementParamEnvelopeState& ElementParamEnvelope::GetTemplateEnvelopeState() const
{
    return static_cast<ElementParamEnvelopeState&>(*GetTemplateState());
}

ElementParamEnvelopeState& ElementParamEnvelope::GetSharedEnvelopeState() const
{
    return static_cast<ElementParamEnvelopeState&>(*GetSharedState());
}

std::unique_ptr<ElementParamEnvelope> CreateParamEnvelope(ParameterInfoBase& parameter, Element& owner)
{
    return std::make_unique<ElementParamEnvelope>(parameter, owner);
}

} // namespace qel
