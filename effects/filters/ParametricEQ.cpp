#include "effects/filters/ParametricEQ.h"

#include "dsp/BasicDesigns.h"
#include "dsp/Crossover.h"
#include "dsp/ShelvingDesigns.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <string>

QEL_REGISTER_ELEMENT(ParametricEQ, &qel::ElementTypeRegistration::CreateNamed<qel::ParametricEQ>)

namespace qel
{

namespace
{
using BandIdList = std::array<ParametricEQ::BandIds, ParametricEQState::bandCount>;

[[maybe_unused]] const BandIdList& parametricEqIdsRegisteredAtStart = ParametricEQ::Ids();

struct BandRow
{
    ParametricEQState::BandType type;
    const char* prefix; // of the display names
    float frequency;
    float q;
};

constexpr std::array<BandRow, ParametricEQState::bandCount> bandRows { {
    { ParametricEQState::highpass, "HP", 30.0f, 0.7f },
    { ParametricEQState::lowShelf, "LShelf", 70.0f, 12.0f },
    { ParametricEQState::peak, "Peak 1", 180.0f, 0.7f },
    { ParametricEQState::peak, "Peak 2", 520.0f, 0.7f },
    { ParametricEQState::peak, "Peak 3", 1870.0f, 0.7f },
    { ParametricEQState::peak, "Peak 4", 3900.0f, 0.7f },
    { ParametricEQState::highShelf, "HShelf", 7400.0f, 12.0f },
    { ParametricEQState::lowpass, "LP", 16000.0f, 0.7f },
} };

constexpr float minQ = 0.2f, maxQ = 12.0f;
constexpr float minSlope = 0.1f, maxSlope = 1.0f;

BandIdList RegisterParametricEqParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    BandIdList ids {};
    for (std::size_t b = 0; b < bandRows.size(); ++b)
    {
        const auto& row = bandRows[b];
        const std::string number = std::to_string(b + 1);
        const std::string prefix = row.prefix;
        ParameterDescription<float> freq(("Freq" + number).c_str(), 10.0f, 20000.0f, ParameterUnit::Hertz, 7,
                                         std::make_shared<LogMapper>(10.0f, 20000.0f, 0.0f),
                                         ParameterAccess::ReadWrite, ParameterScope::State, row.frequency);
        freq.SetDisplayName((prefix + " Freq").c_str());
        ids[b].freq = registry.RegisterFloat(freq);
        ParameterDescription<float> q(("Q" + number).c_str(), minQ, maxQ, ParameterUnit::Generic, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, row.q);
        q.SetDisplayName((prefix + " Q").c_str());
        ids[b].q = registry.RegisterFloat(q);
        ParameterDescription<float> gain(("Gain" + number).c_str(), -30.0f, 20.0f, ParameterUnit::Decibels, 0,
                                         nullptr, ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
        gain.SetDisplayName((prefix + " Gain").c_str());
        ids[b].gain = registry.RegisterFloat(gain);
        ParameterDescription<bool> enable(("Enable" + number).c_str(), false);
        enable.SetDisplayName(prefix.c_str());
        ids[b].enable = registry.RegisterBool(enable);
    }
    return ids;
}
} // namespace

ParametricEQState::ParametricEQState(ProcessingElement& owner) noexcept : FilterEffectState(owner)
{
    for (std::size_t b = 0; b < bandCount; ++b)
    {
        bands[b].frequency.Store(bandRows[b].frequency);
        bands[b].q.Store(bandRows[b].q);
    }
}

void ParametricEQState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    for (auto& cascade : cascades)
        cascade.Reset();
    static_cast<ParametricEQ&>(GetProcessingElement()).UpdateCoefficients(*this);
}

const BandIdList& ParametricEQ::Ids()
{
    static const BandIdList ids = RegisterParametricEqParameters();
    return ids;
}

ParametricEQState::BandType ParametricEQ::TypeOfBand(std::uint32_t band) noexcept
{
    return bandRows[std::min<std::size_t>(band, bandRows.size() - 1)].type;
}

ParametricEQ::ParametricEQ(const String& instanceName)
    : FilterEffect("ParametricEQ", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<ParametricEQState>(*this), std::make_unique<ParametricEQState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    ParameterInfoList<bool> bools;
    for (int b = 0; b < int(ParametricEQState::bandCount); ++b)
    {
        const auto& band = ids[std::size_t(b)];
        floats.push_back(MakeParameterInfo(*registry.FindFloat(band.freq), *this, &ParametricEQ::SetBandFreq,
                                           &ParametricEQ::GetBandFreq, b));
        floats.push_back(MakeParameterInfo(*registry.FindFloat(band.q), *this, &ParametricEQ::SetBandQ,
                                           &ParametricEQ::GetBandQ, b));
        floats.push_back(MakeParameterInfo(*registry.FindFloat(band.gain), *this, &ParametricEQ::SetBandGain,
                                           &ParametricEQ::GetBandGain, b));
        bools.push_back(MakeParameterInfo(*registry.FindBool(band.enable), *this, &ParametricEQ::SetBandEnable,
                                          &ParametricEQ::GetBandEnable, b));
    }
    AddParameters("ParametricEQ", std::move(floats), std::move(bools), {});
    std::size_t n = 0;
    genericTargets[n++] = ids[0].enable;
    genericTargets[n++] = ids[0].freq;
    for (std::size_t b = 1; b < 7; ++b)
    {
        genericTargets[n++] = ids[b].enable;
        genericTargets[n++] = ids[b].freq;
        genericTargets[n++] = ids[b].gain;
        genericTargets[n++] = ids[b].q;
    }
    genericTargets[n++] = ids[7].enable;
    genericTargets[n++] = ids[7].freq;
}

void ParametricEQ::SetBandFreq(ParametricEQState& state, int band, float value) noexcept
{
    state.bands[std::size_t(band)].frequency.Store(value);
    state.dirty.Raise();
}

void ParametricEQ::SetBandQ(ParametricEQState& state, int band, float value) noexcept
{
    state.bands[std::size_t(band)].q.Store(value);
    state.dirty.Raise();
}

void ParametricEQ::SetBandGain(ParametricEQState& state, int band, float value) noexcept
{
    state.bands[std::size_t(band)].gain.Store(value);
    state.dirty.Raise();
}

void ParametricEQ::SetBandEnable(ParametricEQState& state, int band, bool value) noexcept
{
    state.bands[std::size_t(band)].enabled.Store(value);
    state.dirty.Raise();
}

float ParametricEQ::GetBandFreq(const ParametricEQState& state, int band) const noexcept
{
    return state.bands[std::size_t(band)].frequency.Load();
}

float ParametricEQ::GetBandQ(const ParametricEQState& state, int band) const noexcept
{
    return state.bands[std::size_t(band)].q.Load();
}

float ParametricEQ::GetBandGain(const ParametricEQState& state, int band) const noexcept
{
    return state.bands[std::size_t(band)].gain.Load();
}

bool ParametricEQ::GetBandEnable(const ParametricEQState& state, int band) const noexcept
{
    return state.bands[std::size_t(band)].enabled.Load();
}

BiquadDesign ParametricEQ::DesignBand(ParametricEQState::BandType type, double rate, double frequency, double gainDb,
                                      double q) noexcept
{
    // Values arrive within their ranges; a stray one is held where it is used (a NaN gives the
    // low end).
    q = ClampForUse(float(q), minQ, maxQ);
    gainDb = ClampForUse(float(gainDb), -30.0f, 20.0f);
    frequency = ClampForUse(float(frequency), 10.0f, 20000.0f);
    BiquadDesign design;
    switch (type)
    {
        case ParametricEQState::peak: DesignPeakingBiquad(design, rate, frequency, gainDb, q); break;
        case ParametricEQState::lowShelf:
        case ParametricEQState::highShelf:
        {
            // The shelves' amplitude is 10^(G/20), not the cookbook's 10^(G/40): the design is
            // asked for twice the gain, so the plateau is 2G and the band's frequency sits at G.
            const double slope = minSlope + (q - minQ) * (maxSlope - minSlope) / (maxQ - minQ);
            if (type == ParametricEQState::lowShelf)
                DesignLowShelf(design, rate, frequency, 2.0 * gainDb, slope);
            else
                DesignHighShelf(design, rate, frequency, 2.0 * gainDb, slope);
            break;
        }
        case ParametricEQState::lowpass: DesignLowpass(design, rate, frequency, q); break;
        case ParametricEQState::highpass: DesignHighpass(design, rate, frequency, q); break;
    }
    return design;
}

void ParametricEQ::UpdateCoefficients(ParametricEQState& state) const noexcept
{
    if (! state.dirty.Take())
        return;
    const double rate = GetSampleRate();
    if (! (rate > 0.0))
        return;
    bool anyRunning = false;
    for (std::uint32_t b = 0; b < ParametricEQState::bandCount; ++b)
    {
        const auto& band = state.bands[b];
        const auto type = TypeOfBand(b);
        const float gain = band.gain.Load();
        const bool flat = type <= ParametricEQState::highShelf && gain == 0.0f;
        const bool running = band.enabled.Load() && ! flat;
        const float frequency = band.frequency.Load();
        const float q = band.q.Load();
        state.designs[b] = running ? DesignBand(type, rate, frequency, gain, q) : BiquadDesign {};
        anyRunning = anyRunning || running;
        // A band moved an octave or more, or to a doubled or halved Q, meets memories another
        // design shaped, which rang up to 19 times the loudest held with a new setting every
        // frame: its section starts at rest (a band switched on starts there too).
        const float lastFrequency = state.designedFrequency[b];
        if (running && ! (EdgeWithinAnOctave(lastFrequency, frequency) && EdgeWithinAnOctave(state.designedQ[b], q)))
            for (auto& cascade : state.cascades)
                cascade.ScaleState(b, 0.0);
        state.designedFrequency[b] = running ? frequency : 0.0f;
        state.designedQ[b] = q;
    }
    state.anyRunning = anyRunning;
    // Every channel a layout can have, keeping each section's state, scaled down where the new
    // design would give it more energy than it had: two resonant settings within an octave
    // alternated every frame otherwise pumped the sections up without end.
    const auto energies = SosCascade8::EnergiesOf(state.designs);
    for (auto& cascade : state.cascades)
    {
        const auto before = cascade.GetState();
        cascade.SetCoefficients(state.designs);
        cascade.LimitEnergy(before, state.energies, energies);
    }
    state.energies = energies;
}

std::uint32_t ParametricEQ::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId >= base && parameterId - base < genericTargets.size())
        return genericTargets[parameterId - base];
    return FilterEffect::MapParameterId(parameterId);
}

std::uint32_t ParametricEQ::GetTailSamples() const noexcept
{
    return static_cast<std::uint32_t>(GetSampleRate());
}

bool ParametricEQ::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    FilterEffect::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = Ids();
    for (std::size_t i = 0; i < ParametricEQState::bandCount; ++i)
    {
        const std::string n = std::to_string(i);
        if (const auto freq = XmlGetOptionalFloat(&xml, ("EQFreq" + n).c_str()))
            SetFloatParameter(ids[i].freq, *freq);
        if (const auto gain = XmlGetOptionalFloat(&xml, ("EQGain" + n).c_str()))
            SetFloatParameter(ids[i].gain, *gain);
        const auto q = XmlGetOptionalFloat(&xml, ("EQQ" + n).c_str());
        SetFloatParameter(ids[i].q, q ? *q : minQ);
        if (const auto enable = XmlGetOptionalInt(&xml, ("EQEnable" + n).c_str()))
            SetBoolParameter(ids[i].enable, *enable > 0);
    }
    return true;
}

void ParametricEQ::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<ParametricEQState&>(base);
    UpdateCoefficients(state);
    if (! state.anyRunning)
        return;
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    // Channels in pairs (the two recursions interleaved), an odd last one alone.
    for (std::uint32_t c = 0; c + 1 < count; c += 2)
        SosCascade8::ProcessPair(state.cascades[c], state.cascades[c + 1], channels[c], channels[c + 1], numFrames);
    if (count % 2 != 0)
        state.cascades[count - 1].Process(channels[count - 1], numFrames);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        float* const buffer = channels[c];
        float sum = 0.0f;
        for (std::uint32_t i = 0; i < numFrames; ++i)
            sum += buffer[i] * 0.0f;
        // A non-finite sample must not stay in the recursions: the channel starts afresh.
        if (sum != 0.0f)
            state.cascades[c].Reset();
    }
}

} // namespace qel
