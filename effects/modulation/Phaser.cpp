/*
 * Sweeps a feedback all-pass loop on each channel with one LFO and adds the result to the input in
 * place. Each block first sets the LFO rate from speed and tempo, then computes one coefficient
 * per frame into scratch memory, which all channels share so that their sweeps stay aligned. Idle
 * blocks only move the LFO, so the sweep keeps time through silence.
 */
#include "effects/modulation/Phaser.h"

#include "engine/element/BlockArena.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(Phaser, &qel::ElementTypeRegistration::CreateNamed<qel::Phaser>)

namespace qel
{

namespace
{
[[maybe_unused]] const Phaser::Ids& phaserIdsRegisteredAtStart = Phaser::GetIds();
using phaser_common::EdgeOverNyquist;
} // namespace

PhaserState::PhaserState(ProcessingElement& owner) noexcept : ProcessingElementState(owner)
{
    lfo.SetFrequency(speed.Load());
}

void PhaserState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    lfo.SetSampleRate(sampleRate);
    // Caps the count at the size of the loops array; channels beyond it pass unprocessed.
    channelCount = std::min(GetOutputChannelCount(0), maxChannels);
}

Phaser::Phaser(const String& instanceName) : PhaserElement("Phaser", nullptr, "Phaser", instanceName) {}

void Phaser::ApplyRate(PhaserState& state, float tempo) noexcept
{
    const float rate = BlockRateInUse(state, tempo);
    state.lfo.SetPhaseIncrement(SaturatedPhaseIncrement(rate, state.lfo.GetSampleRate()));
}

void Phaser::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                          float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<PhaserState&>(base);
    // Comes before the empty-block return, so the tempo is noted in that case too.
    ApplyRate(state, context.GetMusicalContext().tempo);
    if (numFrames == 0)
        return;
    BlockArena& scratch = context.GetBlockArena();
    // Gives the scratch memory back on every return path.
    const ScopedArenaPosition keep(scratch);
    float* coefficient = scratch.AllocateArray<float>(numFrames);
    if (coefficient == nullptr)
    {
        // Without scratch memory the audio passes dry, but the LFO still moves by the whole block.
        state.lfo.Advance(numFrames);
        return;
    }
    const auto rate = GetSampleRate();
    const float lo = EdgeOverNyquist(state.minFreq.Load(), rate);
    // Half the sweep's width, as 1 + LFO runs from 0 to 2. For 400 to 800 Hz at 48000 Hz, lo is
    // 0.0167 and span 0.0083, so w is 0.025 at LFO 0. A maximum below the minimum makes span
    // negative and turns the sweep round.
    const float span = (EdgeOverNyquist(state.maxFreq.Load(), rate) - lo) * 0.5f;
    for (std::uint32_t k = 0; k < numFrames; ++k)
    {
        const float w = std::fma(span, 1.0f + state.lfo.GetValue(), lo);
        state.lfo.Advance(1);
        // w = 0.025 gives 0.975 / 1.025, about 0.951.
        coefficient[k] = (1.0f - w) / (w + 1.0f);
    }
    const float feedback = FeedbackInUse(state.feedback.Load());
    const float depth = state.depth.Load();
    const std::uint32_t count = std::min(GetChannelCount(), state.channelCount);
    // New edges carry the memories into the sweep's new place (AllpassLoop::Retune): two close
    // settings alternated every frame otherwise pumped the loop up without end.
    const bool retuned = lo != state.sweptLow || span != state.sweptSpan;
    // Stored once, before the channel loop, so every channel acts on the same retuned flag.
    state.sweptLow = lo;
    state.sweptSpan = span;
    for (std::uint32_t c = 0; c < count; ++c)
    {
        AllpassLoop& loop = state.loops[c];
        float* x = channels[c];
        if (retuned)
            loop.Retune(coefficient[0]);
        for (std::uint32_t k = 0; k < numFrames; ++k)
            x[k] = std::fma(depth, loop.Tick(x[k], coefficient[k], feedback), x[k]);
        if (! loop.IsFinite())
            loop.Reset(); // a NaN or infinity is forgotten
    }
}

void Phaser::ProcessIdle(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames) noexcept
{
    auto& state = static_cast<PhaserState&>(base);
    ApplyRate(state, context.GetMusicalContext().tempo);
    state.lfo.Advance(numFrames);
}

} // namespace qel
