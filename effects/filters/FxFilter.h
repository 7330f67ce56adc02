#pragma once

#include "dsp/QelFilterHelper2.h"
#include "effects/filters/FilterEffect.h"

#include <cstdint>

namespace qel
{

/** Values and the two sweep stages of the FX filter. The stages are held by value: a voice's
    clone copies them into its arena and its Prepare rebuilds them in place, so nothing is
    allocated per voice. */
class FxFilterState : public FilterEffectState
{
public:
    explicit FxFilterState(ProcessingElement& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Both stages rebuilt for the output's width and rate with the stored positions and
        resonances: filter memories and fades dropped, the first block designs at once. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Rebuilds the stages at the element's rate (after a non-finite sample reached them). */
    void RebuildStages() noexcept;

    RelaxedValue<float> lowFreq { 0.0f };
    RelaxedValue<float> highFreq { 0.0f };
    RelaxedValue<float> lowQ { 0.0f };
    RelaxedValue<float> highQ { 0.0f };
    QelFilterHelper2 low;
    QelFilterHelper2 high;

protected:
    friend class ElementState;
    FxFilterState(const FxFilterState&) = default;
};

/** The sweep filter: a resonant low-pass whose "LowFreq" runs from -1 (110 Hz) to 0 (open,
    bypassed), then a resonant high-pass whose "HighFreq" runs from 0 (bypassed) to 1 (6615 Hz),
    each a knob filter in mapping mode 2 with a quality factor of 1 + 24 x its "Q". A stage that
    crosses its bypass point fades to dry over 128 samples and in to the new filter over 128
    more. Setters store and raise the dirty flag; the audio thread hands the values to the stages
    at its next call. Tail 100 ms. Audio thread: no allocation. */
class FxFilter : public FilterEffect
{
public:
    explicit FxFilter(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t lowFreq, highFreq, lowQ, highQ;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    void SetLowFreq(FxFilterState& state, float value) noexcept { Store(state.lowFreq, state, value); }
    [[nodiscard]] float GetLowFreq(const FxFilterState& state) const noexcept { return state.lowFreq.Load(); }
    void SetHighFreq(FxFilterState& state, float value) noexcept { Store(state.highFreq, state, value); }
    [[nodiscard]] float GetHighFreq(const FxFilterState& state) const noexcept { return state.highFreq.Load(); }
    void SetLowQ(FxFilterState& state, float value) noexcept { Store(state.lowQ, state, value); }
    [[nodiscard]] float GetLowQ(const FxFilterState& state) const noexcept { return state.lowQ.Load(); }
    void SetHighQ(FxFilterState& state, float value) noexcept { Store(state.highQ, state, value); }
    [[nodiscard]] float GetHighQ(const FxFilterState& state) const noexcept { return state.highQ.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    static void Store(RelaxedValue<float>& field, FxFilterState& state, float value) noexcept
    {
        field.Store(value);
        state.dirty.Raise();
    }
};

} // namespace qel
