#pragma once

#include "dsp/LFOHelper.h"
#include "effects/modulation/AllpassLoop.h"
#include "effects/modulation/PhaserElement.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The cross phaser's values as set and, per output channel (at most 12), its sine LFO and its
    six-stage all-pass loop, all by value: a voice's copy carries them. */
class CrossPhaserState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t maxChannels = 12;

    explicit CrossPhaserState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** The LFOs restart at phases spread over a cycle; the loops keep their memories. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Nothing: the loops and LFOs run on. */
    void Reset() noexcept override {}

    RelaxedValue<float> speed{0.8f};
    RelaxedValue<float> minFreq{400.0f};
    RelaxedValue<float> maxFreq{800.0f};
    RelaxedValue<float> depth{0.8f};
    RelaxedValue<float> feedback{0.7f};

    // Audio thread after Prepare.
    std::array<LFOHelper, maxChannels> lfos{};
    std::array<AllpassLoop, maxChannels> loops{};
    float sweptLow = -1.0f; // the sweep's low end and half span over Nyquist at the last block
    float sweptSpan = 0.0f;
    std::uint32_t channelCount = 0;

protected:
    friend class ElementState;
    CrossPhaserState(const CrossPhaserState&) = default;
};

/** A six-stage phaser per channel, each channel's notch sweep on its own sine LFO, the LFOs
    spread over one cycle (opposite in stereo); the chain's output is fed back and added to the
    dry signal by Depth. Tempo-syncable speed, at most 10 Hz. Audio thread: no allocation. */
class CrossPhaser : public PhaserElement<CrossPhaserState>
{
public:
    explicit CrossPhaser(const String& instanceName = String());

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    void ApplyRate(CrossPhaserState& state, float tempo) noexcept;
};

} // namespace qel
