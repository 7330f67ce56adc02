#pragma once

#include "dsp/FirstOrderSection.h"
#include "dsp/LinearRamp.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qel
{

class BlockArena;

/** The widener's values as set, and two delay rings (left, right) with their glides and the
    side shelf. The shared and template states keep their rings on the heap; a voice's copy takes
    the values only and its rings from the voice's arena when prepared. */
class WidenerState : public ProcessingElementState
{
public:
    explicit WidenerState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}
    WidenerState& operator=(const WidenerState&) = delete;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** Rings for the longest delay, cleared; the glides at the current Delay. Allocates only for
        the heap states, or when the rate grows. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Both rings and the shelf's memory to 0; glides and values stay. */
    void Reset() noexcept override;

    RelaxedValue<float> width{0.0f};
    RelaxedValue<float> delay{0.0f}; // ms: left delayed when negative, right when positive
    RelaxedValue<float> shelfFreq{10000.0f};
    RelaxedValue<float> shelfGain{0.0f}; // dB at half the rate

    // Audio thread after Prepare.
    std::uint32_t longestDelay = 0; // samples
    std::uint32_t ringLength = 0;
    std::array<float*, 2> rings{};
    std::array<std::uint32_t, 2> writeIndex{};
    std::array<LinearRamp, 2> glides{LinearRamp(0.0f), LinearRamp(0.0f)};
    FirstOrderCoeffs shelf;  // identity until the first block
    float shelfMemory = 0.0f;
    float designedFreq = -1.0f; // the shelf's design inputs; a change redesigns at the next block
    float designedGain = 0.0f;
    float designedRate = 0.0f;

protected:
    friend class ElementState;
    /** Values only: rings, glides and the shelf are the copy's own. */
    WidenerState(const WidenerState& other) noexcept;

private:
    BlockArena* arena = nullptr; // a voice copy's arena; nullptr: heap storage
    std::vector<float> heapRings;
};

/** Delays one channel of the first pair by up to 15 ms (the left for a negative Delay, the right
    for a positive one, gliding over 100 ms), scales the difference by 1 + Width through a
    first-order high shelf and rebuilds the pair. Further channels pass. Audio thread: no
    allocation. */
class Widener : public BasicProcessingElement
{
public:
    explicit Widener(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t delay, width, shelfFreq, shelfGain;
    };
    [[nodiscard]] static const Ids& GetIds();

    template <RelaxedValue<float> WidenerState::*Field> void Set(WidenerState& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> WidenerState::*Field> [[nodiscard]] float Get(const WidenerState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    /** "Param0" to "Param3": Width, Delay, HighShelfFreqSide, HighSelfGainSide. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; version -1 imports "WidenerWidth" and "WidenerDelay". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    /** The longest delay: ceil(0.015 s of the rate). */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** ceil(rate x 0.015000001). */
    [[nodiscard]] static std::uint32_t LongestDelay(float rate) noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
