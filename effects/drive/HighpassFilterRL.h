#pragma once

#include "effects/drive/DriveEffect.h"
#include "effects/drive/HighpassFilterRLCore.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>

namespace qel
{

/** The magnetic bass shaper's values as set and its core, inline: a voice's copy takes the
    values and the template's circuit, and its Prepare sets the ramps on their targets. */
class HighpassFilterRLState : public ProcessingElementState
{
public:
    explicit HighpassFilterRLState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** The stored values taken into the core; the ramps at rest on them. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Every channel's flux and Newton start 0. */
    void Reset() noexcept override { core.Reset(); }

    /** The values into the core: the circuit (resetting it) when it changed, the corner and
        gains gliding. Audio thread. */
    void TakeChanges() noexcept;

    RelaxedValue<float> highPass{1.0f};
    RelaxedValue<float> driveDb{0.0f};
    RelaxedValue<float> inputGainDb{0.0f};
    RelaxedValue<float> outputGainDb{0.0f};
    RelaxedValue<int> model{1};
    RelaxedValue<int> inductor{2};
    DirtyFlag circuitDirty;
    DirtyFlag highPassDirty;
    DirtyFlag gainsDirty;

    // Audio thread.
    HighpassFilterRLCore core;

protected:
    friend class ElementState;
    HighpassFilterRLState(const HighpassFilterRLState&) = default;
};

/** "Magnetic Bass Shaper": the RL high-pass of HighpassFilterRLCore with "HighPass" (Hz) as its
    corner parameter, "Model" ("Lin", "Model C", "Model I") and "Inductor" (two custom cores,
    "Fasel Red", "Fasel Yellow") choosing the core law, "Drive" dB into the core taken back at
    the output, and input and output gains. Setters store and raise a dirty flag; the next call
    takes the values (a model or inductor change resets the circuit, the others glide over
    100 ms). No tail. Audio thread: no allocation. */
class HighpassFilterRLProcessor : public DriveEffect
{
public:
    explicit HighpassFilterRLProcessor(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t highPass, drive, inputGain, outputGain, model, inductor;
    };
    [[nodiscard]] static const Ids& GetIds();

    void SetHighPass(HighpassFilterRLState& state, float value) noexcept;
    [[nodiscard]] float GetHighPass(const HighpassFilterRLState& state) const noexcept { return state.highPass.Load(); }
    template <RelaxedValue<float> HighpassFilterRLState::*Field>
    void SetGain(HighpassFilterRLState& state, float value) noexcept
    {
        (state.*Field).Store(value);
        state.gainsDirty.Raise();
    }
    template <RelaxedValue<float> HighpassFilterRLState::*Field>
    [[nodiscard]] float GetGain(const HighpassFilterRLState& state) const noexcept
    {
        return (state.*Field).Load();
    }
    template <RelaxedValue<int> HighpassFilterRLState::*Field>
    void SetIndex(HighpassFilterRLState& state, int value) noexcept
    {
        (state.*Field).Store(value);
        state.circuitDirty.Raise();
    }
    template <RelaxedValue<int> HighpassFilterRLState::*Field>
    [[nodiscard]] int GetIndex(const HighpassFilterRLState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0; }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
