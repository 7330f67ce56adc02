#pragma once

#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Values, coefficient and the twelve channel memories of the one-pole filter. */
class OnePoleState : public FilterEffectState
{
public:
    explicit OnePoleState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The channel memories to 0. */
    void Reset() noexcept override { memories.fill(0.0f); }

    RelaxedValue<int> mode { 0 };
    float a = 0.0f;
    std::array<float, maxChannels> memories {};

protected:
    friend class ElementState;
    OnePoleState(const OnePoleState&) = default;
};

/** A 6 dB per octave filter: y += (x - y)(1 - a), a = exp(-2 pi f / rate), with "Mode" 0 giving
    the low-pass y and any other mode the high-pass x - y. The cut-off follows the note with
    "KeyTracking" and stays below half the sample rate. The tail is the time the memory takes to
    fall by 120 dB (at most one second); when the effect goes idle its memories are cleared, so
    sound that returns starts from rest. Audio thread: no allocation. */
class OnePole : public FilterEffect
{
public:
    explicit OnePole(const String& instanceName = String());

    [[nodiscard]] static std::uint32_t ModeId();

    /** Read per call: no redesign. */
    void SetMode(OnePoleState& state, int value) noexcept { state.mode.Store(value); }
    [[nodiscard]] int GetMode(const OnePoleState& state) const noexcept { return state.mode.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** a from the state's tracked frequency at the element's rate. Audio thread. */
    void UpdateCoefficient(OnePoleState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;
};

} // namespace qel
