#include "effects/modulation/Chorus.h"

#include "effects/modulation/ModulationEffectParameters.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(Chorus, &qel::ElementTypeRegistration::CreateNamed<qel::Chorus>)

namespace qel
{

namespace
{
using modulation_parameters::RegisterFloat;
constexpr float chorusSpeedMin = 0.01f;
constexpr float chorusSpeedMax = 10.0f;

Chorus::Ids RegisterChorusParameters()
{
    Chorus::Ids ids{};
    ids.speed = RegisterFloat("Speed", nullptr, chorusSpeedMin, chorusSpeedMax, ParameterUnit::SyncHertz, 0.8f);
    ids.delayTime = RegisterFloat("DelayTime", "Delay Time", 0.0f, 1.0f, ParameterUnit::Seconds, 0.01f);
    ids.depth = RegisterFloat("Depth", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.38f);
    ids.mix = RegisterFloat("Mix", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    return ids;
}

[[maybe_unused]] const Chorus::Ids& chorusIdsRegisteredAtStart = Chorus::GetIds();

/** A value held to 0..1 where it is used; NaN is 0. */
float Unit(float value) noexcept
{
    return value > 0.0f ? std::min(value, 1.0f) : 0.0f;
}
} // namespace

//==================================================================================================

ChorusState::ChorusState(const ChorusState& other) noexcept
    : ProcessingElementState(other), speed(other.speed), delayTime(other.delayTime), depth(other.depth),
      mix(other.mix)
{
}

ElementState* ChorusState::CloneInto(BlockArena& target) const
{
    auto* clone = CloneStateInto(target, *this);
    clone->UseArena(target);
    return clone;
}

void ChorusState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    const auto length = static_cast<std::uint32_t>(std::ceil(static_cast<double>(sampleRate) * 0.068));
    const std::uint32_t channels = std::min(GetOutputChannelCount(0), maxChannels);
    Place(length, 2u, channels, 2);
    // Start phases: A of channel i at i / 2N of a cycle, B a cycle later by 2 / 2N.
    const double cycle = 4294967296.0;
    const double share = channels > 0 ? cycle / (2.0 * channels) : 0.0;
    const auto phaseAt = [](double p) { return p >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(p); };
    for (std::uint32_t i = 0; i < channels; ++i)
        for (std::uint32_t tap = 0; tap < 2; ++tap)
        {
            LFOHelper& lfo = lfos[i * 2 + tap];
            lfo = LFOHelper();
            lfo.SetSampleRate(sampleRate);
            lfo.SetShape(WaveShape::Triangle);
            lfo.SetPhase(phaseAt((i + 2.0 * tap) * share));
        }
    Reset();
}

void ChorusState::Reset() noexcept
{
    ClearLines();
    writeIndex.fill(0);
}

//==================================================================================================

const Chorus::Ids& Chorus::GetIds()
{
    static const Ids ids = RegisterChorusParameters();
    return ids;
}

Chorus::Chorus(const String& instanceName) : BasicProcessingElement("Chorus", instanceName)
{
    SetStates(std::make_unique<ChorusState>(*this), std::make_unique<ChorusState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = ChorusState;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.speed, &Chorus::Set<&S::speed>, &Chorus::Get<&S::speed>));
    floats.push_back(bind(ids.delayTime, &Chorus::Set<&S::delayTime>, &Chorus::Get<&S::delayTime>));
    floats.push_back(bind(ids.depth, &Chorus::Set<&S::depth>, &Chorus::Get<&S::depth>));
    floats.push_back(bind(ids.mix, &Chorus::Set<&S::mix>, &Chorus::Get<&S::mix>));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &Chorus::SetSyncToHost,
                                      &Chorus::GetSyncToHost));
    AddParameters("Chorus", std::move(floats), std::move(bools), {});
}

void Chorus::SetSyncToHost(bool value)
{
    const auto& source = *static_cast<const ChorusState*>(GetTemplateState());
    sync.Set(*this, value, GetIds().speed, source.speed.Load(), chorusSpeedMin, chorusSpeedMax);
}

std::uint32_t Chorus::MapParameterId(std::uint32_t parameterId) const
{
    const Ids& ids = GetIds();
    const std::uint32_t generic[] = {ids.speed, ids.delayTime, ids.depth, ids.mix};
    std::uint32_t mapped = 0;
    if (modulation_parameters::MapGenericId(parameterId, generic, mapped))
        return mapped;
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool Chorus::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const Ids& ids = GetIds();
    modulation_parameters::ReadLegacyWetMix(*this, xml, ids.mix);
    const std::pair<const char*, std::uint32_t> legacy[] = {
        {"ChorusSpeed", ids.speed}, {"ChorusDepth", ids.depth}, {"ChorusDelayTime", ids.delayTime}};
    modulation_parameters::ReadLegacyFloats(*this, xml, legacy);
    return true;
}

std::uint32_t Chorus::GetTailSamples() const noexcept
{
    const float samples = GetSampleRate() * 0.1f;
    return samples > 0.0f ? static_cast<std::uint32_t>(samples) : 0u;
}

void Chorus::ApplyBlockRate(ChorusState& state, float tempo) noexcept
{
    sync.NoteTempo(tempo);
    const float rate = BlockRate(state.speed.Load(), sync.IsOn(), tempo);
    for (std::uint32_t i = 0; i < state.lineCount * 2; ++i)
    {
        LFOHelper& lfo = state.lfos[i];
        lfo.SetPhaseIncrement(SaturatedPhaseIncrement(rate, lfo.GetSampleRate()));
    }
}

void Chorus::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                          float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<ChorusState&>(base);
    ApplyBlockRate(state, context.GetMusicalContext().tempo);
    const std::uint32_t count = std::min(GetChannelCount(), state.lineCount);
    const float s = GetSampleRate();
    const float baseDelay = Unit(state.delayTime.Load()) * 0.05f;
    const float sweep = Unit(state.depth.Load()) * 0.005f;
    const float mix = Unit(state.mix.Load());
    const std::uint32_t length = state.lineLength;
    for (std::uint32_t j = 0; j < numFrames; ++j)
        for (std::uint32_t c = 0; c < count; ++c)
        {
            const float x = channels[c][j];
            float taps = 0.0f;
            for (std::uint32_t tap = 0; tap < 2; ++tap)
            {
                LFOHelper& lfo = state.lfos[c * 2 + tap];
                const float v = lfo.GetValue();
                lfo.Advance(1);
                // At least one sample back: a shorter delay would read the sample about to be
                // overwritten, written one line length ago.
                const float delay =
                    std::max((baseDelay + (tap == 0 ? 0.0f : 0.004f) + sweep * (1.0f + v)) * s, 1.0f);
                float* line = state.GetLine(c, tap);
                std::uint32_t& w = state.writeIndex[c * 2 + tap];
                double r = static_cast<double>(w) - static_cast<double>(delay);
                if (r < 0.0)
                    r += length;
                const auto i0 = static_cast<std::uint32_t>(r);
                const float a0 = line[i0];
                const float a1 = i0 + 1 < length ? line[i0 + 1] : line[0];
                const float f = static_cast<float>(r) - static_cast<float>(i0);
                taps += a0 + f * (a1 - a0);
                // A NaN or infinity is not kept in the line (it passes the dry path only).
                line[w] = std::isfinite(x) ? x : 0.0f;
                if (++w == length)
                    w = 0;
            }
            channels[c][j] = x + mix * taps;
        }
}

void Chorus::ProcessIdle(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames) noexcept
{
    auto& state = static_cast<ChorusState&>(base);
    ApplyBlockRate(state, context.GetMusicalContext().tempo);
    for (std::uint32_t i = 0; i < state.lineCount * 2; ++i)
        state.lfos[i].Advance(numFrames);
}

} // namespace qel
