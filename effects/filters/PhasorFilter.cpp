#include "effects/filters/PhasorFilter.h"

#include "dsp/DesignFrequency.h"
#include "effects/filters/FilterParameters.h"
#include "effects/support/EffectTail.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/FrequencyValueText.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/MidiNames.h"

#include <algorithm>
#include <cmath>
#include <optional>

QEL_REGISTER_ELEMENT(PhasorFilter, &qel::ElementTypeRegistration::CreateNamed<qel::PhasorFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const auto& phasorIdsRegisteredAtStart = PhasorFilter::Ids();

std::uint32_t RegisterLinear(const char* name, float min, float max, ParameterUnit unit, float defaultValue)
{
    ParameterDescription<float> description(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                            ParameterScope::State, defaultValue);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

PhasorFilter::ParameterIds RegisterPhasorParameters()
{
    PhasorFilter::ParameterIds ids {};
    auto& registry = ParameterRegistry::GetInstance();
    ParameterDescription<float> freq("Freq", 20.0f, 20000.0f, ParameterUnit::Hertz, 7,
                                     std::make_shared<LogMapper>(20.0f, 20000.0f, 0.0f), ParameterAccess::ReadWrite,
                                     ParameterScope::State, 1000.0f);
    freq.SetValueToTextFunction(&FrequencyValueToText);
    freq.SetTextToValueFunction(&PhasorFilter::FreqTextToValue);
    ids.freq = registry.RegisterFloat(freq);
    ids.feedback = RegisterLinear("Feedback", -0.99f, 0.99f, ParameterUnit::PercentNormalized, 0.7f);
    ids.depth = RegisterLinear("Depth", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    ids.spread = RegisterLinear("Spread", -12.0f, 12.0f, ParameterUnit::SemiTones, 0.0f);
    ids.order = registry.RegisterInt(ParameterDescription<int>("Order", 3, 1, 12, ParameterUnit::Generic));
    ids.cutoffMode = RegisterNamedIntParameter("CutoffMode", 0, { "Default", "Symmetric" });
    return ids;
}

std::optional<float> ParseNumber(const String& text)
{
    bool ok = false;
    const float value = text.Trimmed().ToFloat(&ok);
    return ok && std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
}

// A time-constant multiple of the slowest stage, then one round trip of the longest chain delay
// for every step of the feedback down to the tail floor.
constexpr double phasorMaxTailSeconds = 10.0;
} // namespace

void PhasorFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Reset();
}

void PhasorFilterState::Reset() noexcept
{
    for (auto& channel : channels)
        for (auto& stage : channel.stages)
            stage.Reset();
}

const PhasorFilter::ParameterIds& PhasorFilter::Ids()
{
    static const ParameterIds ids = RegisterPhasorParameters();
    return ids;
}

bool PhasorFilter::FreqTextToValue(const Element*, const String& typed, float& value)
{
    String text = typed.Trimmed();
    if (text.EndsWith(")"))
        if (const auto open = text.LastIndexOf('('))
            text = text.Left(*open).Trimmed();
    std::optional<float> result;
    if (const auto k = text.IndexOf("kHz"))
    {
        if (const auto number = ParseNumber(text.Left(*k)))
            result = *number * 1000.0f;
    }
    else if (const auto h = text.IndexOf("Hz"))
        result = ParseNumber(text.Left(*h));
    else
        result = ParseNumber(text);
    if (! result)
        if (int note = 0; MidiNoteFromName(text, note, 3))
            result = static_cast<float>(440.0 * std::exp2(note / 12.0 - 5.75));
    if (! result)
        return false;
    value = *result;
    return true;
}

PhasorFilter::PhasorFilter(const String& instanceName)
    : FilterEffect("PhasorFilter", instanceName, KeyTracking::followsNote, LegacyFreq::asRead)
{
    SetStates(std::make_unique<PhasorFilterState>(*this), std::make_unique<PhasorFilterState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.freq), *this, &PhasorFilter::SetPhasorFreq,
                                       &PhasorFilter::GetPhasorFreq));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.feedback), *this, &PhasorFilter::SetFeedback,
                                       &PhasorFilter::GetFeedback));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.depth), *this, &PhasorFilter::SetDepth, &PhasorFilter::GetDepth));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.spread), *this, &PhasorFilter::SetSpread,
                                       &PhasorFilter::GetSpread));
    floats.push_back(MakeKeyTrackingInfo());
    ParameterInfoList<int> ints;
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.order), *this, &PhasorFilter::SetOrder, &PhasorFilter::GetOrder));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.cutoffMode), *this, &PhasorFilter::SetCutoffMode,
                                     &PhasorFilter::GetCutoffMode));
    AddParameters("PhasorFilter", std::move(floats), {}, std::move(ints));
    SetGenericIds({ ids.freq, ids.depth, ids.feedback, ids.spread, ids.order, RegisterFilterParameters().keyTracking,
                    ids.cutoffMode });
}

void PhasorFilter::SetPhasorFreq(PhasorFilterState& state, float value) noexcept
{
    state.freq.Store(value);
    ResetTail();
}

void PhasorFilter::SetFeedback(PhasorFilterState& state, float value) noexcept
{
    state.feedback.Store(value);
    ResetTail();
}

void PhasorFilter::SetDepth(PhasorFilterState& state, float value) noexcept
{
    state.depth.Store(value);
}

void PhasorFilter::SetSpread(PhasorFilterState& state, float value) noexcept
{
    state.spread.Store(value);
    ResetTail();
}

void PhasorFilter::SetOrder(PhasorFilterState& state, int value) noexcept
{
    state.order.Store(value);
    ResetTail();
}

void PhasorFilter::SetCutoffMode(PhasorFilterState& state, int value) noexcept
{
    state.cutoffMode.Store(value);
    ResetTail();
}

float PhasorFilter::ChannelFrequency(const PhasorFilterState& state, std::uint32_t j, std::uint32_t n) const noexcept
{
    const float tracked =
        state.freq.Load() * 0.0022727272f * std::exp2(state.keyTracking.Load() * 0.083333336f * (state.note.Load() - 60.0f));
    const float o = std::log2(tracked);
    const float offset = n > 0 ? state.spread.Load() * static_cast<float>(j) / static_cast<float>(n) : 0.0f;
    const float t = 440.0f * std::exp2((12.0f * o + offset + 69.0f) * 0.083333336f - 5.75f);
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return t;
    // Above half the rate a stage's delay falls below one sample a pass and its pole nears z = -1.
    return static_cast<float>(ClampDesignFrequency(static_cast<double>(t) / rate) * rate);
}

float PhasorFilter::StageDelay(const PhasorFilterState& state, float tuning) const noexcept
{
    const float rate = GetSampleRate();
    if (state.cutoffMode.Load() == 1)
        return static_cast<float>(static_cast<double>(rate / tuning) * 0.3183098861837907);
    return rate / (tuning * static_cast<float>(std::clamp(state.order.Load(), 1, 12)));
}

std::uint32_t PhasorFilter::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const PhasorFilterState*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return 0;
    const int stages = 2 * std::clamp(state->order.Load(), 1, 12);
    const double feedback = std::fabs(ClampForUse(state->feedback.Load(), -0.99f, 0.99f));
    const double roundTrips = feedback > 0.0 ? std::log(kTailFloor) / std::log(feedback) : 0.0;
    const std::uint32_t n = std::max(GetChannelCount(), 1u);
    double frames = 0.0;
    for (std::uint32_t j = 0; j < n; ++j)
    {
        const double v = StageDelay(*state, ChannelFrequency(*state, j, n));
        const double c = AllpassCoefficient(static_cast<float>(v));
        // The chain delays most at DC (v above 1) or at half the rate (v below 1).
        const double longest = stages * std::max(v, 1.0 / v);
        frames = std::max(frames, DecayTailSamples(c, stages, rate, phasorMaxTailSeconds) + longest * roundTrips);
    }
    return static_cast<std::uint32_t>(std::min(std::ceil(frames), std::floor(phasorMaxTailSeconds * rate)));
}

void PhasorFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<PhasorFilterState&>(base);
    state.dirty.Take();
    const float depth = state.depth.Load();
    const float norm = std::sqrt(1.0f + depth * depth);
    const float g = 1.0f / norm;
    const float a = depth / norm;
    const float feedback = ClampForUse(state.feedback.Load(), -0.99f, 0.99f);
    const int stages = 2 * std::clamp(state.order.Load(), 1, 12);
    const std::uint32_t n = GetChannelCount();
    const std::uint32_t count = std::min(n, FilterEffectState::maxChannels);
    for (std::uint32_t j = 0; j < count; ++j)
    {
        auto& channel = state.channels[j];
        const float c = AllpassCoefficient(StageDelay(state, ChannelFrequency(state, j, n)));
        // The memories carry into a new coefficient at the energy they had: two close settings
        // alternated every frame otherwise pumped the loop up without end (1e14 times).
        for (int s = 0; s < stages; ++s)
            channel.stages[std::size_t(s)].Retune(c);
        float h = channel.held;
        float* const buffer = channels[j];
        for (std::uint32_t i = 0; i < numFrames; ++i)
        {
            const float x = buffer[i];
            float w = x + h * feedback;
            for (int s = 0; s < stages; ++s)
                w = channel.stages[std::size_t(s)].Tick(w);
            h = w;
            buffer[i] = x * g + h * a;
        }
        channel.held = h;
        // A NaN must not circle in the loop: the channel starts afresh.
        if (! std::isfinite(h))
            channel.ClearState();
    }
}

void PhasorFilter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    for (auto& channel : static_cast<PhasorFilterState&>(base).channels)
        channel.ClearState();
}

} // namespace qel
