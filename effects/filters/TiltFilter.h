#pragma once

#include "dsp/FirstOrderSection.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The tilt in dB (the pivot is the frame's "Freq") and one first-order section per channel. */
class TiltFilterState : public FilterEffectState
{
public:
    explicit TiltFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Zeroes every section's state; coefficients stay. */
    void Reset() noexcept override;

    RelaxedValue<float> tilt { 0.0f };
    std::array<FirstOrderSection, maxChannels> sections {};

protected:
    friend class ElementState;
    TiltFilterState(const TiltFilterState&) = default;
};

/** Tilts the spectrum around the pivot "Freq": "Tilt" +6 lowers 0 Hz by 6 dB and raises half the
    rate by 6 dB, the pivot staying at 0 dB (designed below half the rate). A change is designed at
    the next processing call. Tail one second. Audio thread: no allocation. */
class TiltFilter : public FilterEffect
{
public:
    explicit TiltFilter(const String& instanceName = String());

    [[nodiscard]] static std::uint32_t TiltId();

    void SetTilt(TiltFilterState& state, float value) noexcept;
    [[nodiscard]] float GetTilt(const TiltFilterState& state) const noexcept { return state.tilt.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
