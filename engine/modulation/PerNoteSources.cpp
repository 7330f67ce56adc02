#include "engine/modulation/PerNoteSources.h"

#include <cmath>

#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/modulation/SourceSupport.h"

namespace qel
{

namespace
{
// The float nearest 1/254.
constexpr float organPanScale = 0.003937008f;

/** Every render of these sources is one value; outside a voice it is 0. */
void WritePerNoteValue(ControlSignalSourceState& state, float value) noexcept
{
    state.previousConstant = state.constant;
    state.constant = true;
    state.SetSingleValue(value);
}

ControlSignalSource::Polarity PerNotePolarity(bool bipolar) noexcept
{
    return bipolar ? ControlSignalSource::Polarity::Bipolar : ControlSignalSource::Polarity::Unipolar;
}

void PerNoteInstallStates(ControlSignalSource& source)
{
    source.SetStates(std::make_unique<PerNoteValueState>(source), std::make_unique<PerNoteValueState>(source));
    source.ClearModifiedFlag();
}
} // namespace

//==================================================================================================

AlternateModulation::AlternateModulation()
    : ControlSignalSource("AlternateModulation", "@Alternate", Polarity::Bipolar)
{
    PerNoteInstallStates(*this);
}

void AlternateModulation::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    ControlSignalSource::TriggerVoice(context, noteEvent, startOffset);
    alternating = -alternating;
    if (ElementState* state = GetStateFor(context))
        static_cast<PerNoteValueState&>(*state).value = alternating;
}

void AlternateModulation::ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t,
                                        bool) noexcept
{
    WritePerNoteValue(state, context.GetVoiceContext() != nullptr ? static_cast<PerNoteValueState&>(state).value : 0.0f);
}

//==================================================================================================

RandomModulation::RandomModulation(bool bipolar)
    : ControlSignalSource("RandomModulation", bipolar ? "@Random" : "@UnipolarRandom", PerNotePolarity(bipolar)),
      generator(source_support::FreshSeed())
{
    PerNoteInstallStates(*this);
}

void RandomModulation::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    ControlSignalSource::TriggerVoice(context, noteEvent, startOffset);
    const std::uint64_t x = source_support::NextLcg(generator);
    if (ElementState* state = GetStateFor(context))
        static_cast<PerNoteValueState&>(*state).value =
            IsBipolar() ? source_support::LcgToBipolar(x) : source_support::LcgToUnipolar(x);
}

void RandomModulation::ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t,
                                     bool) noexcept
{
    WritePerNoteValue(state, context.GetVoiceContext() != nullptr ? static_cast<PerNoteValueState&>(state).value : 0.0f);
}

//==================================================================================================

UnisonModulation::UnisonModulation(bool bipolar)
    : ControlSignalSource("UnisonModulation", bipolar ? "@Unison" : "@UnipolarUnison", PerNotePolarity(bipolar)),
      bipolarChoice(bipolar)
{
    PerNoteInstallStates(*this);
}

float UnisonModulation::ValueFor(std::int32_t i, std::int32_t count, bool bipolar) noexcept
{
    if (count < 2 || i < 0 || i >= count)
        return 0.0f;
    if (! bipolar)
        return static_cast<float>(i) / static_cast<float>(count - 1);
    if (count % 2 == 0)
    {
        const float v = static_cast<float>(i / 2 + 1) / static_cast<float>(count / 2);
        return i % 2 == 0 ? v : -v;
    }
    if (i == 0)
        return 0.0f;
    const float v = static_cast<float>((i - 1) / 2 + 1) / static_cast<float>((count - 1) / 2);
    return i % 2 == 1 ? v : -v;
}

void UnisonModulation::ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t,
                                     bool) noexcept
{
    const VoiceContext* voice = context.GetVoiceContext();
    WritePerNoteValue(state,
                      voice != nullptr ? ValueFor(voice->GetUnisonIndex(), voice->GetUnisonCount(), bipolarChoice) : 0.0f);
}

//==================================================================================================

OrganPan::OrganPan() : ControlSignalSource("OrganPan", "@OrganPan", Polarity::Bipolar)
{
    PerNoteInstallStates(*this);
}

float OrganPan::ValueFor(std::int32_t key) noexcept
{
    const float k = static_cast<float>(key);
    return key % 2 == 0 ? 0.5f - k * organPanScale : k * organPanScale - 0.5f;
}

void OrganPan::ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t, bool) noexcept
{
    const VoiceContext* voice = context.GetVoiceContext();
    WritePerNoteValue(state, voice != nullptr ? ValueFor(voice->GetTriggerEvent().data1) : 0.0f);
}

//==================================================================================================

std::shared_ptr<ControlSignalSource> CreatePerNoteSource(const String& name)
{
    if (name == "@Alternate")
        return std::make_shared<AlternateModulation>();
    if (name == "@OrganPan")
        return std::make_shared<OrganPan>();
    if (name == "@Unison" || name == "@UnipolarUnison")
        return std::make_shared<UnisonModulation>(name == "@Unison");
    if (name == "@Random" || name == "@UnipolarRandom")
        return std::make_shared<RandomModulation>(name == "@Random");
    return nullptr;
}

} // namespace qel
