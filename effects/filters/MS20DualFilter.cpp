#include "effects/filters/MS20DualFilter.h"

#include "effects/filters/FilterParameters.h"
#include "effects/filters/MS20Filter.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/FrequencyValueText.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(MS20Dual, &qel::ElementTypeRegistration::CreateNamed<qel::MS20DualFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const auto& ms20DualIdsRegisteredAtStart = MS20DualFilter::Ids();

MS20DualFilter::ParameterIds RegisterMS20DualParameters()
{
    MS20DualFilter::ParameterIds ids {};
    auto& registry = ParameterRegistry::GetInstance();
    ParameterDescription<float> freq("FreqHP", 20.0f, 20000.0f, ParameterUnit::Hertz, 7,
                                     std::make_shared<LogMapper>(20.0f, 20000.0f, 0.0f), ParameterAccess::ReadWrite,
                                     ParameterScope::State, 20.0f);
    freq.SetValueToTextFunction(&FrequencyValueToText);
    freq.SetTextToValueFunction(&FrequencyTextToValue);
    ids.freqHighPass = registry.RegisterFloat(freq);
    ParameterDescription<float> q("Q_HP", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                  ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
    q.SetDisplayName("Resonance HP");
    ids.qHighPass = registry.RegisterFloat(q);
    ids.referenceVoltage = RegisterReferenceVoltageParameter();
    ids.trim = RegisterResonanceTrimParameter();
    return ids;
}
} // namespace

ElementState* MS20DualFilterState::CloneInto(BlockArena& arena) const
{
    return CloneAtRest(arena, *this, &MS20DualFilterState::lowPass, &MS20DualFilterState::highPass);
}

void MS20DualFilterState::Reset() noexcept
{
    ClearEach(lowPass, highPass);
}

const MS20DualFilter::ParameterIds& MS20DualFilter::Ids()
{
    static const ParameterIds ids = RegisterMS20DualParameters();
    return ids;
}

MS20DualFilter::MS20DualFilter(const String& instanceName)
    : MS20CircuitFilter("MS20Dual", instanceName, KeyTracking::followsNote, LegacyFreq::asRead)
{
    SetStates(std::make_unique<MS20DualFilterState>(*this), std::make_unique<MS20DualFilterState>(*this));
    const auto& shared = RegisterFilterParameters();
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeFreqInfo());
    floats.push_back(MakeQInfo());
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.freqHighPass), *this, &MS20DualFilter::SetFreqHighPass,
                                       &MS20DualFilter::GetFreqHighPass));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.qHighPass), *this, &MS20DualFilter::SetQHighPass,
                                       &MS20DualFilter::GetQHighPass));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.referenceVoltage), *this,
                                       &MS20DualFilter::SetReferenceVoltage, &MS20DualFilter::GetReferenceVoltage));
    floats.push_back(MakeKeyTrackingInfo());
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.trim), *this, &MS20DualFilter::SetTrim, &MS20DualFilter::GetTrim));
    AddParameters("MS20Dual", std::move(floats));
    SetGenericIds({ shared.freq, shared.q, ids.freqHighPass, ids.qHighPass, ids.referenceVoltage, shared.keyTracking,
                    ids.trim });
}

void MS20DualFilter::SetFreqHighPass(MS20DualFilterState& state, float value) noexcept
{
    state.freqHighPass.Store(value);
    state.dirty.Raise();
}

void MS20DualFilter::SetQHighPass(MS20DualFilterState& state, float value) noexcept
{
    state.qHighPass.Store(value);
    state.dirty.Raise();
}

void MS20DualFilter::UpdateCoefficients(MS20DualFilterState& state) const noexcept
{
    state.dirty.Take();
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return;
    const float ratio = KeyTrackedFrequency(1.0f, state.keyTracking.Load(), state.note.Load());
    const double highCutoff = std::fmin(0.5f * rate, state.freqHighPass.Load() * ratio);
    const double lowCutoff = std::fmin(0.5f * rate, state.freq.Load() * ratio);
    const double volts = state.referenceVoltage.Load();
    const double trim = state.trim.Load();
    for (std::uint32_t c = 0; c < FilterEffectState::maxChannels; ++c)
    {
        state.highPass[c].SetCoefficients(volts, highCutoff, state.qHighPass.Load(), trim, rate);
        state.lowPass[c].SetCoefficients(volts, lowCutoff, state.q.Load(), trim, rate);
    }
}

void MS20DualFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                  float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<MS20DualFilterState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        float* const buffer = channels[c];
        MS20Circuit& high = state.highPass[c];
        const double highVolts = high.GetReferenceVoltage();
        for (std::uint32_t i = 0; i < numFrames; ++i)
            buffer[i] = static_cast<float>(high.Process(0.0, highVolts * buffer[i]));
        MS20Circuit& low = state.lowPass[c];
        const double lowVolts = low.GetReferenceVoltage();
        for (std::uint32_t i = 0; i < numFrames; ++i)
            buffer[i] = static_cast<float>(low.Process(lowVolts * buffer[i], 0.0));
        RestartIfNonFinite(high, state);
        RestartIfNonFinite(low, state);
    }
}

} // namespace qel
