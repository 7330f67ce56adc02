#pragma once

#include "dsp/AllpassStage.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Values and one all-pass chain per channel (inline, so a voice's clone takes nothing but its own
    arena bytes). */
class PhasorFilterState : public FilterEffectState
{
public:
    explicit PhasorFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override
    {
        return CloneAtRest(arena, *this, &PhasorFilterState::channels);
    }

    /** The stage states cleared. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The stage states to 0; coefficients and the held feedback samples stay. */
    void Reset() noexcept override;

    static constexpr int maxStages = 24;

    struct Channel
    {
        std::array<AllpassStage, maxStages> stages {};
        float held = 0.0f;

        void ClearState() noexcept
        {
            for (auto& stage : stages)
                stage.Init();
            held = 0.0f;
        }
    };

    RelaxedValue<float> depth { 1.0f };
    RelaxedValue<float> feedback { 0.7f };
    RelaxedValue<float> spread { 0.0f };
    RelaxedValue<int> order { 3 };
    RelaxedValue<int> cutoffMode { 0 };
    std::array<Channel, maxChannels> channels {};

protected:
    friend class ElementState;
    PhasorFilterState(const PhasorFilterState&) = default;
};

/** "Phasor Filter": per channel a chain of 2 x "Order" first-order all-pass stages with the
    chain's output fed back ("Feedback") and mixed with the dry signal ("Depth": dry 1/sqrt(1 + D^2),
    chain D/sqrt(1 + D^2)). "CutoffMode" "Default" tunes the whole chain to delay low frequencies by
    two periods of the key-tracked "Freq", "Symmetric" gives every stage a delay of one period over
    pi; channel j of N is raised by "Spread" x j / N semitones. The tuning stays below half the
    rate; the tail lasts until the feedback ring has fallen 120 dB (at most ten seconds), and an
    idle filter clears its chains. Audio thread: no allocation. */
class PhasorFilter : public FilterEffect
{
public:
    explicit PhasorFilter(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t freq, feedback, depth, spread, order, cutoffMode;
    };
    /** The ids of the effect's own parameters (its "Freq" is its own description), registered
        once per process. */
    [[nodiscard]] static const ParameterIds& Ids();

    /** Its "Freq" text: "1.5 kHz", "440 Hz" (case as written), a bare number in hertz, or a note
        name ("A3" is 440 Hz); blanks and the note a value text adds are ignored. Any thread. */
    [[nodiscard]] static bool FreqTextToValue(const Element* element, const String& text, float& value);

    void SetPhasorFreq(PhasorFilterState& state, float value) noexcept;
    [[nodiscard]] float GetPhasorFreq(const PhasorFilterState& state) const noexcept { return state.freq.Load(); }
    void SetFeedback(PhasorFilterState& state, float value) noexcept;
    [[nodiscard]] float GetFeedback(const PhasorFilterState& state) const noexcept { return state.feedback.Load(); }
    void SetDepth(PhasorFilterState& state, float value) noexcept;
    [[nodiscard]] float GetDepth(const PhasorFilterState& state) const noexcept { return state.depth.Load(); }
    void SetSpread(PhasorFilterState& state, float value) noexcept;
    [[nodiscard]] float GetSpread(const PhasorFilterState& state) const noexcept { return state.spread.Load(); }
    void SetOrder(PhasorFilterState& state, int value) noexcept;
    [[nodiscard]] int GetOrder(const PhasorFilterState& state) const noexcept { return state.order.Load(); }
    void SetCutoffMode(PhasorFilterState& state, int value) noexcept;
    [[nodiscard]] int GetCutoffMode(const PhasorFilterState& state) const noexcept { return state.cutoffMode.Load(); }

    /** The tuning of channel j of n at the element's rate, in Hz, held below half the rate. */
    [[nodiscard]] float ChannelFrequency(const PhasorFilterState& state, std::uint32_t j, std::uint32_t n) const noexcept;
    /** The low-frequency delay of one stage, in samples, for a tuning in Hz. */
    [[nodiscard]] float StageDelay(const PhasorFilterState& state, float tuning) const noexcept;

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;
};

} // namespace qel
