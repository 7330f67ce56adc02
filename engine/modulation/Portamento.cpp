#include "engine/modulation/Portamento.h"

#include <algorithm>
#include <cmath>

#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"

namespace qel
{

namespace
{
bool GlideIsLastOfUnison(const VoiceContext& voice) noexcept
{
    return voice.GetUnisonIndex() + 1 == voice.GetUnisonCount();
}
} // namespace

PortamentoState::PortamentoState(Portamento& owner, float time, float curve) noexcept
    : ControlSignalSourceState(owner), glideTime(time), glideCurve(curve)
{
    ramp.done = true;
}

Portamento::Portamento(const String& instanceName, float time, float curve)
    : ControlSignalSource("Portamento", instanceName, Polarity::Bipolar)
{
    SetStates(std::make_unique<PortamentoState>(*this, time, curve), std::make_unique<PortamentoState>(*this, time, curve));
    ClearModifiedFlag();
}

void Portamento::SetTime(ElementState& state, float seconds) noexcept
{
    static_cast<PortamentoState&>(state).glideTime = seconds;
}

float Portamento::GetTime(const ElementState& state) const noexcept
{
    return static_cast<const PortamentoState&>(state).glideTime;
}

void Portamento::SetCurve(ElementState& state, float curve) noexcept
{
    static_cast<PortamentoState&>(state).glideCurve = curve;
}

float Portamento::GetCurve(const ElementState& state) const noexcept
{
    return static_cast<const PortamentoState&>(state).glideCurve;
}

void Portamento::SetGlideTime(float seconds) noexcept
{
    SetTime(*GetTemplateState(), seconds);
    SetTime(*GetSharedState(), seconds);
}

void Portamento::SetGlideCurve(float curve) noexcept
{
    SetCurve(*GetTemplateState(), curve);
    SetCurve(*GetSharedState(), curve);
}

std::uint32_t Portamento::GlideLength(float distance) const noexcept
{
    const float time = SharedGlide().glideTime;
    const float frames = GetSampleRate() * (mode == 1 ? std::fabs(distance) * time : time);
    // Not finite or not positive: no glide. Beyond an hour's frames the count is held there.
    if (! (frames >= 1.0f))
        return 0;
    return static_cast<std::uint32_t>(std::min(frames, 2.0e9f));
}

void Portamento::Begin(PortamentoState& state, float from, float to, std::uint32_t length, bool straight) const noexcept
{
    ValueRamp& ramp = state.ramp;
    ramp.startValue = from;
    ramp.currentValue = from;
    ramp.endValue = to;
    ramp.length = length;
    ramp.remaining = static_cast<std::int32_t>(length);
    ramp.step = 32;
    ramp.done = false;
    const PortamentoState& shared = SharedGlide();
    state.glideTime = shared.glideTime;
    state.glideCurve = shared.glideCurve;
    ramp.curve = straight ? 0.5 : 0.5 - 0.5 * static_cast<double>(state.glideCurve);
    if (length == 0 || from == to)
    {
        // No glide: the offset stands at its end at once.
        ramp.currentValue = to;
        ramp.remaining = 0;
        ramp.done = true;
        return;
    }
    ramp.Start();
}

PortamentoState* Portamento::VoiceState(RenderContext& context) noexcept
{
    if (context.GetVoiceContext() == nullptr)
        return nullptr;
    ElementState* state = GetStateFor(context);
    return state != nullptr && state != GetSharedState() ? static_cast<PortamentoState*>(state) : nullptr;
}

void Portamento::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    ControlSignalSource::TriggerVoice(context, noteEvent, startOffset);
    PortamentoState* state = VoiceState(context);
    if (state == nullptr)
        return;
    RenderEvent& trigger = context.GetVoiceContext()->GetTriggerEvent();
    const auto distance = static_cast<float>(noteEvent.data1 - trigger.data1);
    const std::uint32_t length = GlideLength(distance);
    const float from = length == 0 ? distance : 0.0f;
    Begin(*state, from, distance, length, from == distance);
    state->savedTune = trigger.tune;
}

void Portamento::StartGlide(RenderContext& context, const RenderEvent& from) noexcept
{
    PortamentoState* state = VoiceState(context);
    if (state == nullptr)
        return;
    RenderEvent& trigger = context.GetVoiceContext()->GetTriggerEvent();
    const auto distance = static_cast<float>(trigger.data1 - from.data1);
    const std::uint32_t length = GlideLength(distance);
    const float start = length == 0 ? 0.0f : static_cast<float>(from.data1 - trigger.data1);
    Begin(*state, start, 0.0f, length, start == 0.0f);
    state->savedTune = trigger.tune;
    context.GetVoiceContext()->NoteInputChange();
}

void Portamento::StartSlide(RenderContext& context, const RenderEvent& from) noexcept
{
    PortamentoState* state = VoiceState(context);
    if (state == nullptr)
        return;
    VoiceContext& voice = *context.GetVoiceContext();
    RenderEvent& trigger = voice.GetTriggerEvent();
    const float pitch = lastKey == -1 ? static_cast<float>(from.data1) : static_cast<float>(lastKey) + lastOffset;
    const float distance = static_cast<float>(trigger.data1) - pitch;
    const std::uint32_t length = GlideLength(distance);
    const float start = length == 0 ? 0.0f : pitch - static_cast<float>(trigger.data1);
    Begin(*state, start, 0.0f, length, start == 0.0f);
    state->savedTune = trigger.tune;
    voice.NoteInputChange();
    if (GlideIsLastOfUnison(voice))
        lastKey = trigger.data1;
}

void Portamento::RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    ControlSignalSource::RetriggerVoice(context, noteEvent);
    PortamentoState* state = VoiceState(context);
    if (state == nullptr)
        return;
    VoiceContext& voice = *context.GetVoiceContext();
    const std::int32_t key = voice.GetTriggerEvent().data1;
    const auto distance = static_cast<float>(noteEvent.data1 - key);
    const std::uint32_t length = GlideLength(distance);
    const float from = length == 0 ? distance : static_cast<float>(state->ramp.currentValue);
    Begin(*state, from, distance, length, from == distance);
    if (GlideIsLastOfUnison(voice))
        lastKey = key;
}

std::uint32_t Portamento::GetExactSignalFrames(const ControlSignalSourceState& base) const noexcept
{
    const ValueRamp& ramp = static_cast<const PortamentoState&>(base).ramp;
    return ramp.done || ramp.remaining <= 0 ? anyCallFrames : subBlockFrames;
}

void Portamento::ComputeSignal(RenderContext& context, ControlSignalSourceState& base, std::uint32_t numFrames,
                               bool wholeBlock) noexcept
{
    base.previousConstant = base.constant;
    VoiceContext* voice = context.GetVoiceContext();
    // The shared state has no voice and no glide: no offset.
    if (voice == nullptr || &base == GetSharedState())
    {
        base.constant = true;
        base.SetSingleValue(0.0f);
        return;
    }

    auto& state = static_cast<PortamentoState&>(base);
    ValueRamp& ramp = state.ramp;
    const bool finished = ramp.done || ramp.remaining <= 0;
    if (finished && wholeBlock)
    {
        state.constant = true;
        state.SetSingleValue(static_cast<float>(ramp.currentValue));
    }
    else
    {
        state.constant = false;
        float* const out = state.GetValuePointer(context);
        const std::uint32_t numValues = (numFrames + 31) / 32;
        std::uint32_t written = 0;
        if (! finished)
        {
            const std::uint32_t m = std::min(static_cast<std::uint32_t>(ramp.remaining), numFrames);
            ramp.Render(out, m);
            written = (m + 31) / 32;
        }
        // After the end the offset holds; the end slot holds the value where the call stops.
        std::fill(out + written, out + numValues + 1, static_cast<float>(ramp.currentValue));
    }

    const auto offset = static_cast<float>(ramp.currentValue);
    if (GlideIsLastOfUnison(*voice))
        lastOffset = offset;
    voice->SetTriggerTune(offset + state.savedTune);
}

bool Portamento::ComputeSteadySignal(RenderContext& context, ControlSignalSourceState& base, std::uint32_t,
                                     float& value) noexcept
{
    VoiceContext* voice = context.GetVoiceContext();
    if (voice == nullptr || &base == GetSharedState())
        return false;

    auto& state = static_cast<PortamentoState&>(base);
    const ValueRamp& ramp = state.ramp;
    if (! ramp.done && ramp.remaining > 0)
        return false;

    // ComputeSignal of a whole call after the end.
    value = static_cast<float>(ramp.currentValue);
    if (GlideIsLastOfUnison(*voice))
        lastOffset = value;
    voice->SetTriggerTune(value + state.savedTune);
    return true;
}

float* Portamento::GetSteadyValueEcho(RenderContext& context, ControlSignalSourceState& base) noexcept
{
    const VoiceContext* voice = context.GetVoiceContext();
    return voice != nullptr && &base != GetSharedState() && GlideIsLastOfUnison(*voice) ? &lastOffset : nullptr;
}

std::shared_ptr<ControlSignalSource> CreateGlideSource(const String& name)
{
    return std::make_shared<Portamento>(name, 0.03f, 0.0f);
}

} // namespace qel
