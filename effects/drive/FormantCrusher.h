#pragma once

#include "dsp/SvfSection.h"
#include "effects/drive/DriveEffect.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The formant crusher's values as set, and per channel its vowel filter and its decimator, all
    inline: a voice's copy is a plain copy and allocates nothing. */
class FormantCrusherState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t maxChannels = 12;

    /** One channel's sample-and-hold with a ramp between the held values. */
    struct Decimator
    {
        float bite = 0.0f;      // copied from the state's bite at every update
        float current = 0.0f;   // the ramp's value
        float increment = 0.0f; // the ramp's step per sample
        float target = 0.0f;    // the sample last captured
        double phase = 0.0;     // samples left until the next capture
        double period = 1.0;    // samples between captures
    };

    explicit FormantCrusherState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Reset, then the filter and the period from the values. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Filter histories cleared; every decimator captures at the next sample from 0. */
    void Reset() noexcept override;

    RelaxedValue<float> morph{0.0f};
    RelaxedValue<float> q{10.0f};
    RelaxedValue<float> formant{0.0f};
    RelaxedValue<float> mix{1.0f};
    RelaxedValue<float> bite{0.2f};
    RelaxedValue<int> filterA{0};
    RelaxedValue<int> filterB{1};
    /** Raised by every setter but "Mix"; the next call redesigns. */
    DirtyFlag dirty{false};

    // Audio thread.
    SvfCoeffs design{};
    std::array<SvfState, maxChannels> sections{}; // a channel's integrator states
    std::array<Decimator, maxChannels> decimators{};

protected:
    friend class ElementState;
    FormantCrusherState(const FormantCrusherState&) = default;
};

/** "Formant Crusher": a resonant low-pass at the first formant of a vowel morphed geometrically
    from "Filter A" to "Filter B" and shifted by up to an octave ("Formant") (the cookbook design run
    as a state-variable section, dsp/SvfSection, which takes a new design at any sample), then a
    sample-and-hold at the sum of the two formant frequencies, blended by "Bite" between a
    staircase and a ramp, crossfaded with the dry signal by "Mix". One-second tail. Audio thread:
    no allocation. */
class FormantCrusher : public DriveEffect
{
public:
    explicit FormantCrusher(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t morph, q, formant, mix, bite, filterA, filterB;
    };
    [[nodiscard]] static const Ids& GetIds();

    struct Vowel
    {
        const char* text;
        double f1;
        double f2;
    };
    static constexpr int vowelCount = 11;
    /** The vowel of an index, held to the table (rule: an index never reads past it). */
    [[nodiscard]] static const Vowel& VowelAt(int index) noexcept;

    template <typename T, RelaxedValue<T> FormantCrusherState::*Field>
    void Set(FormantCrusherState& state, T value) noexcept
    {
        (state.*Field).Store(value);
        state.dirty.Raise();
    }
    void SetMix(FormantCrusherState& state, float value) noexcept { state.mix.Store(value); }
    template <typename T, RelaxedValue<T> FormantCrusherState::*Field>
    [[nodiscard]] T Get(const FormantCrusherState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    /** The filter and the capture period of every channel from the stored values. Audio thread. */
    void Update(FormantCrusherState& state) const noexcept;

    /** One second at the rate. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
