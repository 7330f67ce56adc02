#include "engine/modulation/StepSequencerEnvelope.h"

#include <vector>

#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/sequencers/StepPattern.h"
#include "engine/sequencers/StepSequencer.h"

namespace qel::stepseq
{

StepSequencerEnvelope::StepSequencerEnvelope()
    : ControlSignalSource("StepSequencerEnvelope", String(), Polarity::Unipolar)
{
    SetPerVoice(true);
    ClearModifiedFlag();
}

void StepSequencerEnvelope::SetAttributeFromName(const String& name)
{
    const std::vector<String> words = name.Split(' ');
    attribute = words.size() >= 2 ? GetStepAttributeIndex(words[1].View()) : 0;
    SetPolarity(GetStepAttributeRange(attribute).first < 0.0 ? Polarity::Bipolar : Polarity::Unipolar);
}

bool StepSequencerEnvelope::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool ok = ControlSignalSource::LoadFromXml(xml, context, version);
    SetAttributeFromName(GetName());
    return ok;
}

void StepSequencerEnvelope::ResolveReferences()
{
    ControlSignalSource::ResolveReferences();
    stepSequencer = dynamic_cast<StepSequencer*>(FindElement("../StepSequencer"));
}

float StepSequencerEnvelope::ValueFor(const RenderEvent& trigger) const noexcept
{
    StepReference reference;
    const Step* step = nullptr;
    if (stepSequencer != nullptr && StepReference::ReadFrom(trigger, reference))
        step = stepSequencer->FindStep(reference.track, reference.step);
    if (step == nullptr)
        return static_cast<float>(GetStepAttributeDefault(attribute));

    const auto fill = static_cast<std::uint32_t>(reference.fill < 0 ? 0 : reference.fill);
    if (attribute == static_cast<std::int32_t>(StepAttribute::Semi))
        return static_cast<float>(step->GetSemi(fill) + step->GetFine(fill) * 0.01);
    const double x = step->GetAttribute(attribute, fill);
    const auto [low, high] = GetStepAttributeRange(attribute);
    const bool bipolar = low < 0.0;
    if (low == high)
        return bipolar ? -1.0f : 0.0f;
    return static_cast<float>(bipolar ? (x - low) * 2.0 / (high - low) - 1.0 : (x - low) / (high - low));
}

void StepSequencerEnvelope::ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t,
                                          bool) noexcept
{
    state.previousConstant = state.constant;
    state.constant = true;
    const VoiceContext* voice = context.GetVoiceContext();
    state.SetSingleValue(voice != nullptr ? ValueFor(voice->GetTriggerEvent())
                                          : static_cast<float>(GetStepAttributeDefault(attribute)));
}

} // namespace qel::stepseq

QEL_REGISTER_ELEMENT(StepSequencerEnvelope, &qel::ElementTypeRegistration::CreateDefault<qel::stepseq::StepSequencerEnvelope>)
