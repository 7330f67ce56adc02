#pragma once

#include "dsp/LFOHelper.h"
#include "dsp/QelFilterHelper.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>

namespace qel
{

/** The robotizer's values as set, its carrier and wobble oscillators and its knob filter, all by
    value: a voice's copy has a filter of its own. Frequencies and the filter knob are applied by
    the audio thread at the start of a call. */
class RobotizerState : public ProcessingElementState
{
public:
    explicit RobotizerState(ProcessingElement& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** Oscillators and filter take the rate; phases and filter memories run on. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    RelaxedValue<float> freq{1000.0f};
    RelaxedValue<float> depth{1.0f};
    RelaxedValue<float> fm{1.0f};
    RelaxedValue<float> cutoff{0.0f};
    RelaxedValue<float> mix{0.5f};

    // Audio thread after Prepare.
    LFOHelper carrier;
    LFOHelper wobble;
    QelFilterHelper filter{QelFilterHelper::kMaxChannels};

protected:
    friend class ElementState;
    RobotizerState(const RobotizerState&) = default;
};

/** Every channel times a unipolar sine carrier whose phase wobbles under a slow sine ("FM"),
    then an optional two-pole low-pass (Cutoff below 0) or high-pass (above 0), mixed with the dry
    input. No tail. Audio thread: no allocation. */
class Robotizer : public BasicProcessingElement
{
public:
    explicit Robotizer(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t freq, depth, fm, cutoff, mix;
    };
    [[nodiscard]] static const Ids& GetIds();

    template <RelaxedValue<float> RobotizerState::*Field> void Set(RobotizerState& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> RobotizerState::*Field>
    [[nodiscard]] float Get(const RobotizerState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    /** "Param0" to "Param4": Freq, Depth, FM, Cutoff, Mix. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; version -1 imports "RobotizerSpeed", "RobotizerDepth", "RobotizerFM",
        "WetMix" (percent above 1, 1 when missing) and "RobotizerCutOff". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0; }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
