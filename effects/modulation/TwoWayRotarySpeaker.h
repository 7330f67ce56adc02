#pragma once

#include "dsp/LFOHelper.h"
#include "dsp/SvfSection.h"
#include "effects/modulation/RotorLines.h"
#include "effects/modulation/StateFloatElement.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

class BlockArena;

/** The two-way rotary speaker's values, its two rotor LFOs, eight Doppler lines (rotor x input x
    microphone) and the band filters per output. A voice's copy takes the values and rotor phases;
    its lines come from the voice's arena and its filters are its own. */
class TwoWayRotarySpeakerState : public ProcessingElementState
{
public:
    explicit TwoWayRotarySpeakerState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}
    TwoWayRotarySpeakerState& operator=(const TwoWayRotarySpeakerState&) = delete;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** Lines of floor(0.5 fs), cleared; both rotors at phase 0; the filters cleared. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Lines and filter memories to 0; the rotors turn on. */
    void Reset() noexcept override;

    RelaxedValue<float> lowSpeed{1.57f};
    RelaxedValue<float> highSpeed{1.92f};
    RelaxedValue<float> depth{0.27f};
    RelaxedValue<float> micDistance{1.1f};
    RelaxedValue<float> crossFrequency{2601.0f};

    // Audio thread after Prepare.
    LFOHelper lowLfo;
    LFOHelper highLfo;
    RotorLines lines; // low rotor 0..3, high rotor 4..7
    // State-variable sections, whose states keep their meaning when the crossover moves (a
    // direct form's ran away when it moved every few frames).
    std::array<SvfSection, 2> lowBand{};
    std::array<SvfSection, 2> highBand{};
    double designedCrossover = 0.0; // over the rate; 0 before the first design

protected:
    friend class ElementState;
    TwoWayRotarySpeakerState(const TwoWayRotarySpeakerState& other) noexcept;

private:
    BlockArena* arena = nullptr; // a voice copy's arena; nullptr: heap storage
};

/** A slow low rotor and a faster high rotor, each a pair of Doppler lines per output following the
    distance from a turning point to the microphones; the low rotor low-passed and the high rotor
    high-passed at the crossover (second order, Q 0.5), the high band subtracted so that the sum
    stays flat through the crossover. Stereo only (other layouts pass). Endless tail. */
class TwoWayRotarySpeaker : public StateFloatElement<TwoWayRotarySpeakerState, false>
{
public:
    explicit TwoWayRotarySpeaker(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t lowSpeed, highSpeed, depth, micDistance, crossFrequency;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** "Param0" to "Param4": LowSpeed, HighSpeed, Depth, MicDistance, CrossFrequency. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 the "TwoWayRotarySpeaker..." attributes of older documents. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0xFFFFFFFFu; }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
