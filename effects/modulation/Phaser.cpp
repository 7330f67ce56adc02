#include "effects/modulation/Phaser.h"

#include "dsp/DesignFrequency.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(Phaser, &qel::ElementTypeRegistration::CreateNamed<qel::Phaser>)

namespace qel
{

namespace
{
constexpr float plainPhaserSpeedMax = 10.0f;

std::uint32_t RegisterPlainPhaserFloat(const char* name, const char* displayName, float min, float max,
                                       ParameterUnit unit, float defaultValue)
{
    ParameterDescription<float> description(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                            ParameterScope::State, defaultValue);
    if (displayName != nullptr)
        description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

Phaser::Ids RegisterPhaserParameters()
{
    Phaser::Ids ids{};
    ids.speed = RegisterPlainPhaserFloat("Speed", nullptr, 0.0f, plainPhaserSpeedMax, ParameterUnit::SyncHertz, 0.8f);
    ids.minFreq = RegisterPlainPhaserFloat("MinFreq", "Min Freq", 100.0f, 20000.0f, ParameterUnit::Hertz, 400.0f);
    ids.maxFreq = RegisterPlainPhaserFloat("MaxFreq", "Max Freq", 100.0f, 20000.0f, ParameterUnit::Hertz, 800.0f);
    ids.feedback = RegisterPlainPhaserFloat("Feedback", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.7f);
    ids.depth = RegisterPlainPhaserFloat("Depth", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.8f);
    return ids;
}

[[maybe_unused]] const Phaser::Ids& phaserIdsRegisteredAtStart = Phaser::GetIds();

/** A sweep edge as a fraction of half the rate, kept inside the design range. */
float PhaserEdgeOverNyquist(float hz, float rate) noexcept
{
    return static_cast<float>(2.0 * ClampDesignFrequency(static_cast<double>(hz) / rate));
}
} // namespace

PhaserState::PhaserState(ProcessingElement& owner) noexcept : ProcessingElementState(owner)
{
    lfo.SetFrequency(speed.Load());
}

void PhaserState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    lfo.SetSampleRate(sampleRate);
    channelCount = std::min(GetOutputChannelCount(0), maxChannels);
}

const Phaser::Ids& Phaser::GetIds()
{
    static const Ids ids = RegisterPhaserParameters();
    return ids;
}

Phaser::Phaser(const String& instanceName) : BasicProcessingElement("Phaser", instanceName)
{
    SetStates(std::make_unique<PhaserState>(*this), std::make_unique<PhaserState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = PhaserState;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.speed, &Phaser::Set<&S::speed>, &Phaser::Get<&S::speed>));
    floats.push_back(bind(ids.minFreq, &Phaser::Set<&S::minFreq>, &Phaser::Get<&S::minFreq>));
    floats.push_back(bind(ids.maxFreq, &Phaser::Set<&S::maxFreq>, &Phaser::Get<&S::maxFreq>));
    floats.push_back(bind(ids.feedback, &Phaser::Set<&S::feedback>, &Phaser::Get<&S::feedback>));
    floats.push_back(bind(ids.depth, &Phaser::Set<&S::depth>, &Phaser::Get<&S::depth>));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &Phaser::SetSyncToHost,
                                      &Phaser::GetSyncToHost));
    AddParameters("Phaser", std::move(floats), std::move(bools), {});
}

float Phaser::FeedbackInUse(float feedback) noexcept
{
    return feedback > 0.0f ? std::min(feedback, 0.95f) : 0.0f;
}

void Phaser::SetSyncToHost(bool value)
{
    const auto& source = *static_cast<const PhaserState*>(GetTemplateState());
    sync.Set(*this, value, GetIds().speed, source.speed.Load(), 0.0f, plainPhaserSpeedMax);
}

std::uint32_t Phaser::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    const std::uint32_t generic[] = {ids.speed, ids.minFreq, ids.maxFreq, ids.depth, ids.feedback};
    if (parameterId >= base && parameterId - base < 5)
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool Phaser::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const Ids& ids = GetIds();
    const std::pair<const char*, std::uint32_t> legacy[] = {
        {"PhaserSpeed", ids.speed}, {"PhaserMinFreq", ids.minFreq}, {"PhaserMaxFreq", ids.maxFreq},
        {"PhaserDepth", ids.depth}, {"PhaserFeedBack", ids.feedback}};
    for (const auto& [name, id] : legacy)
    {
        float value = 0.0f;
        if (xml.QueryFloatAttribute(name, &value) == tinyxml2::XML_SUCCESS)
            SetFloatParameter(id, value);
    }
    return true;
}

std::uint32_t Phaser::GetTailSamples() const noexcept
{
    const auto& state = *static_cast<const PhaserState*>(GetSharedState());
    const double rate = GetSampleRate();
    if (! (rate > 0.0))
        return 0;
    // The chain delays low frequencies by 6 / w samples a pass (w the lower edge over half the
    // rate) plus the loop's one; each pass scales the ringing by the feedback.
    const double w = std::min(PhaserEdgeOverNyquist(state.minFreq.Load(), static_cast<float>(rate)),
                              PhaserEdgeOverNyquist(state.maxFreq.Load(), static_cast<float>(rate)));
    const double feedback = FeedbackInUse(state.feedback.Load());
    const double passes = feedback > 0.0 ? -6.0 / std::log10(feedback) : 1.0;
    const double samples = std::clamp((6.0 / w + 1.0) * passes, 0.1 * rate, 10.0 * rate);
    return static_cast<std::uint32_t>(samples);
}

void Phaser::ApplyRate(PhaserState& state, float tempo) noexcept
{
    sync.NoteTempo(tempo);
    float rate = BlockRate(state.speed.Load(), sync.IsOn(), tempo);
    rate = rate < plainPhaserSpeedMax ? rate : plainPhaserSpeedMax; // NaN counts as the limit
    state.lfo.SetPhaseIncrement(SaturatedPhaseIncrement(rate, state.lfo.GetSampleRate()));
}

void Phaser::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                          float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<PhaserState&>(base);
    ApplyRate(state, context.GetMusicalContext().tempo);
    if (numFrames == 0)
        return;
    BlockArena& scratch = context.GetBlockArena();
    const ScopedArenaPosition keep(scratch);
    float* coefficient = scratch.AllocateArray<float>(numFrames);
    if (coefficient == nullptr)
    {
        state.lfo.Advance(numFrames);
        return;
    }
    const auto rate = GetSampleRate();
    const float lo = PhaserEdgeOverNyquist(state.minFreq.Load(), rate);
    const float span = (PhaserEdgeOverNyquist(state.maxFreq.Load(), rate) - lo) * 0.5f;
    for (std::uint32_t k = 0; k < numFrames; ++k)
    {
        const float w = std::fma(span, 1.0f + state.lfo.GetValue(), lo);
        state.lfo.Advance(1);
        coefficient[k] = (1.0f - w) / (w + 1.0f);
    }
    const float feedback = FeedbackInUse(state.feedback.Load());
    const float depth = state.depth.Load();
    const std::uint32_t count = std::min(GetChannelCount(), state.channelCount);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        AllpassLoop& loop = state.loops[c];
        float* x = channels[c];
        for (std::uint32_t k = 0; k < numFrames; ++k)
            x[k] = std::fma(depth, loop.Tick(x[k], coefficient[k], feedback), x[k]);
        if (! loop.IsFinite())
            loop.Reset(); // a NaN or infinity is forgotten
    }
}

void Phaser::ProcessIdle(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames) noexcept
{
    auto& state = static_cast<PhaserState&>(base);
    ApplyRate(state, context.GetMusicalContext().tempo);
    state.lfo.Advance(numFrames);
}

} // namespace qel
