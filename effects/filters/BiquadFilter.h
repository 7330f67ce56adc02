#pragma once

#include "dsp/SvfSection.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Values and section of the biquad filter, with one history record per channel (inline, so a
    voice's clone takes nothing but its own arena bytes). */
class BiquadFilterState : public FilterEffectState
{
public:
    explicit BiquadFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Records for the output's channels; new ones zeroed, existing ones kept. Redesigns. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Takes in channels the output gained (zeroed); the others keep their histories. */
    void Reset() noexcept override;

    RelaxedValue<int> mode { 1 };
    SvfCoeffs section {};
    std::uint32_t records = 0;
    std::array<SvfState, maxChannels> histories {}; // the section's two integrators, by channel

protected:
    friend class ElementState;
    BiquadFilterState(const BiquadFilterState&) = default;
};

/** One second-order section per channel: "Mode" 0 high-pass, 1 low-pass, 2 band-pass (unity at
    the centre), 3 notch, at "Freq" with the quality factor (q x K + 1) / 2 (K = 24, 12, 8, 8): the
    cookbook responses, run as a trapezoidal state-variable filter, whose states keep their
    meaning across a change of design (the direct form's memories, met by another resonant design
    every block, rang hundreds of times louder than either held). No key tracking and no
    smoothing: a change redesigns at the next processing call. Older documents
    store it as "LPFBiQuad", "HPFBiQuad", "BandBiQuad" or "NotchBiQuad", which select the mode.
    The cut-off is kept below half the sample rate, where the section would be unstable. Tail one
    second. Audio thread: no allocation. */
class BiquadFilter : public FilterEffect
{
public:
    explicit BiquadFilter(const String& instanceName = String());

    /** The id of "Mode", registered once per process. */
    [[nodiscard]] static std::uint32_t ModeId();

    void SetMode(BiquadFilterState& state, int value) noexcept;
    [[nodiscard]] int GetMode(const BiquadFilterState& state) const noexcept { return state.mode.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The base, then the element's XML name chooses the mode of the old single-mode types. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** Designs the section from the state's values at the element's rate. Audio thread. */
    void UpdateCoefficients(BiquadFilterState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

/** The "Q" whose low-pass quality factor (12 Q + 1) / 2 equals a resonance gain g (linear):
    (2g - 1) / 12 limited to 0..1. For program importers. Any thread. */
[[nodiscard]] float BiquadResonanceToQ(float gain) noexcept;

} // namespace qel
