#pragma once

#include "dsp/LFOHelper.h"
#include "effects/modulation/RotorLines.h"
#include "effects/modulation/StateFloatElement.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>

namespace qel
{

class BlockArena;

/** The one-way rotary speaker's values, its rotor LFO and four Doppler lines (input x
    microphone). A voice's copy takes the values and the rotor phase, and its lines from the
    voice's arena when prepared. */
class OneWayRotarySpeakerState : public ProcessingElementState
{
public:
    explicit OneWayRotarySpeakerState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}
    OneWayRotarySpeakerState& operator=(const OneWayRotarySpeakerState&) = delete;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** Lines of floor(0.5 fs), cleared; the rotor at phase 0. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The lines to 0; the rotor turns on. */
    void Reset() noexcept override;

    RelaxedValue<float> speed{1.57f};
    RelaxedValue<float> depth{0.27f};
    RelaxedValue<float> micDistance{1.1f};
    RelaxedValue<float> mix{1.0f};

    // Audio thread after Prepare.
    LFOHelper lfo;
    RotorLines lines;

protected:
    friend class ElementState;
    OneWayRotarySpeakerState(const OneWayRotarySpeakerState& other) noexcept;

private:
    BlockArena* arena = nullptr; // a voice copy's arena; nullptr: heap storage
};

/** One full-band rotor heard by two microphones: each output is its side's input delayed by the
    distance to its microphone plus the other input delayed by the distance to the other one,
    mixed linearly with the dry input. Stereo only (other layouts pass). Endless tail. */
class OneWayRotarySpeaker : public StateFloatElement<OneWayRotarySpeakerState, false>
{
public:
    explicit OneWayRotarySpeaker(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t speed, depth, micDistance, mix;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** "Param0" to "Param3": Speed, Depth, MicDistance, Mix. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 "WetMix" (percent above 1, 1 when missing),
        "OneWayRotarySpeakerSpeed", "OneWayRotarySpeakerDepth", "OneWayRotarySpeakerDistance". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0xFFFFFFFFu; }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
