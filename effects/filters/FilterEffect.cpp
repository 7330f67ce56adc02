#include "effects/filters/FilterEffect.h"

#include "effects/filters/FilterParameters.h"
#include "dsp/DesignFrequency.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderEvent.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

#include <cmath>

namespace qel
{

void FilterEffectState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    dirty.Raise();
}

float FilterEffectState::GetTrackedFrequency() const noexcept
{
    return KeyTrackedFrequency(freq.Load(), keyTracking.Load(), note.Load());
}

FilterEffect::FilterEffect(const char* typeName, const String& instanceName, KeyTracking tracking,
                           LegacyFreq legacy)
    : BasicProcessingElement(typeName, instanceName), keyTracking(tracking), legacyFreq(legacy)
{
    // Every filter sounds the same in one call as in sub-blocks (the kit's call-split check runs
    // over each type), so voices take them in long calls.
    SetRendersAnyCallSplit(true);
}

void FilterEffect::SetGenericIds(std::initializer_list<std::uint32_t> ids)
{
    genericCount = 0;
    for (const std::uint32_t id : ids)
        if (genericCount < genericIds.size())
            genericIds[genericCount++] = id;
}

std::uint32_t FilterEffect::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId >= base && parameterId - base < genericCount)
        return genericIds[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

void FilterEffect::SetFreq(FilterEffectState& state, float value) noexcept
{
    state.freq.Store(value);
    state.dirty.Raise();
    ResetTail();
}

void FilterEffect::SetQ(FilterEffectState& state, float value) noexcept
{
    state.q.Store(value);
    state.dirty.Raise();
    ResetTail();
}

void FilterEffect::SetKeyTracking(FilterEffectState& state, float value) noexcept
{
    state.keyTracking.Store(value);
    state.dirty.Raise();
    ResetTail();
}

std::unique_ptr<ParameterInfo<float>> FilterEffect::MakeFreqInfo()
{
    return MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(RegisterFilterParameters().freq), *this,
                             &FilterEffect::SetFreq, &FilterEffect::GetFreq);
}

std::unique_ptr<ParameterInfo<float>> FilterEffect::MakeQInfo()
{
    return MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(RegisterFilterParameters().q), *this,
                             &FilterEffect::SetQ, &FilterEffect::GetQ);
}

std::unique_ptr<ParameterInfo<float>> FilterEffect::MakeKeyTrackingInfo()
{
    return MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(RegisterFilterParameters().keyTracking),
                             *this, &FilterEffect::SetKeyTracking, &FilterEffect::GetKeyTracking);
}

ParameterInfoList<float> FilterEffect::MakeFreqQKeyTrackingInfos()
{
    ParameterInfoList<float> floats;
    floats.push_back(MakeFreqInfo());
    floats.push_back(MakeQInfo());
    floats.push_back(MakeKeyTrackingInfo());
    return floats;
}

FilterEffectState* FilterEffect::GetFilterStateFor(RenderContext& context)
{
    return static_cast<FilterEffectState*>(GetStateFor(context));
}

void FilterEffect::TakeNote(RenderContext& context, const RenderEvent& noteEvent)
{
    if (keyTracking != KeyTracking::followsNote)
        return;
    if (FilterEffectState* state = GetFilterStateFor(context))
    {
        state->note.Store(static_cast<float>(noteEvent.data1));
        state->dirty.Raise();
    }
}

void FilterEffect::StartVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    BasicProcessingElement::StartVoice(context, noteEvent);
    TakeNote(context, noteEvent);
}

void FilterEffect::RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    BasicProcessingElement::RetriggerVoice(context, noteEvent);
    TakeNote(context, noteEvent);
}

bool FilterEffect::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    const bool result = BasicProcessingElement::ReadProperties(xml, version);
    if (version == ElementLoadContext::legacyLayout && legacyFreq == LegacyFreq::missingIs20Hz)
    {
        const auto freq = XmlGetOptionalFloat(&xml, "Freq");
        if (! freq || ! std::isfinite(*freq))
            SetFloatParameter(RegisterFilterParameters().freq, 20.0f);
    }
    return result;
}

float FilterEffect::LimitToDesignRange(float frequency, float sampleRate) noexcept
{
    if (! (sampleRate > 0.0f))
        return frequency;
    return static_cast<float>(ClampDesignFrequency(static_cast<double>(frequency) / sampleRate) * sampleRate);
}

} // namespace qel
