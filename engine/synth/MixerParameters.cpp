/*
 * Builds the descriptions of a mixer channel's gain and pan, each returned by value for the caller
 * to register or adjust. Both set up the range, default and mappers first and then lift the bound,
 * so the range describes the mapping rather than a hard limit.
 */
#include "engine/synth/MixerParameters.h"

#include "engine/parameters/LinearParameterMapper.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterMapper.h"
#include "engine/synth/BasicSynthElement.h"

namespace qel
{

ParameterDescription<float> MakeMixerGainDescription(const char* displayName, float defaultValue,
                                                     std::shared_ptr<ParameterMapper> controlMapper,
                                                     std::shared_ptr<ParameterMapper> macroMapper)
{
    constexpr float maxGain = BasicSynthElement::maxGain;
    // The range and its mapper both take their top from maxGain, so the two cannot drift apart
    // when that constant changes.
    ParameterDescription<float> gain("Gain", 0.0f, maxGain, ParameterUnit::LinearGain, 0,
                                     std::make_shared<DummyMapper>(0.0f, maxGain), ParameterAccess::ReadWrite,
                                     ParameterScope::State, defaultValue, 1);
    gain.SetDisplayName(displayName);
    gain.SetControlMapper(std::move(controlMapper));
    gain.SetMacroMapper(std::move(macroMapper));
    gain.SetFlag(ParameterFlags::Bounded, false);
    gain.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
    gain.SetVoiceCombination(VoiceCombination::Multiply);
    return gain;
}

ParameterDescription<float> MakeMixerPanDescription()
{
    ParameterDescription<float> pan("Pan", -1.0f, 1.0f, ParameterUnit::Pan, 0,
                                    std::make_shared<DummyMapper>(-1.0f, 1.0f), ParameterAccess::ReadWrite,
                                    ParameterScope::State, 0.0f, 1);
    // Control and macro share one mapper object, kept alive by both shared pointers. Being linear
    // over -1 to 1, its midpoint lands on centre 0.
    const auto linear = std::make_shared<LinearParameterMapper>(-1.0f, 1.0f);
    pan.SetControlMapper(linear);
    pan.SetMacroMapper(linear);
    pan.SetFlag(ParameterFlags::Bounded, false);
    return pan;
}

} // namespace qel
