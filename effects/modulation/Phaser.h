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

/** The phaser's values as set, one sine LFO, and per output channel (at most 12) a six-stage
    all-pass loop, all by value: a voice's copy carries them without allocating. */
class PhaserState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t maxChannels = 12;

    explicit PhaserState(ProcessingElement& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** The LFO's rate and the channel count; phase and loop memories run on. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Nothing: the loops and the LFO run on. */
    void Reset() noexcept override {}

    RelaxedValue<float> speed{0.8f};
    RelaxedValue<float> minFreq{400.0f};
    RelaxedValue<float> maxFreq{800.0f};
    RelaxedValue<float> depth{0.8f};
    RelaxedValue<float> feedback{0.7f};

    // Audio thread after Prepare.
    LFOHelper lfo;
    std::array<AllpassLoop, maxChannels> loops{};
    std::uint32_t channelCount = 0;
    float sweptLow = -1.0f; // the sweep's low end and half span over Nyquist at the last block
    float sweptSpan = 0.0f;

protected:
    friend class ElementState;
    PhaserState(const PhaserState&) = default;
};

/** Six first-order all-pass stages per channel whose common break frequency one sine LFO sweeps
    linearly between MinFreq and MaxFreq; the chain's output is fed back and added to the dry
    signal by Depth. Tempo-syncable speed, at most 10 Hz. Audio thread: no allocation. */
class Phaser : public PhaserElement<PhaserState>
{
public:
    explicit Phaser(const String& instanceName = String());

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    void ApplyRate(PhaserState& state, float tempo) noexcept;
};

} // namespace qel
