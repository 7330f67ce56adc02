#include "engine/modulation/ConstantModulation.h"

#include <cmath>
#include <string>

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/modulation/SourceSupport.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
using MacroIds = ConstantModulation::ParameterIds;

// Glide rates in log2 units per second: half-life 1/159.9462 s; 32 frames at once.
constexpr double macroSampleRate = 159.9462;
constexpr double macroSubBlockRate = 5118.2783;
constexpr float macroSnap = 1e-7f;

bool MacroIsBipolar(const Element* element)
{
    const auto* macro = dynamic_cast<const ConstantModulation*>(element);
    return macro != nullptr && macro->GetBipolar();
}

MacroIds MacroRegisterAll()
{
    auto& registry = ParameterRegistry::GetInstance();
    MacroIds ids;
    ids.bipolar = source_support::RegisterElementBool("Bipolar", "Bipolar", false);
    {
        ParameterDescription<int> d("Style", 0, 0, 1, ParameterUnit::Generic, 4, ParameterAccess::ReadWrite,
                                    ParameterScope::Element);
        d.SetFlag(ParameterFlags::Modulatable, false);
        d.SetValueToTextFunction(
            [](const Element*, int value) -> String
            {
                static const char* const texts[] = {"Continuous", "On / Off"};
                return value == 0 || value == 1 ? String(texts[value]) : String();
            });
        ids.style = registry.RegisterInt(d);
    }
    {
        ParameterDescription<float> d("Value", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
        d.SetValueToTextFunction(
            [](const Element* element, float value) -> String
            {
                const float shown = MacroIsBipolar(element) ? 200.0f * value - 100.0f : 100.0f * value;
                return String("%1%").Arg(shown, 2);
            });
        d.SetTextToValueFunction(
            [](const Element* element, const String& text, float& value) -> bool
            {
                std::string digits;
                for (char c : std::string(text.ToStdString()))
                    if (c != '%')
                        digits += c;
                bool ok = false;
                const float number = String(digits.c_str()).ToFloat(&ok);
                if (! ok)
                    return false;
                value = number * 0.01f;
                if (MacroIsBipolar(element))
                    value = value * 0.5f + 0.5f;
                return true;
            });
        ids.value = registry.RegisterFloat(d);
    }
    return ids;
}

[[maybe_unused]] const MacroIds& macroIdsAtStart = ConstantModulation::RegisterParameters();
} // namespace

ConstantModulationState::ConstantModulationState(ConstantModulation& owner) noexcept : ControlSignalSourceState(owner)
{
}

const ConstantModulation::ParameterIds& ConstantModulation::RegisterParameters()
{
    static const ParameterIds ids = MacroRegisterAll();
    return ids;
}

ConstantModulation::ConstantModulation(const String& instanceName)
    : ControlSignalSource("ConstantModulation", instanceName, Polarity::Unipolar)
{
    SetStates(std::make_unique<ConstantModulationState>(*this), std::make_unique<ConstantModulationState>(*this));
    const auto& ids = RegisterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.value), *this, &ConstantModulation::SetValue,
                                       &ConstantModulation::GetValue));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.bipolar), *this, &ConstantModulation::SetBipolar,
                                      &ConstantModulation::GetBipolar));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.style), *this, &ConstantModulation::SetStyle,
                                     &ConstantModulation::GetStyle));
    SetPerVoice(false);
    SetDisplayName("Macro");
    AddParameters("ConstantModulation", std::move(floats), std::move(bools), std::move(ints));
    ClearModifiedFlag();
}

float ConstantModulation::GetValue(const ConstantModulationState& state) const noexcept
{
    return Quantise(state.target);
}

void ConstantModulation::SetBipolar(bool on)
{
    SetPolarity(on ? Polarity::Bipolar : Polarity::Unipolar);
    NotifyParameterChanged(RegisterParameters().value);
}

std::uint32_t ConstantModulation::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = RegisterParameters();
    const std::uint32_t positional[] = {GetDisplayNameParameterId(), ids.bipolar, ids.value, ids.style};
    return source_support::MapPositionalId(parameterId, positional);
}

bool ConstantModulation::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    const bool result = ControlSignalSource::ReadProperties(xml, version);
    // A loaded macro starts at its stored value, without a glide from 0.
    const float target = static_cast<ConstantModulationState&>(*GetTemplateState()).target;
    auto& shared = static_cast<ConstantModulationState&>(*GetSharedState());
    shared.current = target;
    shared.target = target;
    return result;
}

void ConstantModulation::DoInit()
{
    ControlSignalSource::DoInit();
    const double rate = GetSampleRate();
    if (rate > 0.0)
    {
        sampleCoefficient = static_cast<float>(1.0 - std::exp2(-macroSampleRate / rate));
        subBlockCoefficient = static_cast<float>(1.0 - std::exp2(-macroSubBlockRate / rate));
    }
}

void ConstantModulation::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    ControlSignalSource::TriggerVoice(context, noteEvent, startOffset);
    if (ElementState* base = GetStateFor(context))
    {
        auto& state = static_cast<ConstantModulationState&>(*base);
        state.current = state.target;
        state.jumpPending = true;
    }
}

void ConstantModulation::ComputeSignal(RenderContext& context, ControlSignalSourceState& base, std::uint32_t numFrames,
                                       bool wholeBlock) noexcept
{
    auto& state = static_cast<ConstantModulationState&>(base);
    if (state.jumpPending)
    {
        state.current = state.target;
        state.jumpPending = false;
    }
    state.previousConstant = state.constant;
    const bool bipolar = IsBipolar();
    const auto map = [bipolar](float v) { return bipolar ? 2.0f * v - 1.0f : v; };

    if (state.target == state.current && wholeBlock)
    {
        state.constant = true;
        state.SetSingleValue(map(Quantise(state.current)));
        return;
    }

    state.constant = false;
    float* const out = state.GetValuePointer(context);
    const std::uint32_t numSteps = (numFrames + 31) / 32;
    const float goal = Quantise(state.target);
    if (std::fabs((goal - state.current) * subBlockCoefficient) < macroSnap)
    {
        state.current = goal;
        std::fill(out, out + numSteps + 1, map(goal));
        return;
    }

    std::uint32_t left = numFrames;
    for (std::uint32_t i = 0; i < numSteps; ++i)
    {
        out[i] = map(state.current);
        if (left >= 32)
            state.current += (goal - state.current) * subBlockCoefficient;
        else
            for (std::uint32_t f = 0; f < left; ++f)
                state.current += (goal - state.current) * sampleCoefficient;
        left -= std::min<std::uint32_t>(left, 32);
    }
    float ahead = state.current;
    for (std::uint32_t f = 0; f < ((0u - numFrames) & 31u); ++f)
        ahead += (goal - ahead) * sampleCoefficient;
    out[numSteps] = map(ahead);
}

} // namespace qel

QEL_REGISTER_ELEMENT(ConstantModulation, &qel::ElementTypeRegistration::CreateNamed<qel::ConstantModulation>)
