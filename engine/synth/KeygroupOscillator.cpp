/*
 * Renders an oscillator for a keygroup voice and lets it hand a constant gain back instead of
 * applying it. Both deferring calls empty the caller's record, expose it through gainDeferral
 * while the render runs, then withdraw it. By default both end in Render, since RenderVoiceState
 * falls back to RenderKeygroupVoice.
 */
#include "engine/synth/KeygroupOscillator.h"

#include "engine/element/ProcessingElementState.h"
#include "engine/synth/Keygroup.h"
#include "foundation/VectorOps.h"

namespace qel
{

KeygroupOscillator::KeygroupOscillator(const String& typeName, const String& instanceName)
    : ProcessingElement(typeName, instanceName)
{
}

KeygroupOscillator::~KeygroupOscillator()
{
    // Voices of the keygroup may still hold this oscillator's states.
    if (keygroup != nullptr)
        keygroup->ReleaseVoices();
}

std::uint32_t KeygroupOscillator::GetChannelCount() const noexcept
{
    return qel::GetChannelCount(GetOutputLayout());
}

void KeygroupOscillator::RenderKeygroupVoice(RenderContext& context, std::uint32_t numFrames) noexcept
{
    Render(context, numFrames);
}

void DeferredVoiceGain::Apply() noexcept
{
    if (! held)
        return;
    // Emptied before scaling, so a second Apply leaves the frames alone.
    held = false;
    for (std::uint32_t c = 0; c < numChannels; ++c)
        VecScale(numFrames, buffers[c] + offset, gain);
}

void KeygroupOscillator::RenderKeygroupVoiceDeferringGain(RenderContext& context, std::uint32_t numFrames,
                                                          DeferredVoiceGain& deferred) noexcept
{
    // An oscillator that defers nothing leaves the record untouched, so a gain held from an
    // earlier call would scale these frames too.
    deferred.held = false;
    gainDeferral = &deferred;
    RenderKeygroupVoice(context, numFrames);
    // Outside a deferring call the oscillator must find nullptr and apply its gain itself; the
    // record belongs to the caller and may not outlive its call.
    gainDeferral = nullptr;
}

void KeygroupOscillator::RenderKeygroupVoiceState(RenderContext& context, std::uint32_t numFrames,
                                                  ElementState& state, DeferredVoiceGain& deferred) noexcept
{
    deferred.held = false;
    gainDeferral = &deferred;
    RenderVoiceState(context, numFrames, state);
    gainDeferral = nullptr;
}

void KeygroupOscillator::RenderVoiceState(RenderContext& context, std::uint32_t numFrames, ElementState&) noexcept
{
    RenderKeygroupVoice(context, numFrames);
}

bool KeygroupOscillator::IsVoiceFinished(const ElementState&) const noexcept
{
    return false;
}

bool KeygroupOscillator::IsVoiceActive(const ElementState& voiceState) const noexcept
{
    // A bypassed state counts as ended in the keygroup's voice-end test, so it cannot keep the
    // voice alive.
    return ! static_cast<const ProcessingElementState&>(voiceState).IsBypassed();
}

void KeygroupOscillator::SetOutputBus(std::uint32_t index, Bus* bus)
{
    InitOutputBus(index, bus);
}

void KeygroupOscillator::ApplyStreamingMode()
{
    ReloadSample();
}

} // namespace qel
