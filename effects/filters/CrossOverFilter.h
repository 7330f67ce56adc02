#pragma once

#include "dsp/Crossover.h"
#include "dsp/SosCascade.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Edges, band choice, gain and the per-channel filters of one crossover band, all inline (a
    voice's clone is one arena copy). */
class CrossOverFilterState : public FilterEffectState
{
public:
    explicit CrossOverFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Designs for the new rate; the selected band's filters start from rest. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    /** Zeroes one channel's filters of the band in use. */
    void ClearChannel(std::uint32_t channel) noexcept;

    RelaxedValue<float> lowEdge { 200.0f };
    RelaxedValue<float> highEdge { 2000.0f };
    RelaxedValue<int> type { 1 };

    std::array<SosCascade2, maxChannels> lowFilters {};
    std::array<FourthOrderSection, maxChannels> firstBandFilters {};
    std::array<FourthOrderSection, maxChannels> secondBandFilters {};
    std::array<SosCascade2, maxChannels> highFilters {};
    float gain = 1.0f;
    int designedType = 1;
    double designGain = 0.0; // the design's own gain the band's filters were loaded with; 0 none
    double designedLower = 0.0; // the band's edges over the rate as last designed
    double designedUpper = 0.0;
    SosCascade2::SectionEnergies edgeEnergies {}; // of the low or high band's sections as designed
    StateEnergy<4> bandEnergy;                    // of the middle band's sections as designed

protected:
    friend class ElementState;
    CrossOverFilterState(const CrossOverFilterState&) = default;
};

/** One band of a three-way crossover with 24 dB per octave slopes (a Butterworth design run
    twice): "Type" 0 the low band below "LowFrequency", 2 the high band above "HighFrequency",
    1 the band between them, unity at its reference. Edges are designed below half the rate. A
    band narrower than a semitone (high edge over low edge r below 2^(1/12)) fades with
    (r - 1) / (2^(1/12) - 1): silent at r = 1 and below, full at a semitone. Tail one second.
    Audio thread: no allocation. */
class CrossOverFilter : public FilterEffect
{
public:
    explicit CrossOverFilter(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t lowFrequency, highFrequency, type;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    /** The narrow band's level: (r - 1) / (2^(1/12) - 1) limited to 0..1. Any thread. */
    [[nodiscard]] static float NarrowBandGain(float ratio) noexcept;

    void SetLowFrequency(CrossOverFilterState& state, float value) noexcept;
    void SetHighFrequency(CrossOverFilterState& state, float value) noexcept;
    void SetType(CrossOverFilterState& state, int value) noexcept;
    [[nodiscard]] float GetLowFrequency(const CrossOverFilterState& state) const noexcept { return state.lowEdge.Load(); }
    [[nodiscard]] float GetHighFrequency(const CrossOverFilterState& state) const noexcept
    {
        return state.highEdge.Load();
    }
    [[nodiscard]] int GetType(const CrossOverFilterState& state) const noexcept { return state.type.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** Designs the selected band when the state is dirty; clearing zeroes its filters' state.
        Audio thread (or Prepare). */
    void UpdateCoefficients(CrossOverFilterState& state, bool clearing) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
