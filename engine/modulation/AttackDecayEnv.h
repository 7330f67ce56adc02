#pragma once

#include <cstdint>

#include "engine/element/ControlSignalSource.h"

namespace qel
{

/** A one-shot envelope: the difference of two decaying exponentials, normalised to a peak of 1.
    It rises from 0, peaks once and falls back, whatever the note does. "DecayTime" sets the fall,
    "Attack" the rise as a fraction of the decay time (0.01 .. 0.99).

    Registered as "AttackDecayEnv" (display "Attack Decay").

    Thread safety: parameters on the thread that changes the tree; voice operations and
    ComputeSignal on the audio thread.
*/
class AttackDecayEnv : public ControlSignalSource
{
public:
    class State : public ControlSignalSourceState
    {
    public:
        explicit State(AttackDecayEnv& owner) noexcept : ControlSignalSourceState(owner) {}
        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
        /** Both components 0 and the coefficients set outright for the rate. */
        void Prepare(std::uint16_t blockSize, float sampleRate) override;

        float attack = 0.1f;
        float decayTime = 0.3f;
        float attackFactor = 0.0f;
        float decayFactor = 0.0f;
        float attackComponent = 0.0f;
        float decayComponent = 0.0f;
        float normalisation = 1.0f;

    protected:
        State(const State&) noexcept = default;

    private:
        friend class ElementState; // CloneStateInto copy-constructs
    };

    struct ParameterIds
    {
        std::uint32_t attack = 0, decayTime = 0;
    };
    static const ParameterIds& RegisterParameters();

    explicit AttackDecayEnv(const String& instanceName);

    void SetAttack(State& s, float v) noexcept;
    [[nodiscard]] float GetAttack(const State& s) const noexcept { return s.attack; }
    void SetDecayTime(State& s, float v) noexcept;
    [[nodiscard]] float GetDecayTime(const State& s) const noexcept { return s.decayTime; }

    /** Per-sub-block factors and the normalisation; not outright, it can only shrink. */
    void UpdateCoefficients(State& state, bool outright) const noexcept;

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] bool IsPerVoice(RenderContext&) override { return true; }
    [[nodiscard]] bool IsPerVoiceForRelease(RenderContext&) override { return true; }
    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset) override;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;
};

} // namespace qel
