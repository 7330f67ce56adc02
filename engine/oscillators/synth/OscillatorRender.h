#pragma once

// The oscillator's render steps that subclasses instantiate with their own RenderVoice called
// directly: for the oscillator's and its subclasses' sources only, not a public header.

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/element/RenderContext.h"
#include "engine/oscillators/synth/Oscillator.h"
#include "engine/synth/Keygroup.h"
#include "foundation/VectorOps.h"
#include "plugin/bus/Bus.h"

namespace qel
{

inline float Oscillator::AddOwnTune(float treeTune) const noexcept
{
    return treeTune + static_cast<float>(GetCoarseTune()) + static_cast<float>(GetFineTune()) * 0.01f;
}

inline float Oscillator::GetRenderPitchOffset() const noexcept
{
    // GetPitchOffset with the tree's tune as the keygroup keeps it for rendering.
    const Keygroup* const keygroup = GetKeygroup();
    return AddOwnTune(keygroup != nullptr ? keygroup->GetRenderTune() : 0.0f);
}

template <typename RenderVoiceFn>
void Oscillator::RenderWholeBlock(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state,
                                  RenderVoiceFn&& renderVoice) noexcept
{
    state.SetConstantParameters(true);
    state.subBlockPosition = 0;
    RenderFramesWith(context, state, numFrames, renderVoice);
    state.subBlockPosition = (numFrames + subBlockFrames - 1) / subBlockFrames * subBlockFrames;
}

template <typename RenderVoiceFn>
void Oscillator::RenderFramesWith(RenderContext& context, ProcessingElementState& processingState,
                                  std::uint32_t numFrames, RenderVoiceFn&& renderVoice) noexcept
{
    auto& state = static_cast<OscillatorState&>(processingState);
    const bool wasFinished = state.finished;

    if (state.startPending)
    {
        PrepareVoiceBlock(state, context);
        state.startPending = false;
    }

    if (outputBus == nullptr)
        return;

    float* const* const buffers = outputBus->GetWritableBuffers();
    if (buffers == nullptr)
        return;

    // The pointers live on the stack: a wider bus gets its first maxRenderChannels rendered, and
    // the others would keep whatever the bus held before.
    const std::uint32_t numChannels = GetRenderChannelCount();
    std::array<float*, maxRenderChannels> channels; // the first numChannels are set below
    for (std::uint32_t c = 0; c < numChannels; ++c)
        channels[c] = buffers[c] + state.subBlockPosition;
    for (std::uint32_t c = numChannels; c < outputChannelCount; ++c)
        VecClear(numFrames, buffers[c] + state.subBlockPosition);

    const float offset = GetRenderPitchOffset();
    const float tuning = context.GetTuningReference();
    if (tuning != state.cachedTuningReference || offset != state.cachedPitchOffset)
        state.pitchDirty = true;

    if (state.pitchDirty)
    {
        state.cachedPitchOffset = offset;
        state.cachedTuningReference = tuning;
        UpdatePitch(state, context, state.keyPitch + state.pitchValue);
        state.pitchDirty = false;
    }

    const std::uint32_t rendered = std::min(renderVoice(context, state, numFrames, channels.data()), numFrames);
    if (state.finished && ! wasFinished)
    {
        // Calls of one sub-block each would see the end in the sub-block of the last frame
        // rendered (or in this call's first one when none was).
        const std::uint32_t upTo = std::max<std::uint32_t>(rendered, 1);
        state.finishedCallFrames =
            state.subBlockPosition + (upTo + subBlockFrames - 1) / subBlockFrames * subBlockFrames;
    }
    if (rendered < numFrames)
        for (std::uint32_t c = 0; c < numChannels; ++c)
            VecClear(numFrames - rendered, channels[c] + rendered);

    if (rendered == 0)
        return;

    // A gain left for the keygroup covers earlier frames of this call: it goes in first. A constant
    // gain may be left to the keygroup in turn.
    DeferredVoiceGain* const deferral = GetGainDeferral();
    if (deferral != nullptr && deferral->held)
        deferral->Apply();

    const float* const gains = GetPerFrameGains(context, state, rendered);
    if (gains == nullptr && deferral != nullptr)
    {
        deferral->held = state.gainValue != 1.0f;
        deferral->gain = state.gainValue;
        deferral->buffers = buffers;
        deferral->offset = state.subBlockPosition;
        deferral->numFrames = rendered;
        deferral->numChannels = numChannels;
        return;
    }
    ApplyGain(state, gains, rendered, channels.data(), numChannels);
}

} // namespace qel
