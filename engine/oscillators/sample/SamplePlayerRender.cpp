#include "engine/oscillators/sample/SamplePlayer.h"

#include "engine/element/BlockArena.h"
#include "engine/element/ProcessingElementRender.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/sample/FrameReader.h"
#include "engine/oscillators/sample/SamplePlayerState.h"
#include "engine/oscillators/sample/StreamingSamplePlayerState.h"
#include "engine/oscillators/synth/OscillatorRender.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleRef.h"
#include "engine/sample/StreamedSampleCursor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

// The per-voice operations: start, pitch to rate, and rendering from memory or through the
// streaming cursor. Audio thread: no allocation beyond the voice's arena, no blocking lock.

namespace qel
{

namespace
{
// 1 / 440, the tuning reference's share of the ratio.
constexpr double inverseA4 = 0.0022727272727272726;

// Channel pointers live on the stack.
constexpr std::uint32_t maxRenderChannels = SamplePlayerVoice::maxChannels;
} // namespace

void SamplePlayer::PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept
{
    // The base runs the state's BeginVoice, which clears the play state. The voice takes its start
    // position in its first render, where the sample and the plan are read under the sample lock.
    SampleBasedOscillator::PrepareVoiceBlock(state, context);
}

std::size_t SamplePlayer::GetVoiceCallLines(const void** lines) const noexcept
{
    std::size_t count = SampleBasedOscillator::GetVoiceCallLines(lines);
    lines[count++] = &interpolationMode; // the plan's first fields follow
    return count;
}

void SamplePlayer::DoProcess(RenderContext& context, std::uint32_t numFrames,
                             ProcessingElementState& state) noexcept
{
    // The locks are tried once for the whole block. A block in which nothing varies is read in
    // one run, with this player's RenderVoice called directly; else the base takes it in
    // sub-blocks of 32 frames.
    const RenderScope scope(*this);
    if (state.HasConstantParameters())
    {
        RenderWholeBlock(
            context, numFrames, state,
            [this, &scope](RenderContext& c, OscillatorState& v, std::uint32_t n, float* const* channels) noexcept
            { return RenderVoiceFrames(c, v, n, channels, &scope); });
        return;
    }
    blockScope = &scope;
    SampleBasedOscillator::DoProcess(context, numFrames, state);
    blockScope = nullptr;
}

void SamplePlayer::RenderVoiceState(RenderContext& context, std::uint32_t numFrames, ElementState& state) noexcept
{
    const ScopedArenaPosition scratch(context.GetBusBufferArena());
    RenderStateWith(
        context, numFrames, static_cast<ProcessingElementState&>(state),
        [this](RenderContext& c, std::uint32_t n, ProcessingElementState& s) noexcept { SamplePlayer::DoProcess(c, n, s); },
        [this](RenderContext& c, const ProcessingElementState& s) noexcept
        { return SamplePlayer::GetExactVoiceCallFrames(c, s); });
}

void SamplePlayer::UpdatePitch(OscillatorState& oscillatorState, RenderContext&, float notePitch) noexcept
{
    auto& state = static_cast<SamplePlayerState&>(oscillatorState);
    // (key - BaseNote) x NoteTracking + Pitch + pitch offset, in semitones.
    const double semitones = static_cast<double>(ComputeVoiceNote(state, notePitch) - 60.0f);
    const double ratio = static_cast<double>(state.cachedTuningReference) * inverseA4 * std::exp2(semitones / 12.0);
    const float outputRate = GetSampleRate();
    const double rate = outputRate > 0.0f
                            ? ratio * static_cast<double>(fileSampleRate.load(std::memory_order_relaxed)) /
                                  static_cast<double>(outputRate)
                            : 0.0;
    state.rateMagnitude = rate;
    if (! state.playStarted)
        return;
    state.voice.SetRateMagnitude(rate);
    if (state.voice.IsFinished())
        state.MarkFinished();
}

void SamplePlayer::StartPlay(RenderContext& context, SamplePlayerState& state, SampleRef& reference) noexcept
{
    state.playStarted = true;
    state.revision = reference.GetRevision();
    state.planGeneration = plan.GetGeneration();

    SamplePlayerVoice& voice = state.voice;
    voice.SetStartPosition(plan, state.sampleStart, state.sampleStartMilliseconds,
                           fileSampleRate.load(std::memory_order_relaxed));
    voice.SetRateMagnitude(state.rateMagnitude);

    if (state.IsStreamingState())
    {
        state.streamedChannels =
            static_cast<std::uint8_t>(std::min<std::uint32_t>(reference.GetProperties().GetChannelCount(), 255));
        auto& streamingState = static_cast<StreamingSamplePlayerState&>(state);
        BlockArena* const arena = context.GetVoiceArena();
        const bool opened = arena != nullptr && IsStreaming() &&
                            streamingState.OpenCursor(*arena, reference.GetStreamedSample(), streamingOptions,
                                                      preload.get(), context.GetWaitForData());
        if (! opened)
            voice.Finish();
    }
    else if (reference.GetMemorySample() == nullptr)
        voice.Finish(); // the player switched to streaming after this voice began
    else
        voice.BeginMemoryPlay(plan);

    if (voice.IsFinished())
        state.MarkFinished();
}

std::uint32_t SamplePlayer::RenderVoice(RenderContext& context, OscillatorState& oscillatorState,
                                        std::uint32_t numFrames, float* const* channels) noexcept
{
    return RenderVoiceFrames(context, oscillatorState, numFrames, channels, blockScope);
}

std::uint32_t SamplePlayer::RenderVoiceFrames(RenderContext& context, OscillatorState& oscillatorState,
                                              std::uint32_t numFrames, float* const* channels,
                                              const RenderScope* heldScope) noexcept
{
    auto& state = static_cast<SamplePlayerState&>(oscillatorState);
    if (state.finished || numFrames == 0)
        return 0;
    // Sample lock and data lock, tried: an edit or a reload in progress means silence for now.
    // DoProcess holds them for the voice's whole block; a direct call takes them itself.
    if (heldScope != nullptr)
        return RenderVoiceFramesIn(context, state, numFrames, channels, *heldScope);
    const RenderScope ownScope(*this);
    return RenderVoiceFramesIn(context, state, numFrames, channels, ownScope);
}

std::uint32_t SamplePlayer::RenderVoiceFramesIn(RenderContext& context, SamplePlayerState& state,
                                                std::uint32_t numFrames, float* const* channels,
                                                const RenderScope& scope) noexcept
{
    if (state.finished || numFrames == 0 || ! scope.IsValid())
        return 0;
    SampleRef& reference = *scope.GetSampleRef();

    // An edit replaces the data first and moves the options with it when its notification
    // arrives: until then the plan belongs to the old data, and the voice waits in silence.
    const bool streaming = state.IsStreamingState(); // the state's kind: fixed for the voice
    if (! streaming)
        if (const MemorySample* const data = reference.GetMemorySample();
            data != nullptr && data->GetBufferFrames() != plan.GetFrameCount())
            return 0;

    if (! state.playStarted)
        StartPlay(context, state, reference);
    else if (state.revision != reference.GetRevision() || state.planGeneration != plan.GetGeneration())
    {
        state.revision = reference.GetRevision();
        state.planGeneration = plan.GetGeneration();
        if (streaming)
            state.voice.Finish(); // streamed voices are stopped before any edit; one left over ends
        else
            state.voice.ApplyRevisionChange(plan);
    }
    if (state.voice.IsFinished())
    {
        state.MarkFinished();
        return 0;
    }

    const MemorySample* const memorySample = streaming ? nullptr : reference.GetMemorySample();
    const std::uint32_t sampleChannels = memorySample != nullptr ? memorySample->GetBufferChannels()
                                         : streaming           ? state.streamedChannels
                                                               : reference.GetProperties().GetChannelCount();
    const std::uint32_t outputChannels = std::min(GetRenderChannelCount(), maxRenderChannels);
    if (sampleChannels == 0 || sampleChannels > maxRenderChannels)
    {
        state.MarkFinished();
        return 0;
    }
    // One pointer per sample channel: the bus's own where it has the channel (the piano's stereo
    // into stereo, a mono sample into any bus), scratch beyond it, given back on return and its
    // frames dropped. The readers give back their own scratch.
    BlockArena& scratch = context.GetVoiceScratchArena();
    std::optional<ScopedArenaPosition> keepScratch;
    float* wider[maxRenderChannels];
    float* const* outputs = channels;
    if (sampleChannels > outputChannels)
    {
        keepScratch.emplace(scratch);
        for (std::uint32_t c = 0; c < sampleChannels; ++c)
            wider[c] = c < outputChannels ? channels[c] : scratch.AllocateArray<float>(numFrames);
        outputs = wider;
    }
    for (std::uint32_t c = 0; c < sampleChannels; ++c)
        if (outputs[c] == nullptr)
            return 0;

    std::uint32_t rendered = 0;
    if (streaming)
        rendered = RenderStreamed(context, state, numFrames, outputs);
    else if (memorySample == nullptr)
        state.voice.Finish();
    else
    {
        // Taken afresh each block: an edit may have moved the data since the last one.
        const SampleVoiceFrames frames{memorySample->GetFirstFrame(), memorySample->HoldsInt16(),
                                       memorySample->GetBufferChannels(), memorySample->GetBufferFrames()};
        rendered = state.voice.RenderFromMemory(plan, frames, outputs, numFrames, GetInterpolationMode(), scratch);
    }
    if (state.voice.IsFinished())
        state.MarkFinished();

    // A mono sample on a wider bus sounds on every channel.
    if (sampleChannels == 1)
        for (std::uint32_t c = 1; c < outputChannels; ++c)
            std::memcpy(channels[c], channels[0], sizeof(float) * rendered);

    if (const VoiceContext* const voiceContext = context.GetVoiceContext())
        if (voiceContext->GetId() == GetLastVoiceId())
            SetLastVoicePosition(state.voice.GetPosition());
    return rendered;
}

std::uint32_t SamplePlayer::RenderStreamed(RenderContext& context, SamplePlayerState& state, std::uint32_t numFrames,
                                           float* const* outputs) noexcept
{
    StreamedSampleCursor* const cursor = state.GetCursor();
    if (cursor == nullptr)
    {
        state.voice.Finish();
        return 0;
    }
    std::int32_t mode = GetInterpolationMode();
    if (mode < loFi || mode > best)
        mode = standard;
    static constexpr StreamedSampleCursor::RunReaders vectorReaders { &ReadWindowInt16, &ReadWindowFloat };
    const std::uint32_t rendered = cursor->Read(outputs, state.voice.GetPositionRef(), numFrames,
                                                context.GetWaitForData(), mode, std::abs(state.voice.GetRate()),
                                                vectorReaders);
    // Short: the end of play, or reading cannot go on. A block that is only late leaves the rest
    // of the call silent and the voice goes on from where it stopped: a busy disk must not cut
    // notes off.
    if (rendered < numFrames && ! cursor->WasLate())
        state.voice.Finish();
    return rendered;
}

} // namespace qel
