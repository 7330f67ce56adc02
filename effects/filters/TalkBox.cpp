#include "effects/filters/TalkBox.h"

#include "effects/filters/FilterParameters.h"
#include "effects/support/EffectTail.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(TalkBox, &qel::ElementTypeRegistration::CreateNamed<qel::TalkBox>)

namespace qel
{

namespace
{
[[maybe_unused]] const std::uint32_t talkBoxFilterModeRegisteredAtStart = TalkBox::FilterModeId();
[[maybe_unused]] const std::uint32_t talkBoxVowelModeRegisteredAtStart = TalkBox::VowelModeId();

constexpr double talkBoxMaxTailSeconds = 3.0;
constexpr double vowelFadeSeconds = 0.01;

[[nodiscard]] bool IsLadderMode(int mode) noexcept
{
    return mode >= AnalogLadder::lowPass && mode <= AnalogLadder::bandPass;
}

/** One sample through the ladder, rounded to float as the channel buffer holds it before the
    formant filter. */
[[nodiscard]] float LadderSample(float x, int mode, const AnalogLadder::Coefficients& ladder,
                                 AnalogLadder::Stages& stages) noexcept
{
    const auto step = AnalogLadder::Run<true>(stages, AnalogLadder::LimitInput(x), ladder);
    return IsLadderMode(mode) ? static_cast<float>(AnalogLadder::Output(mode, step)) : x;
}

[[nodiscard]] bool IsFinite(const TalkBoxFormants::Memory& memory) noexcept
{
    double sum = 0.0;
    for (const double m : memory)
        sum += m;
    return std::isfinite(sum);
}
} // namespace

void TalkBoxState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Reset();
    static_cast<TalkBox&>(GetProcessingElement()).UpdateCoefficients(*this);
}

void TalkBoxState::Reset() noexcept
{
    stages.fill({});
    formantMemories.fill({});
    // From rest the vowel asked for sounds at once.
    fade = {};
    fade.target = fade.from = TalkBoxFormants::RowFor(vowel.Load());
}

std::uint32_t TalkBox::FilterModeId()
{
    static const std::uint32_t id = RegisterNamedIntParameter("FilterMode", 0, { "LP", "HP", "BP" }, "Filter Mode");
    return id;
}

std::uint32_t TalkBox::VowelModeId()
{
    static const std::uint32_t id =
        RegisterNamedIntParameter("VowelMode", 0, { "A", "E", "I", "O", "U" }, "Vowel Mode");
    return id;
}

TalkBox::TalkBox(const String& instanceName)
    : FilterEffect("TalkBox", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<TalkBoxState>(*this), std::make_unique<TalkBoxState>(*this));
    const auto& ids = RegisterFilterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeFreqInfo());
    floats.push_back(MakeQInfo());
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(FilterModeId()), *this, &TalkBox::SetFilterMode,
                                     &TalkBox::GetFilterMode));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(VowelModeId()), *this, &TalkBox::SetVowelMode, &TalkBox::GetVowelMode));
    AddParameters("TalkBox", std::move(floats), {}, std::move(ints));
    SetGenericIds({ FilterModeId(), VowelModeId(), ids.freq, ids.q });
}

void TalkBox::SetFilterMode(TalkBoxState& state, int value) noexcept
{
    state.filterMode.Store(value);
    state.dirty.Raise();
    ResetTail();
}

void TalkBox::SetVowelMode(TalkBoxState& state, int value) noexcept
{
    state.vowel.Store(value);
    state.dirty.Raise();
    ResetTail();
}

std::uint32_t TalkBox::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const TalkBoxState*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return 0;
    // From the poles, not by running the filters (seconds of them at a high rate): the ladder's
    // slowest poles, then the vowel's slowest pair after them.
    const auto ladder = AnalogLadder::FindSlowestPoles(AnalogLadder::Design(state->freq.Load(), state->q.Load(), rate));
    const double formantRadius = std::exp(-TalkBoxFormants::SlowestDecay(state->vowel.Load()) / rate);
    const std::uint64_t tail = std::uint64_t { DecayTailSamples(ladder.radius, ladder.count, rate, talkBoxMaxTailSeconds) }
                               + DecayTailSamples(formantRadius, 2, rate, talkBoxMaxTailSeconds);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(tail, DecayTailSamples(1.0, 1, rate, talkBoxMaxTailSeconds)));
}

bool TalkBox::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    FilterEffect::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = RegisterFilterParameters();
    if (const auto freq = XmlGetOptionalFloat(&xml, "TalkBoxFreq"))
        SetFloatParameter(ids.freq, *freq);
    if (const auto resonance = XmlGetOptionalFloat(&xml, "TalkBoxResonance"))
        SetFloatParameter(ids.q, *resonance);
    if (const auto mode = XmlGetOptionalInt(&xml, "TalkBoxFilterMode"))
        SetIntParameter(FilterModeId(), *mode);
    if (const auto vowel = XmlGetOptionalInt(&xml, "TalkBoxVowelMode"))
        SetIntParameter(VowelModeId(), *vowel);
    return true;
}

void TalkBox::UpdateCoefficients(TalkBoxState& state) const noexcept
{
    state.dirty.Take();
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return;
    // A ladder moved far (its stage coefficient or resonance doubled or halved) meets memories
    // another design shaped; their transient, through the vowel's formants, rang many times the
    // level the vowel gives held: it starts at rest.
    const auto ladder = AnalogLadder::Design(state.freq.Load(), state.q.Load(), rate);
    if (AnalogLadder::IsFarFrom(state.ladder, ladder))
        state.stages.fill({});
    state.ladder = ladder;
    if (state.formantRate != rate)
    {
        for (int v = 0; v < TalkBoxState::vowelCount; ++v)
            state.formants[static_cast<std::size_t>(v)] = TalkBoxFormants::Design(v, rate);
        state.formantRate = rate;
    }
    const int target = TalkBoxFormants::RowFor(state.vowel.Load());
    auto& fade = state.fade;
    if (target == fade.target)
        return;
    // The vowel that had the input rings out over the fade, fed silence, while the new one fades
    // in with the input; a vowel still ringing out from the change before (unless it is the new
    // one) stops there, at rest. Fed the new ladder's signal instead, the vowel fading out sounded
    // that with its own formants, a setting neither held gives: 75 times the louder held with
    // every parameter swapped between its ends every 16 frames at 8 kHz. And with every vowel of
    // a fade running, a new vowel every 16 frames never ended its fade and ran all five.
    if (fade.progress < 1.0 && fade.from != target)
        for (auto& memories : state.formantMemories)
            memories[static_cast<std::size_t>(fade.from)] = {};
    fade.from = fade.target;
    fade.target = target;
    fade.progress = 0.0;
}

void TalkBox::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<TalkBoxState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    const int mode = state.filterMode.Load();
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    auto& fade = state.fade;
    const auto target = static_cast<std::size_t>(fade.target);
    if (fade.progress >= 1.0)
    {
        // One vowel sounds.
        const auto& formant = state.formants[target];
        for (std::uint32_t c = 0; c < count; ++c)
        {
            auto stages = state.stages[c];
            auto memory = state.formantMemories[c][target];
            float* const buffer = channels[c];
            for (std::uint32_t i = 0; i < numFrames; ++i)
                buffer[i] = static_cast<float>(
                    TalkBoxFormants::Run(formant, memory, double(LadderSample(buffer[i], mode, state.ladder, stages))));
            // A non-finite sample (a mode outside the ladder's passes the input on) must not stay.
            if (! AnalogLadder::IsFinite(stages) || ! IsFinite(memory))
            {
                stages = {};
                memory = {};
            }
            state.stages[c] = stages;
            state.formantMemories[c][target] = memory;
        }
        return;
    }
    const double step = 1.0 / std::max(1.0, vowelFadeSeconds * double(GetSampleRate()));
    const auto from = static_cast<std::size_t>(fade.from);
    const auto& fromFormant = state.formants[from];
    const auto& targetFormant = state.formants[target];
    for (std::uint32_t c = 0; c < count; ++c)
    {
        auto stages = state.stages[c];
        auto& memories = state.formantMemories[c];
        float* const buffer = channels[c];
        for (std::uint32_t i = 0; i < numFrames; ++i)
        {
            const double x = LadderSample(buffer[i], mode, state.ladder, stages);
            const double t = std::min(1.0, fade.progress + step * double(i + 1));
            buffer[i] = static_cast<float>((1.0 - t) * TalkBoxFormants::Run(fromFormant, memories[from], 0.0)
                                           + t * TalkBoxFormants::Run(targetFormant, memories[target], x));
        }
        if (! AnalogLadder::IsFinite(stages) || ! IsFinite(memories[from]) || ! IsFinite(memories[target]))
        {
            stages = {};
            memories = {};
        }
        state.stages[c] = stages;
    }
    fade.progress = std::min(1.0, fade.progress + step * double(numFrames));
    if (fade.progress >= 1.0)
    {
        // The vowel faded out waits at rest for its next turn.
        for (auto& memories : state.formantMemories)
            memories[from] = {};
        fade.from = fade.target;
    }
}

void TalkBox::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    static_cast<TalkBoxState&>(base).Reset();
}

} // namespace qel
