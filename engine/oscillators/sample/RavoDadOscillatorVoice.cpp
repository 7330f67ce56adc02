/*
 * Starts and renders the voices of the loop slicer, keeping each voice's renderer in step with
 * tempo and song position. A cloned state carries its parameters and the current Loop; BeginVoice
 * gives it timing and a start place, and RenderVoice then runs it until the renderer stops.
 * BeginVoice comes first because RenderVoice relies on the cached tempo, play mode and alignment
 * flag it sets.
 */
#include "engine/oscillators/sample/RavoDadOscillator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/RenderEventMidi.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/sample/Loop.h"

namespace qel
{

namespace
{
using VoiceState = RavoDadOscillatorState;
using VoiceLoop = LooperScooper::Loop;
} // namespace

//==================================================================================================
// Voice state

RavoDadOscillatorState::RavoDadOscillatorState(RavoDadOscillator& owner) noexcept : OscillatorState(owner) {}

// Only the parameters are copied. The renderer, cachedTempo and synced keep their defaults, so a
// copy never continues the playback of its original.
RavoDadOscillatorState::RavoDadOscillatorState(const RavoDadOscillatorState& other) noexcept
    : OscillatorState(other),
      tempoMultiplicator(other.tempoMultiplicator),
      fineTempoMultiplicator(other.fineTempoMultiplicator),
      sliceStart(other.sliceStart),
      sampleStartMillisecond(other.sampleStartMillisecond)
{
}

ElementState* RavoDadOscillatorState::CloneInto(BlockArena& arena) const
{
    VoiceState* const clone = CloneStateInto(arena, *this);
    if (clone != nullptr)
        clone->renderer.SetLoop(static_cast<RavoDadOscillator&>(GetOscillator()).GetVoiceLoop());
    return clone;
}

void RavoDadOscillatorState::BeginVoice(RenderContext& context) noexcept
{
    OscillatorState::BeginVoice(context);
    auto& owner = static_cast<RavoDadOscillator&>(GetOscillator());
    // Makes the first rendered block align to the song even when the song position has not jumped.
    synced = false;
    const VoiceLoop* const loop = renderer.GetLoop();
    if (loop == nullptr)
        return;
    // The timing first, so that the start slice's place is the one the loop plays at.
    cachedTempo = owner.ComputeWantedTempo(context, *this);
    renderer.SetTiming(cachedTempo, owner.GetSampleRate());

    const VoiceContext* const voice = context.GetVoiceContext();
    const RenderEvent* const trigger = voice != nullptr ? &voice->GetTriggerEvent() : nullptr;
    // A slice index that is negative or past the end fails this test, and the voice plays the loop
    // instead.
    const bool sliceEvent = trigger != nullptr && IsNoteOnEvent(*trigger) && trigger->payloadKind == NotePayloadKind::Slice &&
                            trigger->slice >= 0 && static_cast<std::size_t>(trigger->slice) < loop->slices.size();
    if (sliceEvent)
        renderer.PlaySliceAt(loop->slices[static_cast<std::size_t>(trigger->slice)].start);
    else
        renderer.PlayLoop(static_cast<std::uint32_t>(std::max(sliceStart, 0)));

    const std::uint32_t sourceFrames = loop->GetSource() != nullptr ? loop->GetSource()->GetFrameCount() : 0;
    if (sampleStartMillisecond != 0.0f && sourceFrames != 0)
    {
        const float rate = loop->GetSource()->GetSampleRate();
        // Milliseconds become source frames, then scale to the renderer's length: 500 ms at 44100
        // Hz is 22050 frames, and with 44100 source frames and a length of 88200 that gives 44100.
        const float p = sampleStartMillisecond * 0.001f * rate * static_cast<float>(renderer.GetLength()) /
                        static_cast<float>(sourceFrames);
        // Negative, infinite and NaN offsets leave the start place alone. The cap of 4.0e9 keeps
        // the conversion to 32 bits in range.
        if (p > 0.0f && std::isfinite(p))
            renderer.SetPosition(static_cast<std::int64_t>(static_cast<std::uint32_t>(std::min(p, 4.0e9f))), 0);
    }
}


//==================================================================================================
// Voices

float RavoDadOscillator::ComputeWantedTempo(const RenderContext& context, const RavoDadOscillatorState& state) const noexcept
{
    const float source = GetSyncMode() == syncOff ? GetTempo() : context.GetMusicalContext().tempo;
    // The fine multiplier is an offset from 1: 120 with multipliers 0.5 and 0.1 gives 120 * 0.5 *
    // 1.1 = 66.
    return source * state.tempoMultiplicator * (1.0f + state.fineTempoMultiplicator);
}

void RavoDadOscillator::UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept
{
    auto& s = static_cast<VoiceState&>(state);
    const float pitch = GetPitch(state);
    // Note tracking scales only the distance from the base note, so pitch still counts in full
    // when tracking is 0. Note pitch 65, pitch 2, base note 60 and tracking 0.5 give 1.5 + 2 = 3.5
    // semitones. A tuning reference of 440 adds about 0, one of 880 about 12.
    const float semitones = (notePitch - (pitch + static_cast<float>(GetBaseNote()))) * GetNoteTracking() + pitch +
                            state.cachedPitchOffset + 12.0f * std::log2(state.cachedTuningReference * 0.0022727272f);
    s.renderer.SetPitch(semitones);
}

std::uint32_t RavoDadOscillator::RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                                             float* const* channels) noexcept
{
    auto& s = static_cast<VoiceState&>(state);
    const std::uint32_t renderChannels = GetRenderChannelCount();
    // Cleared first, so that the early returns below hand back silence.
    for (std::uint32_t c = 0; c < renderChannels; ++c)
        std::fill(channels[c], channels[c] + numFrames, 0.0f);

    const VoiceContext* const voice = context.GetVoiceContext();
    const bool newest = voice != nullptr && voice->GetId() == GetLastVoiceId();
    const VoiceLoop* const shared = s.renderer.GetLoop();
    if (shared == nullptr)
    {
        // A copy made while there was no Loop has nothing to play.
        FinishVoice(context, state);
        return numFrames;
    }
    const RenderScope scope(*this);
    // Without the scope the voice is not finished: it skips this block and tries again at the next
    // call.
    if (! scope.IsValid())
        return numFrames;

    const float wanted = ComputeWantedTempo(context, s);
    if (wanted != s.cachedTempo)
    {
        s.cachedTempo = wanted;
        s.renderer.SetTiming(wanted, GetSampleRate());
    }

    const MusicalContext& music = context.GetMusicalContext();
    // Voices started on a single slice are not moved. Loop voices align once at their start and
    // again whenever the song position jumps.
    if (GetSyncMode() == syncPosition && s.renderer.GetMode() == LooperScooper::LoopRenderer::loopMode &&
        (music.positionChanged || ! s.synced))
    {
        s.synced = true;
        const LooperScooper::TempoInfo& info = shared->tempoInfo;
        // Bars are counted in quarter notes: 6/8 gives 6 * 4 / 8 = 3. A note value of 0 leaves
        // only the loose beats.
        const std::uint32_t quarters = info.noteValue != 0 ? info.beatsPerBar * 4 / info.noteValue : 0;
        const double multiplier = static_cast<double>(s.tempoMultiplicator) * (1.0 + s.fineTempoMultiplicator);
        const double beats = (static_cast<double>(info.bars) * quarters + info.beats) / multiplier;
        // A loop of no beats has no place in the bar to align to.
        if (beats > 0.0 && std::isfinite(beats) && std::isfinite(music.songPosition))
        {
            // fmod keeps the sign of the song position, so -1 in a loop of 4 beats gives -1 and is
            // wrapped to 3.
            double h = std::fmod(music.songPosition, beats);
            if (h < 0.0)
                h += beats;
            // Song position 5 in a 4-beat loop is beat 1, a quarter of the renderer's length.
            const double into = std::trunc(h * s.renderer.GetLength() / beats);
            const auto offset = static_cast<std::int64_t>(context.GetSubBlockOffset() + s.subBlockPosition);
            s.renderer.SetPosition(offset + static_cast<std::int64_t>(into),
                                   static_cast<std::uint32_t>(std::max(s.sliceStart, 0)));
        }
    }

    s.renderer.Render(numFrames, channels, renderChannels);

    if (newest)
        SetLastVoicePosition(s.renderer.GetPlayPosition().value_or(0));
    // Checked after rendering, so the frames of the last block are still delivered before the
    // voice ends.
    if (s.renderer.GetMode() == LooperScooper::LoopRenderer::stopped)
    {
        FinishVoice(context, state);
        if (newest)
            SetLastVoicePosition(0.0);
    }
    return numFrames;
}

} // namespace qel
