#pragma once

#include "dsp/BiquadSection.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Corners, gains and one section per channel (inline) of the 3-band shelving EQ. */
class ThreeBandShelvesState : public FilterEffectState
{
public:
    explicit ThreeBandShelvesState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Zeroes every section's state; coefficients stay. */
    void Reset() noexcept override;

    RelaxedValue<float> gainLow { 0.0f }, gainMid { 0.0f }, gainHigh { 0.0f }; // dB
    RelaxedValue<float> lowMid { 200.0f }, midHigh { 4000.0f };               // Hz
    std::array<BiquadSection, maxChannels> sections {};

protected:
    friend class ElementState;
    ThreeBandShelvesState(const ThreeBandShelvesState&) = default;
};

/** A three-band tone control from two first-order shelves multiplied into one section: "GainLow"
    below "FreqLowMid", "GainMid" between the corners, "GainHigh" above "FreqMidHigh" (corners
    designed below half the rate). A change is designed at the next processing call, unsmoothed.
    Tail 100 ms. Audio thread: no allocation. */
class ThreeBandShelves : public FilterEffect
{
public:
    explicit ThreeBandShelves(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t freqLowMid, freqMidHigh, gainLow, gainMid, gainHigh;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    void SetFreqLowMid(ThreeBandShelvesState& s, float v) noexcept { Store(s, s.lowMid, v); }
    void SetFreqMidHigh(ThreeBandShelvesState& s, float v) noexcept { Store(s, s.midHigh, v); }
    void SetGainLow(ThreeBandShelvesState& s, float v) noexcept { Store(s, s.gainLow, v); }
    void SetGainMid(ThreeBandShelvesState& s, float v) noexcept { Store(s, s.gainMid, v); }
    void SetGainHigh(ThreeBandShelvesState& s, float v) noexcept { Store(s, s.gainHigh, v); }
    [[nodiscard]] float GetFreqLowMid(const ThreeBandShelvesState& s) const noexcept { return s.lowMid.Load(); }
    [[nodiscard]] float GetFreqMidHigh(const ThreeBandShelvesState& s) const noexcept { return s.midHigh.Load(); }
    [[nodiscard]] float GetGainLow(const ThreeBandShelvesState& s) const noexcept { return s.gainLow.Load(); }
    [[nodiscard]] float GetGainMid(const ThreeBandShelvesState& s) const noexcept { return s.gainMid.Load(); }
    [[nodiscard]] float GetGainHigh(const ThreeBandShelvesState& s) const noexcept { return s.gainHigh.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    static void Store(ThreeBandShelvesState& state, RelaxedValue<float>& field, float value) noexcept
    {
        field.Store(value);
        state.dirty.Raise();
    }
};

} // namespace qel
