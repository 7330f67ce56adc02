#pragma once

#include "dsp/SvfSection.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The auto-wah's values as set, its envelope follower and its two-pole low-pass held by value
    (the taps of a state-variable section and twelve channels of its states): a voice's copy
    carries them all and its Prepare clears the states. */
class AutoWahState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t maxChannels = 12;

    explicit AutoWahState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** The filter's memories and design cleared, the design grid restarted. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The filter's memories to 0; the envelope and the coefficients stay. */
    void Reset() noexcept override;

    RelaxedValue<float> q{1.0f};
    RelaxedValue<float> sensitivity{0.69f};
    RelaxedValue<float> drive{0.0f};
    RelaxedValue<float> gain{1.0f};

    // Audio thread.
    float envelope = 0.0f;
    float inputLevel = 0.0f;
    float frequency = 0.0f; // Hz of the last design
    // A state-variable section, whose states keep their meaning as the envelope moves the
    // design (a direct form's memories, met by a far design every few frames, rang out).
    SvfTaps taps;
    std::array<SvfState, maxChannels> states{};
    std::uint32_t gridPosition = 0; // frames since the last design, on a fixed 32-frame grid

protected:
    friend class ElementState;
    AutoWahState(const AutoWahState&) = default;
};

/** An envelope follower on the input level sets, every 32 frames, the cut-off of a resonant
    two-pole low-pass on every channel, followed by a soft saturator with make-up gain.
    Audio thread: no allocation. */
class AutoWah : public BasicProcessingElement
{
public:
    explicit AutoWah(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t q, sensitivity, drive, gain;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** The low-pass for a design value u (0.001 .. 0.999 of 20 kHz) at the state's rate, the
        frequency held below half the rate. */
    static void Design(AutoWahState& state, float u, float q, float sampleRate) noexcept;

    template <RelaxedValue<float> AutoWahState::*Field> void Set(AutoWahState& state, float value) noexcept
    {
        (state.*Field).Store(value);
        if constexpr (Field == &AutoWahState::q)
            ResetTail();
    }
    template <RelaxedValue<float> AutoWahState::*Field> [[nodiscard]] float Get(const AutoWahState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    /** "Param0" to "Param3": Gain, Sensitivity, Q, Drive. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Version 1 ("AutoWahVersion"). */
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    /** The base read; version -1 imports the "AutoWah..." names; below version 1 the stored gain
        is the reciprocal of today's. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    /** The envelope's release and the 120 dB ringing of the closed filter at its quality. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
