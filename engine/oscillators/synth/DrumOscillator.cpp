#include "engine/oscillators/synth/DrumOscillator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/Decibels.h"
#include "foundation/MidiNames.h"

namespace qel
{

namespace
{

using S = DrumOscillatorState;

constexpr float fullRange = 20000.0f;

// Frequencies shown with their note, parameters with a secondary code of 7.
constexpr std::int32_t timeOrFrequencyCode = 7;

ParameterDescription<float> DrumFloat(const char* name, float min, float max, float defaultValue, ParameterUnit unit,
                                      std::shared_ptr<const ParameterMapper> mapper = nullptr, std::int32_t code = 0)
{
    return ParameterDescription<float>(name, min, max, unit, code, std::move(mapper), ParameterAccess::ReadWrite,
                                       ParameterScope::State, defaultValue);
}

ParameterDescription<float> DrumFrequency(const char* name, float defaultValue)
{
    ParameterDescription<float> d = DrumFloat(name, 20.0f, fullRange, defaultValue, ParameterUnit::Hertz,
                                              std::make_shared<LogMapper>(20.0f, fullRange, 0.0f), timeOrFrequencyCode);
    d.SetValueToTextFunction([](const Element*, float v) { return drum_text::FrequencyToText(v); });
    d.SetTextToValueFunction([](const Element*, const String& text, float& v)
                             { return drum_text::FrequencyFromText(text, v); });
    return d;
}

ParameterDescription<float> DrumTime(const char* name, float min, float defaultValue)
{
    return DrumFloat(name, min, 10.0f, defaultValue, ParameterUnit::Seconds,
                     std::make_shared<CurveMapper>(min, 10.0f, 0.9f), timeOrFrequencyCode);
}

ParameterDescription<int> DrumChoice(const char* name, std::initializer_list<const char*> texts)
{
    std::vector<String> list(texts.begin(), texts.end());
    ParameterDescription<int> d(name, 0, 0, static_cast<int>(list.size()) - 1, ParameterUnit::Generic);
    d.SetValueToTextFunction(
        [list](const Element*, int v)
        { return v >= 0 && v < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(v)] : String(); });
    return d;
}

DrumOscillator::ParameterIds RegisterDrumParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    DrumOscillator::ParameterIds ids;

    ParameterDescription<float> mix = DrumFloat("Mix", 0.0f, 1.0f, 0.5f, ParameterUnit::Generic);
    mix.SetValueToTextFunction([](const Element*, float v) { return drum_text::MixToText(v); });
    ids.mix = registry.RegisterFloat(mix);
    ids.eqFreq = registry.RegisterFloat(DrumFrequency("EqFreq", 1000.0f));
    ids.eqGain = registry.RegisterFloat(DrumFloat("EqGain", -40.0f, 40.0f, 0.0f, ParameterUnit::Decibels));
    ids.volume = registry.RegisterFloat(DrumFloat("Volume", -40.0f, 40.0f, 0.0f, ParameterUnit::Decibels));
    ids.distortion =
        registry.RegisterFloat(DrumFloat("Distortion", 0.0f, 1.0f, 0.0f, ParameterUnit::PercentNormalized));
    ids.waveform = registry.RegisterInt(DrumChoice("Waveform", {"Sine", "Triangle", "Saw", "Pulse"}));
    ids.oscFreq = registry.RegisterFloat(DrumFrequency("OscFreq", 1000.0f));
    ids.pitchModType = registry.RegisterInt(DrumChoice("PitchModType", {"Exponential", "Sine", "Noise"}));

    ParameterDescription<float> amount = DrumFloat("PitchModAmount", -96.0f, 96.0f, 0.0f, ParameterUnit::Generic);
    amount.SetValueToTextFunction([](const Element*, float v) { return String::Number(v, 2) + " sm"; });
    ids.pitchModAmount = registry.RegisterFloat(amount);

    ParameterDescription<float> rate = DrumFloat("PitchModRate", 0.0f, fullRange, 1.0f, ParameterUnit::Hertz);
    const auto rateMapper = std::make_shared<PitchModRateUIMapper>();
    rate.SetControlMapper(rateMapper);
    rate.SetMacroMapper(rateMapper);
    rate.SetValueToTextFunction(
        [](const Element* element, float v)
        {
            const int type =
                element != nullptr ? element->GetIntParameter(DrumOscillator::ParameterIds::Get().pitchModType) : 0;
            return drum_text::PitchModRateToText(type, v);
        });
    ids.pitchModRate = registry.RegisterFloat(rate);

    ids.oscAttack = registry.RegisterFloat(DrumTime("OscAttack", 0.0f, 0.0f));
    ids.oscDecay = registry.RegisterFloat(DrumTime("OscDecay", 0.01f, 0.1f));
    ids.noiseFilterMode = registry.RegisterInt(DrumChoice("NoiseFilterMode", {"Lowpass", "Bandpass", "Highpass"}));
    ids.noiseFilterFreq = registry.RegisterFloat(DrumFrequency("NoiseFilterFreq", 1000.0f));

    ParameterDescription<float> q = DrumFloat("NoiseFilterQ", 0.1f, 10000.0f, 0.7f, ParameterUnit::Generic);
    const auto qMapper = std::make_shared<CurveMapper>(0.1f, 10000.0f, 0.5f, 30.0f);
    q.SetControlMapper(qMapper);
    q.SetMacroMapper(qMapper);
    ids.noiseFilterQ = registry.RegisterFloat(q);

    ids.noiseEnvType = registry.RegisterInt(DrumChoice("NoiseEnvType", {"Exponential", "Linear"}));
    ids.noiseAttack = registry.RegisterFloat(DrumTime("NoiseAttack", 0.0f, 0.0f));
    ids.noiseDecay = registry.RegisterFloat(DrumTime("NoiseDecay", 0.005f, 0.1f));
    ids.oscVelSens =
        registry.RegisterFloat(DrumFloat("OscVelSens", 0.0f, 1.0f, 0.0f, ParameterUnit::PercentNormalized));
    ids.noiseVelSens =
        registry.RegisterFloat(DrumFloat("NoiseVelSens", 0.0f, 1.0f, 0.0f, ParameterUnit::PercentNormalized));
    ids.modVelSens =
        registry.RegisterFloat(DrumFloat("ModVelSens", 0.0f, 1.0f, 0.0f, ParameterUnit::PercentNormalized));
    return ids;
}

[[maybe_unused]] const DrumOscillator::ParameterIds& drumRegisteredAtStart = DrumOscillator::ParameterIds::Get();

/** A record bound to one field of the drum state: the setter stores, the getter reads. */
template <typename T>
std::unique_ptr<ParameterInfo<T>> FieldInfo(const ParameterDescription<T>* description, T S::*field)
{
    typename ParameterInfo<T>::Setter setter = [field](ElementState* state, const ParameterInfoBase::IndexArguments&,
                                                       typename ParameterInfo<T>::Argument value)
    {
        if (state != nullptr)
            static_cast<S*>(state)->*field = value;
    };
    typename ParameterInfo<T>::Getter getter = [field](const ElementState* state,
                                                       const ParameterInfoBase::IndexArguments&) -> T
    { return state != nullptr ? static_cast<const S*>(state)->*field : T{}; };
    return std::make_unique<ParameterInfo<T>>(*description, std::move(setter), std::move(getter), std::uint8_t{0},
                                              ParameterInfoBase::IndexArguments{});
}

String FixedOrNote(float hz)
{
    String text = hz < 1000.0f ? String::Number(hz, 1) + " Hz" : String::Number(hz * 0.001f, 2) + " kHz";
    const float n = 12.0f * std::log2(hz * 0.0022727272f) + 69.0f;
    const int whole = static_cast<int>(n);
    if (std::isfinite(n) && whole >= 0 && whole <= 127)
    {
        const int nearest = static_cast<int>(std::floor(n + 0.5f));
        const int cents = static_cast<int>((n - static_cast<float>(nearest)) * 100.0f);
        text += " (" + MidiNoteToName(nearest) + " " + (cents >= 0 ? "+" : "") + String::Number(cents) + " cents)";
    }
    return text;
}

} // namespace

//==================================================================================================

namespace drum_text
{

String MixToText(float mix)
{
    return "OSC: " + String::Number(GainToDecibels(DrumOscillatorState::ToneGain(mix)), 2) +
           " dB / NOISE: " + String::Number(GainToDecibels(DrumOscillatorState::NoiseGain(mix)), 2) + " dB";
}

String FrequencyToText(float hz)
{
    return FixedOrNote(hz);
}

bool FrequencyFromText(const String& text, float& hz)
{
    bool ok = false;
    const float number = text.ToFloat(&ok);
    if (ok)
    {
        hz = number;
        return true;
    }
    int note = 0;
    if (! MidiNoteFromName(text, note, 3))
        return false;
    hz = 440.0f * std::exp2(static_cast<float>(note) / 12.0f - 5.75f);
    return true;
}

String PitchModRateToText(int pitchModType, float rate)
{
    if (pitchModType != 0)
        return rate > 1000.0f ? String::Number(rate * 0.001f, 2) + " kHz" : String::Number(rate, 2) + " Hz";
    if (! (rate > 0.0f))
        return "0 Hz";
    const float period = 1.0f / rate;
    if (period > 1000.0f)
        return String::Number(rate, 4) + " Hz";
    if (period > 1.0f)
        return String::Number(period, 2) + " s";
    return String::Number(period * 1000.0f, 2) + " ms";
}

} // namespace drum_text

//==================================================================================================

PitchModRateUIMapper::PitchModRateUIMapper() noexcept
    : ParameterMapper(0.0f, fullRange),
      periodCurve(minPeriod, maxPeriod, 0.5f, 1.0f),
      sineCurve(0.0f, 2000.0f, 0.5f, 100.0f),
      noiseCurve(0.0f, fullRange, 0.5f, 1000.0f)
{
}

namespace
{

int PitchModTypeOf(const Element* element) noexcept
{
    return element != nullptr ? element->GetIntParameter(DrumOscillator::ParameterIds::Get().pitchModType) : 0;
}

} // namespace

void PitchModRateUIMapper::Map(const Element* element, float& value) const noexcept
{
    switch (PitchModTypeOf(element))
    {
        case 0:
            periodCurve.Map(element, value);
            value = 1.0f / value;
            break;
        case 1:
            sineCurve.Map(element, value);
            break;
        case 2:
            noiseCurve.Map(element, value);
            break;
        default:
            return;
    }
    value = std::clamp(value, 0.0f, fullRange);
}

void PitchModRateUIMapper::Unmap(const Element* element, float& value) const noexcept
{
    switch (PitchModTypeOf(element))
    {
        case 0:
            value = 1.0f / std::clamp(value, 0.1f, fullRange);
            value = std::clamp(value, minPeriod, maxPeriod);
            periodCurve.Unmap(element, value);
            break;
        case 1:
            value = std::clamp(value, 0.0f, 2000.0f);
            sineCurve.Unmap(element, value);
            break;
        case 2:
            value = std::clamp(value, 0.0f, fullRange);
            noiseCurve.Unmap(element, value);
            break;
        default:
            break;
    }
}

//==================================================================================================

const DrumOscillator::ParameterIds& DrumOscillator::ParameterIds::Get()
{
    static const ParameterIds ids = RegisterDrumParameters();
    return ids;
}

DrumOscillator::DrumOscillator(const String& instanceName) : Oscillator("DrumOscillator", instanceName)
{
    SetStates(std::make_unique<DrumOscillatorState>(*this), std::make_unique<DrumOscillatorState>(*this));
    SetDisplayName("Drum");

    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    for (const auto& [id, field] :
         std::initializer_list<std::pair<std::uint32_t, float S::*>>{{ids.mix, &S::mix},
                                                                     {ids.eqFreq, &S::eqFreq},
                                                                     {ids.eqGain, &S::eqGain},
                                                                     {ids.volume, &S::volume},
                                                                     {ids.distortion, &S::distortion},
                                                                     {ids.oscFreq, &S::oscFreq},
                                                                     {ids.pitchModAmount, &S::pitchModAmount},
                                                                     {ids.pitchModRate, &S::pitchModRate},
                                                                     {ids.oscAttack, &S::oscAttack},
                                                                     {ids.oscDecay, &S::oscDecay},
                                                                     {ids.noiseFilterFreq, &S::noiseFilterFreq},
                                                                     {ids.noiseFilterQ, &S::noiseFilterQ},
                                                                     {ids.noiseAttack, &S::noiseAttack},
                                                                     {ids.noiseDecay, &S::noiseDecay},
                                                                     {ids.oscVelSens, &S::oscVelSens},
                                                                     {ids.noiseVelSens, &S::noiseVelSens},
                                                                     {ids.modVelSens, &S::modVelSens}})
        floats.push_back(FieldInfo(registry.FindFloat(id), field));

    ParameterInfoList<int> ints;
    for (const auto& [id, field] :
         std::initializer_list<std::pair<std::uint32_t, int S::*>>{{ids.waveform, &S::waveform},
                                                                   {ids.pitchModType, &S::pitchModType},
                                                                   {ids.noiseFilterMode, &S::noiseFilterMode},
                                                                   {ids.noiseEnvType, &S::noiseEnvType}})
        ints.push_back(FieldInfo(registry.FindInt(id), field));

    AddParameters("DrumOscillator", std::move(floats), {}, std::move(ints), {});
}

std::uint32_t DrumOscillator::MapParameterId(std::uint32_t parameterId) const
{
    const ParameterIds& ids = ParameterIds::Get();
    const std::array<std::uint32_t, 21> generic{ids.waveform,        ids.volume,          ids.mix,
                                                ids.eqFreq,          ids.eqGain,          ids.distortion,
                                                ids.oscFreq,         ids.pitchModType,    ids.pitchModAmount,
                                                ids.pitchModRate,    ids.oscAttack,       ids.oscDecay,
                                                ids.noiseFilterMode, ids.noiseFilterFreq, ids.noiseFilterQ,
                                                ids.noiseEnvType,    ids.noiseAttack,     ids.noiseDecay,
                                                ids.oscVelSens,      ids.noiseVelSens,    ids.modVelSens};
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId >= base && parameterId - base < generic.size())
        return generic[parameterId - base];
    return parameterId;
}

void DrumOscillator::UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept
{
    auto& s = static_cast<DrumOscillatorState&>(state);
    // P + NoteTracking x (K - BaseNote) + offset + the tuning reference's distance from 440 Hz.
    const float pitch = state.pitchValue;
    float voicePitch = pitch + GetNoteTracking() * (notePitch - (pitch + static_cast<float>(GetBaseNote())));
    voicePitch += state.cachedPitchOffset;
    voicePitch += 12.0f * std::log2(state.cachedTuningReference * 0.0022727272f);
    s.voicePitch = voicePitch;
}

std::uint32_t DrumOscillator::RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                                          float* const* channels) noexcept
{
    auto& s = static_cast<DrumOscillatorState&>(state);
    // Channel 0 is written even without a bus, as RenderVoice's callers hand one.
    const std::uint32_t channelCount = std::max(GetRenderChannelCount(), 1u);
    // A whole block goes in calls of up to maxRun frames: the same values as calls of a
    // sub-block, the per-call work done once a run. The end, checked after each, is for good
    // once reached (the envelopes' clocks only move on), and the base takes a voice finished
    // anywhere in a block as finished in its last sub-block.
    static_assert(S::subBlock == subBlockFrames);
    std::array<float*, maxRenderChannels> chunk;
    for (std::uint32_t done = 0; done < numFrames;)
    {
        const std::uint32_t frames = std::min(S::maxRun, numFrames - done);
        for (std::uint32_t c = 0; c < channelCount; ++c)
            chunk[c] = channels[c] + done;
        if (! s.Render(context, chunk.data(), channelCount, frames))
            return done;

        const bool ended = s.mix == 0.0f   ? s.ToneHasEnded()
                           : s.mix == 1.0f ? s.NoiseHasEnded()
                                           : s.ToneHasEnded() && s.NoiseHasEnded();
        if (ended)
            FinishVoice(context, state);
        done += frames;
    }
    return numFrames;
}

} // namespace qel

QEL_REGISTER_ELEMENT(DrumOscillator, &qel::ElementTypeRegistration::CreateNamed<qel::DrumOscillator>)
