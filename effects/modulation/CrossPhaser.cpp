#include "effects/modulation/CrossPhaser.h"

#include "dsp/DesignFrequency.h"
#include "effects/modulation/ModulationEffectParameters.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(CrossPhaser, &qel::ElementTypeRegistration::CreateNamed<qel::CrossPhaser>)

namespace qel
{

namespace
{
using modulation_parameters::RegisterFloat;
constexpr float phaserSpeedMax = 10.0f;
constexpr float maximumRate = 10.0f;

CrossPhaser::Ids RegisterCrossPhaserParameters()
{
    CrossPhaser::Ids ids{};
    ids.speed = RegisterFloat("Speed", nullptr, 0.0f, phaserSpeedMax, ParameterUnit::SyncHertz, 0.8f);
    ids.minFreq = RegisterFloat("MinFreq", "Min Freq", 100.0f, 20000.0f, ParameterUnit::Hertz, 400.0f);
    ids.maxFreq = RegisterFloat("MaxFreq", "Max Freq", 100.0f, 20000.0f, ParameterUnit::Hertz, 800.0f);
    ids.feedback = RegisterFloat("Feedback", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.7f);
    ids.depth = RegisterFloat("Depth", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.8f);
    return ids;
}

[[maybe_unused]] const CrossPhaser::Ids& crossPhaserIdsRegisteredAtStart = CrossPhaser::GetIds();

/** A sweep edge as a fraction of half the rate, kept inside the design range. */
float EdgeOverNyquist(float hz, float rate) noexcept
{
    return static_cast<float>(2.0 * ClampDesignFrequency(static_cast<double>(hz) / rate));
}
} // namespace

void CrossPhaserState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    channelCount = std::min(GetOutputChannelCount(0), maxChannels);
    const double spread = channelCount > 0 ? 4294967296.0 / channelCount : 0.0;
    for (std::uint32_t i = 0; i < channelCount; ++i)
    {
        LFOHelper& lfo = lfos[i];
        lfo.SetShape(WaveShape::Sine);
        lfo.SetSampleRate(sampleRate);
        lfo.SetFrequency(speed.Load());
        lfo.SetPhase(static_cast<std::uint32_t>(i * spread));
    }
}

const CrossPhaser::Ids& CrossPhaser::GetIds()
{
    static const Ids ids = RegisterCrossPhaserParameters();
    return ids;
}

CrossPhaser::CrossPhaser(const String& instanceName) : BasicProcessingElement("CrossPhaser", instanceName)
{
    SetStates(std::make_unique<CrossPhaserState>(*this), std::make_unique<CrossPhaserState>(*this));
    SetDisplayType("Cross Phaser");
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = CrossPhaserState;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.speed, &CrossPhaser::Set<&S::speed>, &CrossPhaser::Get<&S::speed>));
    floats.push_back(bind(ids.minFreq, &CrossPhaser::Set<&S::minFreq>, &CrossPhaser::Get<&S::minFreq>));
    floats.push_back(bind(ids.maxFreq, &CrossPhaser::Set<&S::maxFreq>, &CrossPhaser::Get<&S::maxFreq>));
    floats.push_back(bind(ids.feedback, &CrossPhaser::Set<&S::feedback>, &CrossPhaser::Get<&S::feedback>));
    floats.push_back(bind(ids.depth, &CrossPhaser::Set<&S::depth>, &CrossPhaser::Get<&S::depth>));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this,
                                      &CrossPhaser::SetSyncToHost, &CrossPhaser::GetSyncToHost));
    AddParameters("CrossPhaser", std::move(floats), std::move(bools), {});
}

float CrossPhaser::FeedbackInUse(float feedback) noexcept
{
    return feedback > 0.0f ? std::min(feedback, 0.95f) : 0.0f;
}

void CrossPhaser::SetSyncToHost(bool value)
{
    const auto& source = *static_cast<const CrossPhaserState*>(GetTemplateState());
    sync.Set(*this, value, GetIds().speed, source.speed.Load(), 0.0f, phaserSpeedMax);
}

std::uint32_t CrossPhaser::MapParameterId(std::uint32_t parameterId) const
{
    const Ids& ids = GetIds();
    const std::uint32_t generic[] = {ids.speed, ids.minFreq, ids.maxFreq, ids.depth, ids.feedback};
    std::uint32_t mapped = 0;
    if (modulation_parameters::MapGenericId(parameterId, generic, mapped))
        return mapped;
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool CrossPhaser::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const Ids& ids = GetIds();
    const std::pair<const char*, std::uint32_t> legacy[] = {
        {"CrossPhaserSpeed", ids.speed},  {"CrossPhaserMinFreq", ids.minFreq}, {"CrossPhaserMaxFreq", ids.maxFreq},
        {"CrossPhaserDepth", ids.depth}, {"CrossPhaserFeedBack", ids.feedback}};
    modulation_parameters::ReadLegacyFloats(*this, xml, legacy);
    return true;
}

std::uint32_t CrossPhaser::GetTailSamples() const noexcept
{
    const auto& state = *static_cast<const CrossPhaserState*>(GetSharedState());
    const double rate = GetSampleRate();
    if (! (rate > 0.0))
        return 0;
    // The chain's delay at DC is 6 / w + the loop's one sample, w the lower edge over half the
    // rate; each pass round the loop scales the ringing by the feedback.
    const double w = std::min(EdgeOverNyquist(state.minFreq.Load(), static_cast<float>(rate)),
                              EdgeOverNyquist(state.maxFreq.Load(), static_cast<float>(rate)));
    const double feedback = FeedbackInUse(state.feedback.Load());
    const double passes = feedback > 0.0 ? -6.0 / std::log10(feedback) : 1.0;
    const double samples = std::clamp((6.0 / w + 1.0) * passes, 0.1 * rate, 10.0 * rate);
    return static_cast<std::uint32_t>(samples);
}

void CrossPhaser::ApplyRate(CrossPhaserState& state, float tempo) noexcept
{
    sync.NoteTempo(tempo);
    float rate = BlockRate(state.speed.Load(), sync.IsOn(), tempo);
    rate = rate < maximumRate ? rate : maximumRate; // NaN counts as the limit
    for (std::uint32_t i = 0; i < state.channelCount; ++i)
        state.lfos[i].SetPhaseIncrement(SaturatedPhaseIncrement(rate, state.lfos[i].GetSampleRate()));
}

void CrossPhaser::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                               float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<CrossPhaserState&>(base);
    ApplyRate(state, context.GetMusicalContext().tempo);
    const auto rate = GetSampleRate();
    const float lo = EdgeOverNyquist(state.minFreq.Load(), rate);
    const float span = (EdgeOverNyquist(state.maxFreq.Load(), rate) - lo) * 0.5f;
    const float feedback = FeedbackInUse(state.feedback.Load());
    const float depth = state.depth.Load();
    const std::uint32_t count = std::min(GetChannelCount(), state.channelCount);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        LFOHelper& lfo = state.lfos[c];
        AllpassLoop& loop = state.loops[c];
        float* x = channels[c];
        for (std::uint32_t j = 0; j < numFrames; ++j)
        {
            const float w = lo + span * (1.0f + lfo.GetValue());
            lfo.Advance(1);
            const float a = (1.0f - w) / (1.0f + w);
            x[j] = x[j] + depth * loop.Tick(x[j], a, feedback);
        }
        if (! loop.IsFinite())
            loop.Reset(); // a NaN or infinity is forgotten
    }
}

void CrossPhaser::ProcessIdle(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames) noexcept
{
    auto& state = static_cast<CrossPhaserState&>(base);
    ApplyRate(state, context.GetMusicalContext().tempo);
    for (std::uint32_t i = 0; i < state.channelCount; ++i)
        state.lfos[i].Advance(numFrames);
}

} // namespace qel
