/*
 * Keeps a keygroup's per-voice state and applies the scripted gain fade to the voice's audio.
 * Construction, copying and destruction each report to the owning keygroup, which keeps its count
 * of live states right. A fade event sets up the ramp in StartFade, and ApplyFade then scales the
 * bus with it block by block.
 */
#include "engine/synth/KeygroupState.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/element/BlockArena.h"
#include "engine/element/RenderEvent.h"
#include "engine/synth/Keygroup.h"
#include "foundation/VectorOps.h"
#include "plugin/bus/Bus.h"

namespace qel
{

KeygroupState::KeygroupState(Keygroup& owner) noexcept : BasicSynthElementState(owner)
{
    GetKeygroup().OnVoiceStateCreated(false);
}

// The resolved plan and the resting mix are left out of this list, so a copy gets their default
// values. A new field that voices must inherit has to be added here.
KeygroupState::KeygroupState(const KeygroupState& other) noexcept
    : BasicSynthElementState(other), stopAtFadeEnd(other.stopAtFadeEnd), voiceStarted(other.voiceStarted),
      gainFade(other.gainFade), zoneGain(other.zoneGain), oscillatorIndex(other.oscillatorIndex),
      latchReleaseSerial(other.latchReleaseSerial)
{
    GetKeygroup().OnVoiceStateCreated(true);
}

KeygroupState::~KeygroupState()
{
    GetKeygroup().OnVoiceStateDestroyed();
}

Keygroup& KeygroupState::GetKeygroup() const noexcept
{
    // Only a keygroup makes keygroup states.
    return static_cast<Keygroup&>(GetOwner());
}

ElementState* KeygroupState::CloneInto(BlockArena& arena) const
{
    // The copy constructor runs only when there is memory, so a failed clone is never counted by
    // the keygroup.
    void* const memory = arena.AllocateOnCacheLine(sizeof(KeygroupState));
    return memory != nullptr ? new (memory) KeygroupState(*this) : nullptr;
}

void KeygroupState::StartFade(const RenderEvent& fadeEvent) noexcept
{
    const VoiceGainCommand command = VoiceGainCommand::Read(fadeEvent);

    // A target that is not a number (a script's 0/0) would silence the voice with NaN samples and
    // poison everything mixed after it: such an event changes nothing. Infinities clamp below.
    if (std::isnan(command.targetGain))
        return;

    if (command.startGain.has_value() && ! std::isnan(*command.startGain))
        gainFade.Init(std::clamp(*command.startGain, 0.0f, 1.0f));

    // Rounds to the nearest frame: 0.7 ms at 48000 Hz is 33.6, plus 0.5 and floored gives 34.
    const double frames = std::floor(0.001 * command.rampMilliseconds * static_cast<double>(GetSampleRate()) + 0.5);
    // Clamping comes before the cast because converting an out-of-range double to int is
    // undefined. Negative, infinite and NaN lengths become 0, a jump.
    const int length = std::isfinite(frames) ? static_cast<int>(std::clamp(frames, 0.0, 2147483647.0)) : 0;
    const float target = std::clamp(command.targetGain, 0.0f, 1.0f);
    if (length == 0)
        gainFade.Init(target);
    else
        gainFade.SetTarget(length, target);

    // Overwritten by each accepted event, so a later fade without the flag cancels a pending stop.
    stopAtFadeEnd = command.release;
}

void KeygroupState::ApplyFade(Bus& bus, std::uint32_t numFrames, BlockArena& scratch) noexcept
{
    float* const* const channels = bus.GetWritableBuffers();
    if (channels == nullptr)
        return;
    const std::uint32_t numChannels = bus.GetNumChannels();

    if (! gainFade.IsRamping())
    {
        const float gain = gainFade.GetEnd();
        for (std::uint32_t c = 0; c < numChannels; ++c)
            VecScale(numFrames, channels[c], gain);
        return;
    }

    const ScopedArenaPosition restore(scratch);
    // Rounds the byte count up to a multiple of 16: 101 frames need 404 bytes and ask for 416.
    auto* const gains = static_cast<float*>(scratch.Allocate(((std::size_t { numFrames } * sizeof(float)) + 15) & ~std::size_t { 15 }));
    if (gains == nullptr)
    {
        // No room for the ramp: take the fade's mean gain over the frames and move on.
        const float start = gainFade.GetValue();
        // The start value must be read before this call moves the fade on. Going from 1.0 to 0.5
        // scales the whole block by 0.75.
        const float end = gainFade.Advance(static_cast<int>(numFrames));
        for (std::uint32_t c = 0; c < numChannels; ++c)
            VecScale(numFrames, channels[c], 0.5f * (start + end));
        return;
    }

    // Filled once ahead of the loop, so all channels share the same gain curve.
    gainFade.Fill(gains, static_cast<int>(numFrames));
    for (std::uint32_t c = 0; c < numChannels; ++c)
        VecMul(numFrames, gains, channels[c]);
}

} // namespace qel
