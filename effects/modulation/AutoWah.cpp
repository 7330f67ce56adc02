#include "effects/modulation/AutoWah.h"

#include "dsp/BasicDesigns.h"
#include "dsp/DesignFrequency.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(AutoWah, &qel::ElementTypeRegistration::CreateNamed<qel::AutoWah>)

namespace qel
{

namespace
{
constexpr std::uint32_t designInterval = 32;
constexpr float gainMin = 0.125f;
constexpr float gainMax = 2.0f;

std::uint32_t RegisterWahFloat(const char* name, float min, float max, ParameterUnit unit, float defaultValue)
{
    return ParameterRegistry::GetInstance().RegisterFloat(ParameterDescription<float>(
        name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite, ParameterScope::State, defaultValue));
}

AutoWah::Ids RegisterAutoWahParameters()
{
    AutoWah::Ids ids{};
    ids.q = RegisterWahFloat("Q", 0.0f, 1.0f, ParameterUnit::Generic, 1.0f);
    ids.sensitivity = RegisterWahFloat("Sensitivity", 0.1f, 0.9f, ParameterUnit::Generic, 0.69f);
    ids.drive = RegisterWahFloat("Drive", 0.0f, 1.0f, ParameterUnit::Generic, 0.0f);
    ids.gain = RegisterWahFloat("Gain", gainMin, gainMax, ParameterUnit::LinearGain, 1.0f);
    return ids;
}

[[maybe_unused]] const AutoWah::Ids& autoWahIdsRegisteredAtStart = AutoWah::GetIds();

float Held(float value, float low, float high) noexcept
{
    return value > low ? std::min(value, high) : low; // NaN is the low end
}
} // namespace

void AutoWahState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    frequency = 0.0f;
    taps = SvfTaps();
    gridPosition = 0;
    Reset();
}

void AutoWahState::Reset() noexcept
{
    states = {};
}

const AutoWah::Ids& AutoWah::GetIds()
{
    static const Ids ids = RegisterAutoWahParameters();
    return ids;
}

AutoWah::AutoWah(const String& instanceName) : BasicProcessingElement("AutoWah", instanceName)
{
    SetStates(std::make_unique<AutoWahState>(*this), std::make_unique<AutoWahState>(*this));
    SetDisplayType("Auto Wah");
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = AutoWahState;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.q, &AutoWah::Set<&S::q>, &AutoWah::Get<&S::q>));
    floats.push_back(bind(ids.sensitivity, &AutoWah::Set<&S::sensitivity>, &AutoWah::Get<&S::sensitivity>));
    floats.push_back(bind(ids.drive, &AutoWah::Set<&S::drive>, &AutoWah::Get<&S::drive>));
    floats.push_back(bind(ids.gain, &AutoWah::Set<&S::gain>, &AutoWah::Get<&S::gain>));
    AddParameters("AutoWah", std::move(floats), {}, {});
}

void AutoWah::Design(AutoWahState& state, float u, float q, float sampleRate) noexcept
{
    // 20 kHz x u reaches beyond half the rate at 32 kHz: the design is held below it.
    const float hz = static_cast<float>(ClampDesignFrequency(u * 20000.0 / sampleRate) * sampleRate);
    state.frequency = hz;
    // The cookbook low-pass with alpha = sin w / (1 + 12 q): Q = (1 + 12 q) / 2.
    const double quality = 0.5 * (1.0 + 12.0 * static_cast<double>(Held(q, 0.0f, 1.0f)));
    state.taps = SvfTaps(MakeLowpassSvf(static_cast<double>(hz) / sampleRate, quality));
}

std::uint32_t AutoWah::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    const std::uint32_t generic[] = {ids.gain, ids.sensitivity, ids.q, ids.drive};
    if (parameterId >= base && parameterId - base < 4)
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

void AutoWah::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    version = 1;
    BasicProcessingElement::WriteProperties(xml, version);
}

bool AutoWah::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    const Ids& ids = GetIds();
    const auto importInvertedGain = [&](const char* name)
    {
        float g = 0.0f;
        if (xml.QueryFloatAttribute(name, &g) != tinyxml2::XML_SUCCESS)
            return;
        if (g != 0.0f)
            g = 1.0f / g;
        SetFloatParameter(ids.gain, std::clamp(g, gainMin, gainMax));
    };
    if (version == ElementLoadContext::legacyLayout)
    {
        for (const auto& [name, id] : {std::pair{"AutoWahQ", ids.q}, std::pair{"AutoWahSensitivity", ids.sensitivity},
                                       std::pair{"AutoWahDrive", ids.drive}})
        {
            float value = 0.0f;
            if (xml.QueryFloatAttribute(name, &value) == tinyxml2::XML_SUCCESS)
                SetFloatParameter(id, value);
        }
        importInvertedGain("AutoWahGain");
    }
    else if (version == 0)
        importInvertedGain("Gain");
    return true;
}

std::uint32_t AutoWah::GetTailSamples() const noexcept
{
    // Once the input stops the envelope closes the filter down to 20 Hz, where it rings with its
    // quality Q = (1 + 12 q) / 2: the amplitude falls as exp(-pi 20 t / Q), 120 dB after
    // 6 ln 10 Q / (20 pi) seconds; 100 ms more for the envelope's release. At most 2 s.
    const auto& state = *static_cast<const AutoWahState*>(GetSharedState());
    const double quality = (1.0 + 12.0 * Held(state.q.Load(), 0.0f, 1.0f)) * 0.5;
    const double seconds = std::min(0.1 + 6.0 * std::log(10.0) * quality / (20.0 * 3.141592653589793), 2.0);
    const double samples = seconds * static_cast<double>(GetSampleRate());
    return samples > 0.0 ? static_cast<std::uint32_t>(samples) : 0u;
}

void AutoWah::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<AutoWahState&>(base);
    const float s = GetSampleRate();
    const std::uint32_t n = std::min(GetChannelCount(), AutoWahState::maxChannels);
    const std::uint32_t m = GetOutputChannelCount(0);
    // Drive is held to 0..1 where used: 1 / 0.95 would be the shaper's pole.
    const float drive = Held(state.drive.Load(), 0.0f, 1.0f);
    const float sensitivity = Held(state.sensitivity.Load(), 0.1f, 0.9f);
    const float q = state.q.Load();
    const float k = 1.9f * drive / (1.0f - 0.95f * drive);
    const float sS = s * (1.0f - sensitivity);
    const float attack = std::exp(-100.0f / sS);
    const float release = std::exp(-10.0f / sS);
    const float outGain = state.gain.Load() * (1.0f - 0.5f * drive);
    const float envScale = 0.3f + 0.7f * sensitivity;
    const float invM = m > 0 ? 1.0f / static_cast<float>(m) : 0.0f;
    for (std::uint32_t j = 0; j < numFrames; ++j)
    {
        const float target = state.inputLevel * 1.5f * invM;
        const float c = state.envelope < target ? attack : release;
        state.envelope = c * (state.envelope - target) + target;
        if (! std::isfinite(state.envelope))
            state.envelope = 0.0f; // a NaN or infinity in the input is forgotten
        // Designs fall on a fixed 32-frame grid, whatever the host's calls.
        if (state.gridPosition == 0)
        {
            const float e = state.envelope * envScale;
            Design(state, Held(e * e, 0.001f, 0.999f), q, s);
        }
        state.gridPosition = (state.gridPosition + 1) % designInterval;
        float level = 0.0f;
        for (std::uint32_t ch = 0; ch < n; ++ch)
        {
            const float x = channels[ch][j];
            level += std::fabs(x);
            SvfState& memory = state.states[ch];
            const auto y = static_cast<float>(state.taps.Tick(memory.s1, memory.s2, x));
            if (! std::isfinite(y))
            {
                // The channel starts from rest instead of latching the value.
                memory = SvfState{};
                channels[ch][j] = x;
                continue;
            }
            channels[ch][j] = outGain * y * (1.0f + k) / (1.0f + k * std::fabs(y));
        }
        state.inputLevel = std::isfinite(level) ? level : 0.0f;
    }
}

} // namespace qel
