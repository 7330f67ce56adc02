#pragma once

#include "dsp/QelFilterHelper2.h"
#include "effects/filters/FilterEffect.h"

#include <cstdint>

namespace qel
{

/** Values and the two knob filters of the FX filter, held inline: a voice's clone is one arena
    copy and Prepare makes nothing new. */
class FxFilterState : public FilterEffectState
{
public:
    explicit FxFilterState(ProcessingElement& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Both filters start again for the output's channels and the rate: no state, no fade, the
        first block designs at once. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Both filters from rest for that many channels (at most 12). No allocation. */
    void Restart(std::uint32_t channels, float sampleRate) noexcept;

    /** Knob positions and resonances as the setters store them; the filters take them at the
        start of the next processing call. */
    RelaxedValue<float> lowPosition { 0.0f };
    RelaxedValue<float> highPosition { 0.0f };
    RelaxedValue<float> lowResonance { 0.0f };
    RelaxedValue<float> highResonance { 0.0f };
    QelFilterHelper2 lowpass;
    QelFilterHelper2 highpass;
    std::uint32_t filteredChannels = 0;

protected:
    friend class ElementState;
    FxFilterState(const FxFilterState&) = default;
};

/** The sweep filter: a resonant low-pass ("LowFreq" -1 lowest cut-off, 0 open) followed by a
    resonant high-pass ("HighFreq" 0 open, 1 highest cut-off), each a knob filter in the shared
    curve's mapping (mode 2) with the quality factor 1 + 24 x its Q. A change within one filter
    type takes effect at the next call; one that crosses the open position fades out over 128
    samples and in over 128. Tail 100 ms. Audio thread: no allocation. */
class FxFilter : public FilterEffect
{
public:
    explicit FxFilter(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t lowFreq, highFreq, lowQ, highQ;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    void SetLowFreq(FxFilterState& state, float value) noexcept;
    void SetHighFreq(FxFilterState& state, float value) noexcept;
    void SetLowQ(FxFilterState& state, float value) noexcept;
    void SetHighQ(FxFilterState& state, float value) noexcept;
    [[nodiscard]] float GetLowFreq(const FxFilterState& state) const noexcept { return state.lowPosition.Load(); }
    [[nodiscard]] float GetHighFreq(const FxFilterState& state) const noexcept { return state.highPosition.Load(); }
    [[nodiscard]] float GetLowQ(const FxFilterState& state) const noexcept { return state.lowResonance.Load(); }
    [[nodiscard]] float GetHighQ(const FxFilterState& state) const noexcept { return state.highResonance.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
