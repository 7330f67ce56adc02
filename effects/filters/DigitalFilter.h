#pragma once

#include "dsp/DigitalFilterDesign.h"
#include "dsp/FirstOrderSection.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qel
{

/** One channel of the digital filter: 16 double-precision state-variable sections and a
    first-order part. */
struct DigitalFilterChannel
{
    std::array<SvfSection, DigitalFilterDesign::maxSections> sections {};
    FirstOrderSection firstOrder;
};

/** Values, design and channel filters of the digital filter ("Freq", "Q" and "KeyTracking" are
    the frame's fields, with this effect's own ranges). The channel filters of the shared and
    template states live on the heap; a voice's clone takes them from the voice's arena when it is
    prepared, and copies the values only. */
class DigitalFilterState : public FilterEffectState
{
public:
    explicit DigitalFilterState(ProcessingElement& owner) noexcept;
    DigitalFilterState& operator=(const DigitalFilterState&) = delete;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** One channel filter per output channel (at most 12), reset; the next block redesigns and
        loads at once, so a new rate or width takes effect at once. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Clears every section's memory; coefficients stay. */
    void Reset() noexcept override;
    /** Clears one channel's memories (after a non-finite sample reached them). */
    void ResetChannel(std::uint32_t channel) noexcept;

    RelaxedValue<int> type { 0 };
    RelaxedValue<int> slope { 1 };
    RelaxedValue<float> spread { 0.0f };
    RelaxedValue<float> gain { 0.0f };
    RelaxedValue<float> bandwidth { 1.0f };
    RelaxedValue<bool> immediate { true }; // the next load jumps instead of gliding
    DigitalFilterDesign design;
    std::size_t loadedSections = 0;
    // The structure the sections were last loaded for (audio thread): a design of another
    // type or order is no continuation of their memories.
    int loadedType = -1;
    unsigned loadedOrder = 0;

    [[nodiscard]] DigitalFilterChannel* GetChannels() const noexcept { return channels; }
    [[nodiscard]] std::uint32_t GetChannelCount() const noexcept { return channelCount; }

protected:
    friend class ElementState;
    DigitalFilterState(const DigitalFilterState& other) noexcept;

private:
    DigitalFilterChannel* channels = nullptr;
    std::uint32_t channelCount = 0;
    BlockArena* arena = nullptr; // a voice clone's arena; nullptr: heap storage
    std::vector<DigitalFilterChannel> heapChannels;
};

/** A multimode filter of order 1 to 16: "Type" low pass, high pass, band pass, notch, low shelf,
    high shelf, peak; "Slope" 6 to 96 dB per octave; "Q" reshapes the cascade (Butterworth at
    0.7071); "Gain" for shelves and peak, "Bandwidth" in octaves for the band responses; "Spread"
    detunes left- and right-side channels apart; "KeyTracking" (-1 to 1) follows the voice's note.
    Double-precision state-variable sections (SvfSection) glide to new coefficients (1/32 per
    sample), except on the first block after a voice start or a Prepare, which loads at once, and
    for a design far from the last (an octave, a doubled damping or tap weight), which starts the
    channel at rest and loads at once. The cut-off is held at 10 to 22,000 Hz
    and designed below half the sample rate. Tail one second. Audio thread: no allocation. */
class DigitalFilter : public FilterEffect
{
public:
    explicit DigitalFilter(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t type, slope, freq, keyTracking, spread, q, gain, bandwidth;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    void SetType(DigitalFilterState& state, int value) noexcept { StoreAndMark(state.type, state, value); }
    [[nodiscard]] int GetType(const DigitalFilterState& state) const noexcept { return state.type.Load(); }
    void SetSlope(DigitalFilterState& state, int value) noexcept { StoreAndMark(state.slope, state, value); }
    [[nodiscard]] int GetSlope(const DigitalFilterState& state) const noexcept { return state.slope.Load(); }
    void SetSpread(DigitalFilterState& state, float value) noexcept { StoreAndMark(state.spread, state, value); }
    [[nodiscard]] float GetSpread(const DigitalFilterState& state) const noexcept { return state.spread.Load(); }
    void SetGain(DigitalFilterState& state, float value) noexcept { StoreAndMark(state.gain, state, value); }
    [[nodiscard]] float GetGain(const DigitalFilterState& state) const noexcept { return state.gain.Load(); }
    void SetBandwidth(DigitalFilterState& state, float value) noexcept { StoreAndMark(state.bandwidth, state, value); }
    [[nodiscard]] float GetBandwidth(const DigitalFilterState& state) const noexcept
    {
        return state.bandwidth.Load();
    }

    /** The base, then the voice's note and an immediate load (the base's values raise dirty). */
    void StartVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    /** The base, then the note only: it takes effect at the next redesign something else asks for. */
    void RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent) override;

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** Channel c's cut-off over the sample rate, after spread and key tracking. */
    [[nodiscard]] double GetChannelCutoff(const DigitalFilterState& state, std::uint32_t channel) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    template <typename T>
    static void StoreAndMark(RelaxedValue<T>& field, DigitalFilterState& state, T value) noexcept
    {
        field.Store(value);
        state.dirty.Raise();
    }
};

} // namespace qel
