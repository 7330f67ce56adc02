#pragma once

#include "dsp/SvfSection.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Values and the formant sections of the vowel filter: four per channel, inline, so a voice's
    clone is one arena copy. */
class VowelFilterState : public FilterEffectState
{
public:
    explicit VowelFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Sections cleared; the next block designs them at the new rate. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Section memories to 0; coefficients and parameters stay. */
    void Reset() noexcept override;

    static constexpr int maxFormants = 4;

    RelaxedValue<float> morph { 0.0f };
    RelaxedValue<float> formantQ { 10.0f };
    RelaxedValue<float> shift { 0.0f }; // octaves
    RelaxedValue<int> vowelA { 0 };
    RelaxedValue<int> vowelB { 1 };
    RelaxedValue<int> type { 1 };
    RelaxedValue<int> formantCount { 3 };
    /** Formant by formant: its design, and its states for the channels together. */
    std::array<SvfCoeffs, maxFormants> designs {};
    std::array<std::array<SvfState, maxChannels>, maxFormants> sections {};

protected:
    friend class ElementState;
    VowelFilterState(const VowelFilterState&) = default;
};

/** "Vowel Filter": up to four second-order sections in parallel ("NumFormants", 1 to 4) at the
    formant frequencies of a vowel, moved linearly in Hz from vowel "FilterA" to vowel "FilterB"
    by "Morph" and shifted together by "Formant" octaves, all with one "Q". "Mode" picks band-pass
    sections ("BP2", summed) or low-pass and high-pass ones ("LP2", "HP2", the sum divided by the
    count); another mode is low-pass. The sections are the cookbook designs run as
    state-variable sections (dsp/SvfSection), which take a new design at any sample without
    ringing up. Vowel and
    count indexes are held inside their tables where used. The tail is one second (the slowest ring, 125 Hz at Q 20, falls 120 dB in 0.7 s); an idle
    filter clears its sections. Audio thread: no allocation. */
class VowelFilter : public FilterEffect
{
public:
    explicit VowelFilter(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t morph, q, formant, filterA, filterB, mode, numFormants;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    /** The eleven vowels' four formant frequencies in Hz, in the order of the "FilterA" names. */
    static constexpr std::size_t vowelCount = 11;
    static const std::array<std::array<double, 4>, vowelCount> VowelFormants;

    void SetMorph(VowelFilterState& s, float v) noexcept { Store(s, s.morph, v); }
    void SetFormantQ(VowelFilterState& s, float v) noexcept { Store(s, s.formantQ, v); }
    void SetFormant(VowelFilterState& s, float v) noexcept { Store(s, s.shift, v); }
    void SetFilterA(VowelFilterState& s, int v) noexcept { Store(s, s.vowelA, v); }
    void SetFilterB(VowelFilterState& s, int v) noexcept { Store(s, s.vowelB, v); }
    void SetMode(VowelFilterState& s, int v) noexcept { Store(s, s.type, v); }
    void SetNumFormants(VowelFilterState& s, int v) noexcept { Store(s, s.formantCount, v); }
    [[nodiscard]] float GetMorph(const VowelFilterState& s) const noexcept { return s.morph.Load(); }
    [[nodiscard]] float GetFormantQ(const VowelFilterState& s) const noexcept { return s.formantQ.Load(); }
    [[nodiscard]] float GetFormant(const VowelFilterState& s) const noexcept { return s.shift.Load(); }
    [[nodiscard]] int GetFilterA(const VowelFilterState& s) const noexcept { return s.vowelA.Load(); }
    [[nodiscard]] int GetFilterB(const VowelFilterState& s) const noexcept { return s.vowelB.Load(); }
    [[nodiscard]] int GetMode(const VowelFilterState& s) const noexcept { return s.type.Load(); }
    [[nodiscard]] int GetNumFormants(const VowelFilterState& s) const noexcept { return s.formantCount.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The sections of every channel from the state's values at the element's rate. Audio
        thread. */
    void UpdateCoefficients(VowelFilterState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    template <typename T>
    static void Store(VowelFilterState& state, RelaxedValue<T>& field, T value) noexcept
    {
        field.Store(value);
        state.dirty.Raise();
    }
};

} // namespace qel
