#pragma once

#include "dsp/LFOHelper.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>

namespace qel
{

/** The ring modulator's values as set and its sine oscillator by value (a voice's copy carries
    the phase). */
class RingModulatorState : public ProcessingElementState
{
public:
    explicit RingModulatorState(ProcessingElement& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** The oscillator's rate; its phase runs on. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    RelaxedValue<float> mix{1.0f};
    RelaxedValue<float> freq{1000.0f};
    LFOHelper oscillator; // audio thread after Prepare

protected:
    friend class ElementState;
    RingModulatorState(const RingModulatorState&) = default;
};

/** Every channel times Mix sin + (1 - Mix) of one sine oscillator: from the input untouched (0)
    to pure ring modulation (1). 100 ms tail, in which the oscillator runs on. Audio thread: no
    allocation. */
class RingModulator : public BasicProcessingElement
{
public:
    explicit RingModulator(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t freq, mix;
    };
    [[nodiscard]] static const Ids& GetIds();

    template <RelaxedValue<float> RingModulatorState::*Field> void Set(RingModulatorState& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> RingModulatorState::*Field>
    [[nodiscard]] float Get(const RingModulatorState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    /** "Param0" Freq, "Param1" Mix. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; version -1 imports "WetMix" (percent above 1, 1 when missing) and
        "RingModulatorSpeed". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    /** 0.1 s of the rate, truncated. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
