#include "effects/filters/MS20Filter.h"

#include "effects/filters/FilterParameters.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(MS20, &qel::ElementTypeRegistration::CreateNamed<qel::MS20Filter>)

namespace qel
{

namespace
{
[[maybe_unused]] const auto& ms20IdsRegisteredAtStart = MS20Filter::Ids();

MS20Filter::ParameterIds RegisterMS20Parameters()
{
    MS20Filter::ParameterIds ids {};
    ids.trim = RegisterResonanceTrimParameter();
    ids.referenceVoltage = RegisterReferenceVoltageParameter();
    ParameterDescription<float> morph("Morph", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
    morph.SetDisplayName("HP/LP");
    morph.SetValueToTextFunction(&MorphToText);
    ids.morph = ParameterRegistry::GetInstance().RegisterFloat(morph);
    return ids;
}

[[nodiscard]] std::optional<float> ReadVolts(const String& text) noexcept
{
    bool ok = false;
    const float value = text.Trimmed().ToFloat(&ok);
    return ok && std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
}
} // namespace

std::uint32_t RegisterResonanceTrimParameter()
{
    ParameterDescription<float> trim("ResonanceTrim", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                     ParameterAccess::ReadWrite, ParameterScope::State, 0.5f);
    trim.SetDisplayName("Resonance Trim");
    return ParameterRegistry::GetInstance().RegisterFloat(trim);
}

std::uint32_t RegisterReferenceVoltageParameter()
{
    ParameterDescription<float> voltage("ReferenceVoltage", 0.5f, 5.0f, ParameterUnit::Generic, 7,
                                        std::make_shared<LogMapper>(0.5f, 5.0f, 0.0f), ParameterAccess::ReadWrite,
                                        ParameterScope::State, 1.0f);
    voltage.SetDisplayName("Reference Voltage");
    voltage.SetValueToTextFunction(&ReferenceVoltageToText);
    voltage.SetTextToValueFunction(&ReferenceVoltageFromText);
    return ParameterRegistry::GetInstance().RegisterFloat(voltage);
}

String ReferenceVoltageToText(const Element*, float volts)
{
    if (volts >= 1.0f)
        return String("%1 V").Arg(static_cast<double>(volts), 2);
    return String("%1 mV").Arg(static_cast<int>(volts * 1000.0f));
}

bool ReferenceVoltageFromText(const Element*, const String& text, float& volts)
{
    std::optional<float> value;
    if (text.IndexOf("mV", 0, false))
    {
        value = ReadVolts(text.Replace("mV", "", true));
        if (value)
            *value *= 0.001f;
    }
    else if (text.IndexOf("V", 0, false))
        value = ReadVolts(text.Replace("V", "", true));
    else if ((value = ReadVolts(text)) && *value > 5.0f)
        *value *= 0.001f;
    if (! value)
        return false;
    volts = *value;
    return true;
}

String MorphToText(const Element*, float morph)
{
    const int r = static_cast<int>(morph * 100.0f + 0.5f);
    const char* side = r == 0 ? " (HP)" : (r == 100 ? " (LP)" : "");
    return String("%1%%2").Arg(r).Arg(side);
}

//==================================================================================================
void MS20CircuitState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Reset();
}

ElementState* MS20FilterState::CloneInto(BlockArena& arena) const
{
    return CloneAtRest(arena, *this, &MS20FilterState::circuits);
}

void MS20FilterState::Reset() noexcept
{
    ClearEach(circuits);
}

void MS20CircuitFilter::SetTrim(MS20CircuitState& state, float value) noexcept
{
    state.trim.Store(value);
    state.dirty.Raise();
}

void MS20CircuitFilter::SetReferenceVoltage(MS20CircuitState& state, float value) noexcept
{
    state.referenceVoltage.Store(value);
    state.dirty.Raise();
}

void MS20CircuitFilter::RestartIfNonFinite(MS20Circuit& circuit, MS20CircuitState& state) noexcept
{
    if (! circuit.IsFinite())
    {
        circuit.ClearState();
        ++state.nonFiniteResets;
    }
}

const MS20Filter::ParameterIds& MS20Filter::Ids()
{
    static const ParameterIds ids = RegisterMS20Parameters();
    return ids;
}

MS20Filter::MS20Filter(const String& instanceName)
    : MS20CircuitFilter("MS20", instanceName, KeyTracking::followsNote, LegacyFreq::asRead)
{
    SetStates(std::make_unique<MS20FilterState>(*this), std::make_unique<MS20FilterState>(*this));
    const auto& shared = RegisterFilterParameters();
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats = MakeFreqQKeyTrackingInfos();
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.trim), *this, &MS20Filter::SetTrim, &MS20Filter::GetTrim));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.referenceVoltage), *this,
                                       &MS20Filter::SetReferenceVoltage, &MS20Filter::GetReferenceVoltage));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.morph), *this, &MS20Filter::SetMorph, &MS20Filter::GetMorph));
    AddParameters("MS20", std::move(floats));
    SetGenericIds({ shared.freq, shared.q, ids.referenceVoltage, ids.morph, shared.keyTracking, ids.trim });
}

void MS20Filter::UpdateCoefficients(MS20FilterState& state) const noexcept
{
    state.dirty.Take();
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return;
    const double cutoff = std::fmin(0.5f * rate, state.GetTrackedFrequency());
    for (auto& circuit : state.circuits)
        circuit.SetCoefficients(state.referenceVoltage.Load(), cutoff, state.q.Load(), state.trim.Load(), rate);
}

void MS20Filter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                              float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<MS20FilterState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    const float m = ClampForUse(state.morph.Load(), 0.0f, 1.0f);
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        MS20Circuit& circuit = state.circuits[c];
        const double volts = circuit.GetReferenceVoltage();
        float* const buffer = channels[c];
        for (std::uint32_t i = 0; i < numFrames; ++i)
        {
            const float x = buffer[i];
            const float lowInput = x * m;
            const float highInput = x * (m - 1.0f);
            buffer[i] = static_cast<float>(circuit.Process(volts * lowInput, volts * highInput));
        }
        RestartIfNonFinite(circuit, state);
    }
}

} // namespace qel
