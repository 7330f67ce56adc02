#include "engine/modulation/VoiceParameterEnvelope.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"

namespace qel
{

namespace
{
struct KindNames
{
    const char* instanceName;
    const char* displayName;
};

// In the order of the kinds; names are looked up in this order.
constexpr std::array<KindNames, 6> kindNames{{
    {"@VoiceParam Velocity", "Velocity"},
    {"@VoiceParam MonoVelocity", "Mono Velocity"},
    {"@VoiceParam ReleaseVelocity", "Release Velocity"},
    {"@VoiceParam Key", "Key"},
    {"@VoiceParam KeyFollow", "Key Follow"},
    {"@VoiceParam LinearKeyFollow", "Linear Key Follow"},
}};

// The floats nearest 1/126, 1/127 and 1/60.
constexpr float velocityScale = 0.007936508f;
constexpr float sevenBitScale = 0.007874016f;
constexpr float keyFollowScale = 0.016666668f;

constexpr float centreKey = 60.0f;
constexpr float topKeyFollowKey = 120.0f;

const KindNames& NamesOf(VoiceParameterEnvelope::Kind kind) noexcept
{
    return kindNames[static_cast<std::size_t>(kind)];
}

ControlSignalSource::Polarity PolarityOf(VoiceParameterEnvelope::Kind kind) noexcept
{
    const bool bipolar =
        kind == VoiceParameterEnvelope::Kind::KeyFollow || kind == VoiceParameterEnvelope::Kind::LinearKeyFollow;
    return bipolar ? ControlSignalSource::Polarity::Bipolar : ControlSignalSource::Polarity::Unipolar;
}

// note + tune, with a glide included, limited to the MIDI key range (not-a-number gives 0).
float KeyOf(const RenderEvent& event) noexcept
{
    const float key = static_cast<float>(event.data1) + event.tune;
    if (! (key >= 0.0f))
        return 0.0f;
    return std::min(key, 127.0f);
}

// The key-follow curves are worked in double, so that key 60 lands just above the centre (the
// float 1/60 is slightly above 1/60).
double KeyFollowPosition(float key) noexcept
{
    return static_cast<double>(key) * static_cast<double>(keyFollowScale);
}
} // namespace

//==================================================================================================
// VoiceParameterEnvelopeState

VoiceParameterEnvelopeState::VoiceParameterEnvelopeState(VoiceParameterEnvelope& owner) noexcept
    : ControlSignalSourceState(owner)
{
}

void VoiceParameterEnvelopeState::Start(const RenderEvent& noteEvent, std::uint32_t startOffset) noexcept
{
    ControlSignalSourceState::Start(noteEvent, startOffset);
    releaseVelocity = 0;
}

void VoiceParameterEnvelopeState::Release(const RenderEvent& noteEvent) noexcept
{
    ControlSignalSourceState::Release(noteEvent);
    releaseVelocity = noteEvent.type == EventType::NoteOff ? noteEvent.data2 : 0;
}

//==================================================================================================
// VoiceParameterEnvelope

std::shared_ptr<VoiceParameterEnvelope> VoiceParameterEnvelope::CreateFromName(const String& name)
{
    for (std::size_t i = 0; i < kindNames.size(); ++i)
        if (name == kindNames[i].instanceName)
            return std::make_shared<VoiceParameterEnvelope>(static_cast<Kind>(i));
    return nullptr;
}

VoiceParameterEnvelope::VoiceParameterEnvelope(Kind sourceKind)
    : ControlSignalSource("VoiceParameterEnvelope", String(NamesOf(sourceKind).instanceName), PolarityOf(sourceKind)),
      kind(sourceKind)
{
    SetDisplayName(String(NamesOf(kind).displayName));
    SetStates(std::make_unique<VoiceParameterEnvelopeState>(*this),
              std::make_unique<VoiceParameterEnvelopeState>(*this));
    ClearModifiedFlag();
}

const char* VoiceParameterEnvelope::GetInstanceName(Kind kind) noexcept
{
    return NamesOf(kind).instanceName;
}

float VoiceParameterEnvelope::ComputeValue(const RenderEvent& triggerEvent, const RenderEvent& currentNoteEvent,
                                           std::int32_t releaseVelocity) const noexcept
{
    switch (kind)
    {
        case Kind::Velocity:
            return static_cast<float>(triggerEvent.data2 - 1) * velocityScale;
        case Kind::MonoVelocity:
            return static_cast<float>(currentNoteEvent.data2 - 1) * velocityScale;
        case Kind::ReleaseVelocity:
            return static_cast<float>(releaseVelocity) * sevenBitScale;
        case Kind::Key:
            return KeyOf(triggerEvent) * sevenBitScale;
        case Kind::KeyFollow:
        {
            const float key = KeyOf(triggerEvent);
            if (key < centreKey)
            {
                const double position = KeyFollowPosition(key);
                return static_cast<float>(position * position - 1.0);
            }
            return static_cast<float>(std::sqrt(KeyFollowPosition(std::min(key, topKeyFollowKey)) - 1.0));
        }
        case Kind::LinearKeyFollow:
            return static_cast<float>(std::clamp(KeyFollowPosition(KeyOf(triggerEvent)) - 1.0, -1.0, 1.0));
    }
    return 0.0f;
}

void VoiceParameterEnvelope::ComputeSignal(RenderContext& context, ControlSignalSourceState& base, std::uint32_t,
                                           bool) noexcept
{
    auto& state = static_cast<VoiceParameterEnvelopeState&>(base);
    state.previousConstant = state.constant;
    state.constant = true;

    // The shared state, rendered with no voice current, has no note to describe.
    const VoiceContext* voice = context.GetVoiceContext();
    if (voice == nullptr)
    {
        state.SetSingleValue(0.0f);
        return;
    }

    state.SetSingleValue(ComputeValue(voice->GetTriggerEvent(), voice->GetCurrentNoteEvent(), state.releaseVelocity));
}

bool VoiceParameterEnvelope::ComputeSteadySignal(RenderContext& context, ControlSignalSourceState& base,
                                                 std::uint32_t, float& value) noexcept
{
    const VoiceContext* voice = context.GetVoiceContext();
    if (voice == nullptr)
        return false;

    const auto& state = static_cast<const VoiceParameterEnvelopeState&>(base);
    value = ComputeValue(voice->GetTriggerEvent(), voice->GetCurrentNoteEvent(), state.releaseVelocity);
    return true;
}

} // namespace qel
