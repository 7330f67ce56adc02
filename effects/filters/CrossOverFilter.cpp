#include "effects/filters/CrossOverFilter.h"

#include "dsp/DesignFrequency.h"
#include "effects/filters/FilterParameters.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(CrossOverFilter, &qel::ElementTypeRegistration::CreateNamed<qel::CrossOverFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const auto& crossoverIdsRegisteredAtStart = CrossOverFilter::Ids();

constexpr float semitone = 1.0594631f; // 2^(1/12)

std::uint32_t RegisterEdge(const char* name, const char* displayName, float defaultValue)
{
    ParameterDescription<float> description(name, 20.0f, 20000.0f, ParameterUnit::Hertz, 7,
                                            std::make_shared<LogMapper>(20.0f, 20000.0f, 0.0f),
                                            ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

CrossOverFilter::ParameterIds RegisterCrossoverParameters()
{
    CrossOverFilter::ParameterIds ids {};
    ids.lowFrequency = RegisterEdge("LowFrequency", "Low-Mid Freq", 200.0f);
    ids.highFrequency = RegisterEdge("HighFrequency", "Mid-High Freq", 2000.0f);
    ids.type = RegisterNamedIntParameter("Type", 1, { "LP", "BP", "HP" });
    return ids;
}

/** A second-order crossover design as one cascade section (highest power of z first). */
BiquadDesign ToSection(const CrossoverDesign& d) noexcept
{
    BiquadDesign s;
    s.b0 = d.numerator[2];
    s.b1 = d.numerator[1];
    s.b2 = d.numerator[0];
    s.a0 = 1.0;
    s.a1 = -d.denominator[1];
    s.a2 = -d.denominator[0];
    return s;
}

[[nodiscard]] bool CrossoverBlockIsFinite(const float* buffer, std::uint32_t count) noexcept
{
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < count; ++i)
        sum += buffer[i] * 0.0f;
    return sum == 0.0f;
}
} // namespace

void CrossOverFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    static_cast<CrossOverFilter&>(GetProcessingElement()).UpdateCoefficients(*this, true);
}

void CrossOverFilterState::ClearChannel(std::uint32_t channel) noexcept
{
    switch (designedType)
    {
        case 0: lowFilters[channel].Reset(); break;
        case 1:
            firstBandFilters[channel].Reset();
            secondBandFilters[channel].Reset();
            break;
        case 2: highFilters[channel].Reset(); break;
        default: break;
    }
}

const CrossOverFilter::ParameterIds& CrossOverFilter::Ids()
{
    static const ParameterIds ids = RegisterCrossoverParameters();
    return ids;
}

float CrossOverFilter::NarrowBandGain(float ratio) noexcept
{
    return ClampForUse((ratio - 1.0f) / (semitone - 1.0f), 0.0f, 1.0f);
}

CrossOverFilter::CrossOverFilter(const String& instanceName)
    : FilterEffect("CrossOverFilter", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<CrossOverFilterState>(*this), std::make_unique<CrossOverFilterState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.lowFrequency), *this,
                                       &CrossOverFilter::SetLowFrequency, &CrossOverFilter::GetLowFrequency));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.highFrequency), *this,
                                       &CrossOverFilter::SetHighFrequency, &CrossOverFilter::GetHighFrequency));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.type), *this, &CrossOverFilter::SetType,
                                     &CrossOverFilter::GetType));
    AddParameters("CrossOverFilter", std::move(floats), {}, std::move(ints));
    SetGenericIds({ ids.lowFrequency, ids.highFrequency, ids.type });
}

void CrossOverFilter::SetLowFrequency(CrossOverFilterState& state, float value) noexcept
{
    state.lowEdge.Store(value);
    state.dirty.Raise();
}

void CrossOverFilter::SetHighFrequency(CrossOverFilterState& state, float value) noexcept
{
    state.highEdge.Store(value);
    state.dirty.Raise();
}

void CrossOverFilter::SetType(CrossOverFilterState& state, int value) noexcept
{
    state.type.Store(value);
    state.dirty.Raise();
}

std::uint32_t CrossOverFilter::GetTailSamples() const noexcept
{
    return static_cast<std::uint32_t>(GetSampleRate());
}

void CrossOverFilter::UpdateCoefficients(CrossOverFilterState& state, bool clearing) const noexcept
{
    if (! state.dirty.Take())
        return;
    const double fs = GetSampleRate();
    if (! (fs > 0.0))
        return;
    // DesignCrossover keeps every edge below half the rate (an edge at exactly fs/2 would put the
    // pre-warped design at tan(pi/2)).
    const float lowSet = state.lowEdge.Load();
    const float highSet = state.highEdge.Load();
    const double low = std::min<double>(lowSet, fs / 2.0);
    const double high = std::min<double>(highSet, fs / 2.0);
    const int type = state.type.Load();
    // The band's edges over the rate, as designed below.
    double lower = 0.0;
    double upper = 0.0;
    if (type == 1)
    {
        const double a = std::min(low, high);
        const double b = std::max(low, high);
        const double centre = std::sqrt(a * b);
        lower = std::min(centre * 0.9715319, a);
        upper = std::max(b, centre * 1.0293022);
        // A band reaching past the highest design frequency moves down whole, keeping its
        // width: clamped at its top edge alone it narrowed to a few hertz below half the
        // rate, a resonance whose memories rang tens of times louder than the input.
        const double top = kMaxDesignFrequency * fs;
        if (upper > top)
        {
            lower *= top / upper;
            upper = top;
        }
        lower /= fs;
        upper /= fs;
    }
    else
    {
        lower = upper = (type == 0 ? low : high) / fs;
    }
    // Another band's filters hold memories of when that band last ran: they start at rest. The
    // same band's carry on from the gain applied after them to the new design's, unless an edge
    // moved an octave or more where the design places it, tan(pi f) (those memories, met by the
    // new design, rang thousands of times louder than either setting held; measured on f alone,
    // a move from 0.38 to 0.49 of the rate passed, and a new setting every 16 frames at 8 kHz
    // reached 16.7 times the loudest held).
    const bool carry = ! clearing && type == state.designedType && state.designGain > 0.0
                       && DesignWithinAnOctave(state.designedLower, lower)
                       && DesignWithinAnOctave(state.designedUpper, upper);
    state.designedLower = lower;
    state.designedUpper = upper;
    const double oldGain = state.designGain;
    // Carried memories are then scaled down where the new design would give them more energy
    // than they had under the old (StateEnergy): two close settings alternated every frame
    // otherwise pumped them up without end (a narrow band at 8 kHz: 1e20 times).
    const auto load = [carry, oldGain](auto& filter, const auto& before, const CrossoverDesign& d, auto&& scale,
                                       const auto& from, const auto& to) {
        if (! carry)
        {
            filter.Reset();
            return;
        }
        if (d.gain != oldGain)
            scale(filter);
        filter.LimitEnergy(before, from, to);
    };
    state.designedType = type;
    state.designGain = 0.0;
    CrossoverDesign design;
    switch (type)
    {
        case 0:
        case 2:
        {
            const bool lowpass = type == 0;
            DesignCrossover(design, int(lowpass ? CrossoverMode::lowpass : CrossoverMode::highpass), lower, 0.0);
            const BiquadDesign section = ToSection(design);
            auto& filters = lowpass ? state.lowFilters : state.highFilters;
            const auto energies = SosCascade2::EnergiesOf({ section, section });
            for (auto& filter : filters)
            {
                const auto before = filter.GetState();
                filter.SetCoefficients({ section, section });
                load(filter, before, design, [&](SosCascade2& f) {
                    for (int k = 0; k < 2; ++k)
                        f.ScaleState(std::size_t(k), CrossoverStateScale(oldGain, design.gain, k));
                }, state.edgeEnergies, energies);
            }
            state.edgeEnergies = energies;
            state.gain = float(design.gain);
            state.designGain = design.gain;
            break;
        }
        case 1:
        {
            DesignCrossover(design, int(CrossoverMode::bandpass), lower, upper);
            const auto energy = FourthOrderSection::EnergyOf(design);
            for (std::uint32_t c = 0; c < FilterEffectState::maxChannels; ++c)
            {
                const auto first = state.firstBandFilters[c].GetState();
                const auto second = state.secondBandFilters[c].GetState();
                state.firstBandFilters[c].SetDesign(design);
                state.secondBandFilters[c].SetDesign(design);
                load(state.firstBandFilters[c], first, design,
                     [&](FourthOrderSection& f) { f.ScaleState(CrossoverStateScale(oldGain, design.gain, 0)); },
                     state.bandEnergy, energy);
                load(state.secondBandFilters[c], second, design,
                     [&](FourthOrderSection& f) { f.ScaleState(CrossoverStateScale(oldGain, design.gain, 1)); },
                     state.bandEnergy, energy);
            }
            state.bandEnergy = energy;
            state.designGain = design.gain;
            float gain = float(design.gain);
            const float ratio = highSet / lowSet;
            if (! (ratio >= semitone))
                gain *= NarrowBandGain(ratio);
            state.gain = gain;
            break;
        }
        default: state.gain = 1.0f; break;
    }
}

void CrossOverFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                   float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<CrossOverFilterState&>(base);
    UpdateCoefficients(state, false);
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    const float gain = state.gain;
    for (std::uint32_t c = 0; c < count; ++c)
    {
        float* const buffer = channels[c];
        switch (state.designedType)
        {
            case 0: state.lowFilters[c].Process(buffer, numFrames); break;
            case 1:
                state.firstBandFilters[c].Process(buffer, numFrames);
                state.secondBandFilters[c].Process(buffer, numFrames);
                break;
            case 2: state.highFilters[c].Process(buffer, numFrames); break;
            default: break;
        }
        for (std::uint32_t i = 0; i < numFrames; ++i)
            buffer[i] *= gain;
        if (! CrossoverBlockIsFinite(buffer, numFrames))
            state.ClearChannel(c);
    }
}

} // namespace qel
