#include "engine/oscillators/synth/Additive.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>

#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/VectorOps.h"

namespace qel
{

namespace
{

using Sp = AdditiveSpectrum;

/** The stages a parameter's setter marks dirty, one bit per AdditiveSpectrum::Stage. */
using Marks = unsigned;
constexpr Marks Mark(Sp::Stage stage)
{
    return 1u << stage;
}
constexpr Marks frequencyMarks = Mark(Sp::partialList) | Mark(Sp::voiceFrequencies) | Mark(Sp::filterGains) |
                                 Mark(Sp::amplitudes);
constexpr Marks filterMarks = Mark(Sp::filterGains) | Mark(Sp::amplitudes);

const char* const filterTypeTexts[6] = {"LP-BW", "BP-BW", "HP-BW", "LP-Res", "BP-Res", "HP-Res"};

ParameterDescription<float> AdditiveFloat(const char* id, float min, float max, float defaultValue,
                                          ParameterUnit unit = ParameterUnit::Generic, float logOffset = -1.0f)
{
    const bool logarithmic = logOffset >= 0.0f;
    return ParameterDescription<float>(id, min, max, unit, logarithmic ? 7 : 0,
                                       logarithmic ? std::make_shared<LogMapper>(min, max, logOffset) : nullptr,
                                       ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
}

Additive::ParameterIds RegisterAdditiveParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    Additive::ParameterIds ids;
    using U = ParameterUnit;
    ids.stretch = registry.RegisterFloat(AdditiveFloat("Stretch", 0.0f, 1.0f, 0.0f));
    ids.slope = registry.RegisterFloat(AdditiveFloat("Slope", -1.0f, 1.0f, 0.0f));
    ids.evenOdd = registry.RegisterFloat(AdditiveFloat("EvenOdd", -1.0f, 1.0f, 0.0f));
    ids.combFreq = registry.RegisterFloat(AdditiveFloat("CombFreq", 0.0f, 1.0f, 0.0f));
    ids.combDepth = registry.RegisterFloat(AdditiveFloat("CombDepth", -1.0f, 1.0f, 0.0f));
    ParameterDescription<bool> safeBass("SafeBass", false);
    safeBass.SetDisplayName("Keep Bass");
    ids.safeBass = registry.RegisterBool(safeBass);
    ids.harmShift = registry.RegisterFloat(AdditiveFloat("HarmShift", 0.0f, 48.0f, 0.0f));
    ids.cutoff = registry.RegisterFloat(AdditiveFloat("Cutoff", 20.0f, 20000.0f, 20000.0f, U::Hertz, 0.0f));
    ids.q = registry.RegisterFloat(AdditiveFloat("Q", 0.5f, 100.0f, 1.0f, U::Generic, 0.0f));
    ids.dissonance =
        registry.RegisterFloat(AdditiveFloat("Dissonance", 0.0f, 8.0f, 1.0f, U::PercentNormalized, 0.125f));
    ids.quantizeDissonance = registry.RegisterBool(ParameterDescription<bool>("QuantizeDissonance", false));
    ids.freqShift = registry.RegisterFloat(AdditiveFloat("FreqShift", 0.0f, 20000.0f, 0.0f, U::Hertz, 1.0f));
    ids.beating = registry.RegisterFloat(AdditiveFloat("Beating", 0.0f, 10.0f, 0.0f, U::Hertz, 1.0f));
    ids.detune = registry.RegisterFloat(AdditiveFloat("Detune", 0.0f, 40.0f, 0.0f, U::Cents));
    ParameterDescription<int> filterType("FilterType", 0, 0, 5, U::Generic);
    filterType.SetValueToTextFunction([](const Element*, int v)
                                      { return v >= 0 && v < 6 ? String(filterTypeTexts[v]) : String(); });
    ids.filterType = registry.RegisterInt(filterType);
    ids.numVoices = registry.RegisterInt(ParameterDescription<int>("NumVoices", 1, 1, 3, U::Generic));
    ids.filterOrder = registry.RegisterFloat(AdditiveFloat("FilterOrder", 0.0f, 8.0f, 4.0f));
    ParameterDescription<int> maxHarmonics("MaxHarmonics", 256, 1, 256, U::Generic);
    maxHarmonics.SetDisplayName("Max Partials");
    ids.maxHarmonics = registry.RegisterInt(maxHarmonics);
    auto rampTime = AdditiveFloat("RampTime", 0.0f, 1000.0f, 5.0f, U::MilliSeconds, 1.0f);
    rampTime.SetDisplayName("Ramp Time");
    ids.rampTime = registry.RegisterFloat(rampTime);
    auto startPhase = AdditiveFloat("StartPhase", 0.0f, 1.0f, 0.0f, U::PercentNormalized);
    startPhase.SetDisplayName("Start Phase");
    ids.startPhase = registry.RegisterFloat(startPhase);
    auto phaseSpread = AdditiveFloat("PhaseSpread", 0.0f, 1.0f, 1.0f, U::PercentNormalized);
    phaseSpread.SetDisplayName("Phase Spread");
    ids.phaseSpread = registry.RegisterFloat(phaseSpread);
    return ids;
}

[[maybe_unused]] const Additive::ParameterIds& additiveRegisteredAtStart = Additive::ParameterIds::Get();

/** A record bound to one field of the spectrum: the setter stores and marks the stages. */
template <typename T>
std::unique_ptr<ParameterInfo<T>> SpectrumInfo(const ParameterDescription<T>* description, T Sp::*field, Marks marks)
{
    typename ParameterInfo<T>::Setter setter =
        [field, marks](ElementState* state, const ParameterInfoBase::IndexArguments&, T value)
    {
        if (state == nullptr)
            return;
        auto& s = *static_cast<AdditiveState*>(state);
        s.spectrum.*field = value;
        for (int stage = 0; stage < Sp::numStages; ++stage)
            if ((marks & (1u << stage)) != 0)
                s.spectrum.dirty[stage] = true;
        s.changed = true;
    };
    typename ParameterInfo<T>::Getter getter = [field](const ElementState* state,
                                                       const ParameterInfoBase::IndexArguments&) -> T
    { return state != nullptr ? static_cast<const AdditiveState*>(state)->spectrum.*field : T{}; };
    return std::make_unique<ParameterInfo<T>>(*description, std::move(setter), std::move(getter), std::uint8_t{0},
                                              ParameterInfoBase::IndexArguments{});
}

/** A record bound to one field of the state that no stage depends on: the setter only stores. */
template <typename T>
std::unique_ptr<ParameterInfo<T>> StateInfo(const ParameterDescription<T>* description, T AdditiveState::*field)
{
    typename ParameterInfo<T>::Setter setter = [field](ElementState* state, const ParameterInfoBase::IndexArguments&,
                                                       T value)
    {
        if (state != nullptr)
            static_cast<AdditiveState*>(state)->*field = value;
    };
    typename ParameterInfo<T>::Getter getter = [field](const ElementState* state,
                                                       const ParameterInfoBase::IndexArguments&) -> T
    { return state != nullptr ? static_cast<const AdditiveState*>(state)->*field : T{}; };
    return std::make_unique<ParameterInfo<T>>(*description, std::move(setter), std::move(getter), std::uint8_t{0},
                                              ParameterInfoBase::IndexArguments{});
}

} // namespace

//==================================================================================================

AdditiveState::AdditiveState(Additive& owner) noexcept : OscillatorState(owner) {}

void AdditiveState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    OscillatorState::Prepare(blockSize, sampleRate);
    spectrum.sampleRate = sampleRate;
    spectrum.MarkFrequencies();
    for (PartialBank& bank : banks)
        bank.Reset();
}

void AdditiveState::BeginVoice(RenderContext& context) noexcept
{
    OscillatorState::BeginVoice(context);
    start = true;
    // The limits hold whatever the parameter layer delivers: three banks, none for 0 or less.
    spectrum.copies = std::clamp(numVoices, 0, AdditiveSpectrum::maxCopies);
    spectrum.MarkAll();
    for (int j = 0; j < spectrum.copies; ++j)
        banks[j].Reset();
}

int AdditiveState::RampSamples() const noexcept
{
    const double samples = static_cast<double>(rampTime) * 0.001 * static_cast<double>(spectrum.sampleRate);
    return samples > 32.0 ? static_cast<int>(std::min(samples, 1.0e9)) : 32;
}

void AdditiveState::UpdatePartials() noexcept
{
    if (! changed)
        return;
    changed = false;
    spectrum.Update();

    const int copies = std::clamp(spectrum.copies, 0, AdditiveSpectrum::maxCopies);
    const int count = spectrum.partialCount;
    const int ramp = RampSamples();
    for (int j = 0; j < copies; ++j)
        banks[j].SetPartialCount(static_cast<std::uint32_t>(count));

    constexpr double pi = std::numbers::pi;
    for (int j = 0; j < copies; ++j)
    {
        // With three copies the first two share the lower offset and the third plays at full
        // level: the quotient j / (copies - 1) is 0, 0, 1.
        double offset = 0.0;
        if (start && copies >= 2)
            offset = (static_cast<double>(j / (copies - 1)) - 0.5) * (static_cast<double>(phaseSpread) * pi * 0.5);
        const float gain = copies == 3 && j < 2 ? 0.5f : 1.0f;
        PartialBank& bank = banks[j];
        if (! start)
            bank.SetGlideSamples(ramp);
        const float* frequency = spectrum.voice[j];
        for (int k = 0; k < count; ++k)
        {
            const double a = spectrum.amplitude[k] * gain;
            const auto index = static_cast<std::uint32_t>(k);
            if (start)
            {
                const auto theta = static_cast<float>(static_cast<double>(startPhase) * 2.0 * pi + (offset - pi * 0.5));
                bank.SetPartialFrequency(index, frequency[k], a, theta);
            }
            else
                bank.SetPartial(index, a, frequency[k]);
        }
    }
    start = false;
}

//==================================================================================================

const Additive::ParameterIds& Additive::ParameterIds::Get()
{
    static const ParameterIds ids = RegisterAdditiveParameters();
    return ids;
}

Additive::Additive() : Oscillator("Additive", String())
{
    SetStates(std::make_unique<AdditiveState>(*this), std::make_unique<AdditiveState>(*this));
    SetDisplayName("Additive");

    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& r = ParameterRegistry::GetInstance();
    const auto f = [&](std::uint32_t id, float Sp::*field, Marks marks) { return SpectrumInfo(r.FindFloat(id), field, marks); };

    ParameterInfoList<float> floats;
    floats.push_back(f(ids.stretch, &Sp::stretch, frequencyMarks));
    floats.push_back(f(ids.slope, &Sp::slope, Mark(Sp::slopeGains) | Mark(Sp::amplitudes)));
    floats.push_back(f(ids.evenOdd, &Sp::evenOdd, Mark(Sp::evenOddGains) | Mark(Sp::amplitudes)));
    floats.push_back(f(ids.combFreq, &Sp::combFreq, Mark(Sp::combGains) | Mark(Sp::amplitudes)));
    floats.push_back(f(ids.combDepth, &Sp::combDepth, Mark(Sp::combGains) | Mark(Sp::amplitudes)));
    floats.push_back(f(ids.harmShift, &Sp::harmShift, Mark(Sp::shiftGains) | Mark(Sp::amplitudes)));
    floats.push_back(f(ids.cutoff, &Sp::cutoff, filterMarks));
    floats.push_back(f(ids.q, &Sp::q, filterMarks));
    floats.push_back(f(ids.filterOrder, &Sp::filterOrder, filterMarks));
    floats.push_back(f(ids.dissonance, &Sp::dissonance, frequencyMarks));
    floats.push_back(f(ids.freqShift, &Sp::freqShift, frequencyMarks));
    floats.push_back(f(ids.beating, &Sp::beating, frequencyMarks));
    floats.push_back(f(ids.detune, &Sp::detune, frequencyMarks));
    floats.push_back(StateInfo(r.FindFloat(ids.rampTime), &AdditiveState::rampTime));
    floats.push_back(StateInfo(r.FindFloat(ids.phaseSpread), &AdditiveState::phaseSpread));
    floats.push_back(StateInfo(r.FindFloat(ids.startPhase), &AdditiveState::startPhase));

    ParameterInfoList<int> ints;
    ints.push_back(SpectrumInfo(r.FindInt(ids.filterType), &Sp::filterType, filterMarks));
    ints.push_back(StateInfo(r.FindInt(ids.numVoices), &AdditiveState::numVoices));
    ints.push_back(SpectrumInfo(r.FindInt(ids.maxHarmonics), &Sp::maxHarmonics, frequencyMarks));

    ParameterInfoList<bool> bools;
    bools.push_back(SpectrumInfo(r.FindBool(ids.safeBass), &Sp::safeBass, Mark(Sp::amplitudes)));
    bools.push_back(SpectrumInfo(r.FindBool(ids.quantizeDissonance), &Sp::quantizeDissonance, frequencyMarks));
    AddParameters("Additive", std::move(floats), std::move(bools), std::move(ints), {});
}

std::uint32_t Additive::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId < base || parameterId - base >= 21)
        return parameterId;
    const ParameterIds& ids = ParameterIds::Get();
    const std::uint32_t order[21] = {ids.stretch,   ids.slope,      ids.evenOdd,      ids.combFreq,   ids.combDepth,
                                     ids.safeBass,  ids.harmShift,  ids.filterType,   ids.cutoff,     ids.q,
                                     ids.filterOrder, ids.dissonance, ids.quantizeDissonance, ids.freqShift,
                                     ids.beating,   ids.detune,     ids.numVoices,    ids.maxHarmonics, ids.rampTime,
                                     ids.startPhase, ids.phaseSpread};
    return order[parameterId - base];
}

void Additive::UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept
{
    auto& s = static_cast<AdditiveState&>(state);
    const float note = ComputeVoiceNote(state, notePitch);
    s.spectrum.fundamental =
        (s.cachedTuningReference * 0.99999994f) * std::exp2(note * (1.0f / 12.0f) - 5.75f) / GetSampleRate();
    s.spectrum.MarkFrequencies();
    s.changed = true;
}

void Additive::RenderFrames(State& s, float* out, std::uint32_t numFrames, float* scratch,
                            std::uint32_t scratchFrames) noexcept
{
    VecClear(numFrames, out);
    const std::uint32_t chunkLimit = std::min(scratchFrames, PartialBank::kResyncInterval);
    std::uint32_t done = 0;
    while (done < numFrames)
    {
        const int copies = std::clamp(s.spectrum.copies, 0, AdditiveSpectrum::maxCopies);
        if (s.resyncCountdown <= 0)
        {
            s.resyncCountdown = static_cast<std::int32_t>(PartialBank::kResyncInterval);
            for (int j = 0; j < copies; ++j)
                s.banks[j].Resync();
        }
        const std::uint32_t m =
            std::min({numFrames - done, chunkLimit, static_cast<std::uint32_t>(s.resyncCountdown)});
        s.UpdatePartials();
        const auto gain = static_cast<float>(1.0 / std::sqrt(static_cast<double>(std::max(copies, 1))));
        for (int j = 0; j < copies; ++j)
        {
            s.banks[j].Render(scratch, m);
            VecScaleAdd(out + done, scratch, m, gain);
        }
        done += m;
        s.resyncCountdown -= static_cast<std::int32_t>(m);
    }
}

std::uint32_t Additive::RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                                    float* const* channels) noexcept
{
    if (GetRenderChannelCount() == 0)
        return 0;
    // Scratch for one chunk only: a sub-block takes no more than any other generator does.
    BlockArena& arena = context.GetBlockArena();
    const auto saved = arena.GetPosition();
    const std::uint32_t scratchFrames = std::min(numFrames, PartialBank::kResyncInterval);
    float* const scratch = arena.AllocateArray<float>(scratchFrames);
    if (scratch == nullptr)
        return 0;
    RenderFrames(static_cast<AdditiveState&>(state), channels[0], numFrames, scratch, scratchFrames);
    arena.SetPosition(saved);
    return numFrames;
}

} // namespace qel

QEL_REGISTER_ELEMENT(Additive, &qel::ElementTypeRegistration::CreateDefault<qel::Additive>)
