#pragma once

#include "dsp/StateEnergy.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Values, gains and ladder memories of the 24 dB low-pass. */
class MoogFilterState : public FilterEffectState
{
public:
    explicit MoogFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Every ladder memory to 0. */
    void Reset() noexcept override { ladders.fill({}); }

    /** The input memory s0 and the four stage memories s1 to s4 of one channel. */
    using Ladder = std::array<float, 5>;

    float k = 0.0f, p = 0.0f, b = 0.0f;
    float fc = 0.0f; // the cut-off the gains were designed for (a fraction of half the rate), 0 before the first
    StateEnergy<5> energy; // of the memories under those gains
    std::array<Ladder, maxChannels> ladders {};

protected:
    friend class ElementState;
    MoogFilterState(const MoogFilterState&) = default;
};

/** The feedback gain k, stage gain p and b = 2p - 1 of a ladder at cut-off fc (a fraction of half
    the sample rate, 0 to 1) and resonance q (limited to 0.9); k is held at 0.998 of the linear
    ladder's stability limit, which the compensation's fit passes at full resonance near 0.26. */
struct MoogLadderGains
{
    float k, p, b;
};
[[nodiscard]] MoogLadderGains DesignMoogLadder(float fc, float q) noexcept;

/** "LowPass 24": a four-stage ladder low-pass with the last stage fed back to the input by k,
    tuned by the key-tracked "Freq" (kept below half the sample rate) and "Q". The gain at 0 Hz is
    1 / (1 + k). A cut-off moved an octave or more starts the ladder at rest; a nearer design
    carries the memories on without giving them energy (StateEnergy). The tail lasts until the
    ladder has fallen by 120 dB (at most three seconds), found
    from its slowest poles; an idle filter clears its memories. Audio thread: no allocation. */
class MoogFilter : public FilterEffect
{
public:
    explicit MoogFilter(const String& instanceName = String());

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    void UpdateCoefficients(MoogFilterState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;
};

} // namespace qel
