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

[[nodiscard]] bool IsLadderMode(int mode) noexcept
{
    return mode >= AnalogLadder::lowPass && mode <= AnalogLadder::bandPass;
}

/** One sample through both stages; the ladder's output reaches the formant filter rounded to
    float, as the channel buffer holds it between them. */
[[nodiscard]] float TalkBoxSample(float x, int mode, const AnalogLadder::Coefficients& ladder,
                                  const TalkBoxFormants::Filter& formant, AnalogLadder::Stages& stages,
                                  TalkBoxFormants::Memory& memory) noexcept
{
    const auto step = AnalogLadder::Run<true>(stages, AnalogLadder::LimitInput(x), ladder);
    const float shaped = IsLadderMode(mode) ? static_cast<float>(AnalogLadder::Output(mode, step)) : x;
    return static_cast<float>(TalkBoxFormants::Run(formant, memory, double(shaped)));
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
    state.ladder = AnalogLadder::Design(state.freq.Load(), state.q.Load(), rate);
    state.formant = TalkBoxFormants::Design(state.vowel.Load(), rate);
}

void TalkBox::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<TalkBoxState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    const int mode = state.filterMode.Load();
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        auto stages = state.stages[c];
        auto memory = state.formantMemories[c];
        float* const buffer = channels[c];
        for (std::uint32_t i = 0; i < numFrames; ++i)
            buffer[i] = TalkBoxSample(buffer[i], mode, state.ladder, state.formant, stages, memory);
        // A non-finite sample (a mode outside the ladder's passes the input on) must not stay.
        double sum = 0.0;
        for (const double m : memory)
            sum += m;
        if (! AnalogLadder::IsFinite(stages) || ! std::isfinite(sum))
        {
            stages = {};
            memory = {};
        }
        state.stages[c] = stages;
        state.formantMemories[c] = memory;
    }
}

void TalkBox::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    static_cast<TalkBoxState&>(base).Reset();
}

} // namespace qel
