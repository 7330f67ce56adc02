#pragma once

#include "effects/filters/AnalogLadder.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Values, coefficients and the stage memories of the analog filter, one set per channel
    (inline, so a voice's clone takes nothing but its own arena bytes). */
class RetroFilterState : public FilterEffectState
{
public:
    explicit RetroFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Memories cleared, coefficients designed at once. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Memories to 0; parameters and coefficients stay. */
    void Reset() noexcept override { stages.fill(Stages {}); }

    /** b0, the previous input after the feedback, and b1 to b4, the stage outputs. */
    using Stages = AnalogLadder::Stages;

    RelaxedValue<int> mode { 0 };
    double k = 0.0;
    double p = 0.0;
    double resonanceGain = 0.0;
    std::array<Stages, maxChannels> stages {};

protected:
    friend class ElementState;
    RetroFilterState(const RetroFilterState&) = default;
};

/** "Analog Filter": four equal first-order stages with resonance feedback from the last to the
    input and a cubic soft clip on the last stage; the input is clipped to +-1. "Mode" takes the
    last stage ("LP"), the input after the feedback less it ("HP") or three times the difference of
    the last two ("BP"); a "Mode" outside 0 to 2 is held inside. The tail
    lasts until the ladder's ring has fallen 120 dB (at most three seconds), found from the linear
    ladder's slowest poles; an idle filter clears its memories. Audio thread: no allocation. */
class RetroFilter : public FilterEffect
{
public:
    explicit RetroFilter(const String& instanceName = String());

    [[nodiscard]] static std::uint32_t ModeId();

    void SetMode(RetroFilterState& state, int value) noexcept;
    [[nodiscard]] int GetMode(const RetroFilterState& state) const noexcept { return state.mode.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The base (a missing "Freq" is 20 Hz in older documents), then "RetroMode" of older
        documents. Succeeds in every case. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** k, p and the resonance gain from the state's values. Audio thread. */
    void UpdateCoefficients(RetroFilterState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;
};

} // namespace qel
