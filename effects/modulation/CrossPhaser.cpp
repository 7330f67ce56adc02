/*
 * Sweeps a feedback allpass loop on each processed channel with its own sine LFO and adds the
 * loop's output, scaled by depth, to the input in place. Prepare spreads the LFO phases evenly
 * over the channels; afterwards blocks change only their increments, so a new rate or tempo causes
 * no phase jump. Audio blocks step the LFOs frame by frame, while idle blocks move them on in one
 * go and leave the loops alone.
 */
#include "effects/modulation/CrossPhaser.h"

#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(CrossPhaser, &qel::ElementTypeRegistration::CreateNamed<qel::CrossPhaser>)

namespace qel
{

namespace
{
// Binding this reference makes GetIds run during static initialisation instead of at first use.
[[maybe_unused]] const CrossPhaser::Ids& crossPhaserIdsRegisteredAtStart = CrossPhaser::GetIds();
using phaser_common::EdgeOverNyquist;
} // namespace

void CrossPhaserState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    channelCount = std::min(GetOutputChannelCount(0), maxChannels);
    // One full turn of the 32-bit phase is 2^32, so two channels start at 0 and 2147483648, half a
    // cycle apart. Zero channels skip the division.
    const double spread = channelCount > 0 ? 4294967296.0 / channelCount : 0.0;
    for (std::uint32_t i = 0; i < channelCount; ++i)
    {
        LFOHelper& lfo = lfos[i];
        lfo.SetShape(WaveShape::Sine);
        lfo.SetSampleRate(sampleRate);
        lfo.SetFrequency(speed.Load());
        lfo.SetPhase(static_cast<std::uint32_t>(i * spread));
    }
}

CrossPhaser::CrossPhaser(const String& instanceName)
    : PhaserElement("CrossPhaser", "Cross Phaser", "CrossPhaser", instanceName)
{
}

void CrossPhaser::ApplyRate(CrossPhaserState& state, float tempo) noexcept
{
    const float rate = BlockRateInUse(state, tempo);
    for (std::uint32_t i = 0; i < state.channelCount; ++i)
        state.lfos[i].SetPhaseIncrement(SaturatedPhaseIncrement(rate, state.lfos[i].GetSampleRate()));
}

void CrossPhaser::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                               float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<CrossPhaserState&>(base);
    ApplyRate(state, context.GetMusicalContext().tempo);
    const auto rate = GetSampleRate();
    const float lo = EdgeOverNyquist(state.minFreq.Load(), rate);
    // Half the width, because the LFO value is shifted by 1 below: edges 0.1 and 0.5 give 0.2, and
    // LFO values -1, 0 and 1 land on 0.1, 0.3 and 0.5.
    const float span = (EdgeOverNyquist(state.maxFreq.Load(), rate) - lo) * 0.5f;
    const float feedback = FeedbackInUse(state.feedback.Load());
    const float depth = state.depth.Load();
    const std::uint32_t count = std::min(GetChannelCount(), state.channelCount);
    // New edges carry the memories into the sweep's new place (AllpassLoop::Retune): two close
    // settings alternated every frame otherwise pumped the loops up without end.
    const bool retuned = lo != state.sweptLow || span != state.sweptSpan;
    // Stored only after the comparison above, which needs the previous block's edges.
    state.sweptLow = lo;
    state.sweptSpan = span;
    for (std::uint32_t c = 0; c < count; ++c)
    {
        LFOHelper& lfo = state.lfos[c];
        AllpassLoop& loop = state.loops[c];
        float* x = channels[c];
        for (std::uint32_t j = 0; j < numFrames; ++j)
        {
            const float w = lo + span * (1.0f + lfo.GetValue());
            lfo.Advance(1);
            // Maps the sweep to the allpass coefficient: 0.1 gives about 0.818 and 0.5 about
            // 0.333.
            const float a = (1.0f - w) / (1.0f + w);
            // Retune takes the new coefficient, so it waits for the first frame's value and must
            // run before that frame's Tick.
            if (retuned && j == 0)
                loop.Retune(a);
            x[j] = x[j] + depth * loop.Tick(x[j], a, feedback);
        }
        if (! loop.IsFinite())
            loop.Reset(); // a NaN or infinity is forgotten
    }
}

void CrossPhaser::ProcessIdle(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames) noexcept
{
    auto& state = static_cast<CrossPhaserState&>(base);
    ApplyRate(state, context.GetMusicalContext().tempo);
    // Advancing by the whole block keeps the sweep in time, so audio resumes where it would have
    // been.
    for (std::uint32_t i = 0; i < state.channelCount; ++i)
        state.lfos[i].Advance(numFrames);
}

} // namespace qel
