#pragma once

#include "dsp/OnePole.h"
#include "effects/drive/DriveEffect.h"
#include "effects/drive/DriveOversampling.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The wave shaper's values as set, its channels' pre low-pass and post high-pass and their
    samplers. A voice's copy takes the values; its Prepare designs and clears the rest. */
class WaveShaperState : public ProcessingElementState
{
public:
    explicit WaveShaperState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Sampler histories and filter memories cleared. */
    void Reset() noexcept override;

    RelaxedValue<float> inputGainDb{0.0f};
    RelaxedValue<float> outputGainDb{0.0f};
    RelaxedValue<float> amount{0.0f};
    RelaxedValue<float> knee{0.0f};
    RelaxedValue<float> preFreq{20000.0f};
    RelaxedValue<float> postFreq{20.0f};
    RelaxedValue<float> mix{1.0f};

    // Audio thread.
    std::array<OnePoleSection, DriveOversampling::maxChannels> preFilters{};
    std::array<OnePoleSection, DriveOversampling::maxChannels> postFilters{};
    float postGain = 0.0f; // the wet gain (output gain x mix) the high-passes' memories are at
    DriveOversampling samplers;

protected:
    friend class ElementState;
    WaveShaperState(const WaveShaperState&) = default;
};

/** Twelve static curves ("Mode") between an input gain and a one-pole low-pass ("PreFreq") in
    front and a one-pole high-pass ("PostFreq") and output gain behind, crossfaded with the dry
    signal by "Mix", the whole chain run at 1x to 16x. The drive 2^(8 "Amount") moves linearly
    through a call while Amount is modulated; "Knee" k gives the exponent p = 10^(k / 10) of the
    curves that use it. The tail follows the slower of the two filters. Audio thread: no
    allocation. */
class WaveShaper : public DriveEffect
{
public:
    explicit WaveShaper(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t inputGain, outputGain, amount, knee, mix, preFreq, postFreq, oversampling, mode;
    };
    [[nodiscard]] static const Ids& GetIds();

    static constexpr int curveCount = 12;

    /** One sample through a curve at drive a and knee exponent p (the curves as processed).
        Modes outside 0..11 return x. Any thread. */
    [[nodiscard]] static float Curve(int mode, float x, float a, float p) noexcept;

    /** The float setters and getters: a setter stores, and has the tail asked for again. */
    template <RelaxedValue<float> WaveShaperState::*Field> void Set(WaveShaperState& state, float value) noexcept
    {
        (state.*Field).Store(value);
        ResetTail();
    }
    template <RelaxedValue<float> WaveShaperState::*Field>
    [[nodiscard]] float Get(const WaveShaperState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    void SetMode(int value) noexcept { mode.Store(value); }
    [[nodiscard]] int GetMode() const noexcept { return mode.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    /** The drive at the call's first and last sample. */
    void DriveRange(RenderContext& context, const WaveShaperState& state, std::uint32_t numFrames, float& first,
                    float& last) noexcept;

    RelaxedValue<int> mode{0};
    ParameterInfo<float>* amountInfo = nullptr; // owned by the element's parameter list
};

} // namespace qel
