#pragma once

#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>

namespace qel
{

/** Which of the two ramp-law effects: the peak compressor or the gate. */
enum class CompGateType : int
{
    Compressor = 0,
    Gate = 1,
};

/** Ids of the parameters both instances share, registered once per process. */
struct CompGateParameterIds
{
    std::uint32_t threshold, attack, release, ratio, makeUp, mix;
};

/** The values as set (any thread) and the ramp: gain, its target, the step per frame and the
    frames left of the attack and release ramps (audio thread). Everything is inline, so a voice's
    copy is a plain copy; the ramp survives prepare and reset. */
template <CompGateType Type>
class CompGateState : public ProcessingElementState
{
public:
    explicit CompGateState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    RelaxedValue<float> threshold{0.5f};
    RelaxedValue<float> attack{0.02f};
    RelaxedValue<float> release{0.05f};
    RelaxedValue<float> ratio{1.0f};
    RelaxedValue<float> makeUp{1.0f};
    RelaxedValue<float> mix{1.0f};

    // Audio thread.
    float gain = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    std::uint64_t attackLeft = 0;
    std::uint64_t releaseLeft = 0;

protected:
    friend class ElementState;
    CompGateState(const CompGateState&) = default;
};

/** "Compressor" and "Gate": the per-frame peak over every channel drives one gain along linear
    ramps as long as the attack and release times. The compressor falls to the ratio law's gain
    after a peak over the threshold and rises back to 1; the gate opens towards 1 while the input
    is over the threshold, holds for the attack time after the last such frame, then closes to 0
    over the release time. No look-ahead; one second of tail. Audio thread: no allocation. */
template <CompGateType Type>
class CompGate : public BasicProcessingElement
{
public:
    using State = CompGateState<Type>;

    explicit CompGate(const String& instanceName = String());

    [[nodiscard]] static const CompGateParameterIds& Ids();

    /** The ramp length in frames for a time at a rate: the truncated product, at least 1. */
    [[nodiscard]] static std::uint64_t RampFrames(float rate, float seconds) noexcept;

    /** Compressor: "Param0" .. "Param5" are Ratio, Threshold, Attack, Release, MakeUp, Mix; gate:
        "Param0" .. "Param2" are Threshold, Attack, Release. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 the "CompGate..." names this instance has. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    /** One second. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    template <RelaxedValue<float> State::*Field> void Set(State& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> State::*Field> [[nodiscard]] float Get(const State& state) const noexcept
    {
        return (state.*Field).Load();
    }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

using Compressor = CompGate<CompGateType::Compressor>;
using Gate = CompGate<CompGateType::Gate>;

extern template class CompGate<CompGateType::Compressor>;
extern template class CompGate<CompGateType::Gate>;

} // namespace qel
