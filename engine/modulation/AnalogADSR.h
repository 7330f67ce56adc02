#pragma once

#include <cstdint>

#include "dsp/LinearRamp.h"
#include "engine/element/ControlSignalSource.h"

namespace qel
{

/** Attack, decay, sustain, release shaped like an analogue circuit's charge and discharge: each
    segment a one-pole approach evaluated once per 32 frames. Times scale by key and velocity,
    "DynamicRange" scales the output by velocity, "Punch" holds the peak, "AttackDecayMode" makes
    it a one-shot, and "TriggerMode" 1 (Legato) shares one envelope between overlapping notes.

    Registered as "AnalogADSR" (display "Analog ADSR").

    Thread safety: parameters on the thread that changes the tree; voice operations and
    ComputeSignal on the audio thread.
*/
class AnalogADSR : public ControlSignalSource
{
public:
    enum Segment : std::int32_t
    {
        idle = 0,
        attack = 1,
        decay = 2,
        sustain = 3,
        release = 4,
    };

    class State : public ControlSignalSourceState
    {
    public:
        explicit State(AnalogADSR& owner) noexcept : ControlSignalSourceState(owner) {}
        /** A copy with no held notes and the sustain ramp at rest at 0. Audio thread. */
        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
        /** Recomputes the three coefficients for the rate. */
        void Prepare(std::uint16_t blockSize, float sampleRate) override;

        float attackTime = 0.001f;
        float decayTime = 0.05f;
        float sustainLevel = 1.0f;
        float releaseTime = 0.01f;
        float attackCoefficient = 1.0f;
        float decayCoefficient = 1.0f;
        float releaseCoefficient = 1.0f;
        std::int32_t segment = idle;
        float level = 0.0f;
        float manualTrigger = 0.0f;
        std::int32_t heldNotes = 0;
        /** Released by the note-on that started it (a release trigger): the release starts where
            the sustain would, after the attack and decay, not from the 0 of the start. */
        bool releaseAtSustain = false;
        bool attackDecayMode = false;
        std::uint32_t key = 60;
        std::uint32_t velocity = 0;
        float keyToDecay = 0.0f;
        float keyToAttack = 0.0f;
        float velToDecay = 0.0f;
        float velToAttack = 0.0f;
        float dynamicRange = 0.0f;
        float velocityGain = 1.0f;
        float punch = 0.0f;
        LinearRamp sustainRamp;

    protected:
        State(const State&) noexcept = default;

    private:
        friend class ElementState; // CloneStateInto copy-constructs
    };

    struct ParameterIds
    {
        std::uint32_t attackTime = 0, decayTime = 0, sustainLevel = 0, releaseTime = 0, manualTrigger = 0,
                      triggerMode = 0, attackDecayMode = 0, keyToAttack = 0, keyToDecay = 0, velToAttack = 0,
                      velToDecay = 0, invertVelocity = 0, dynamicRange = 0, punch = 0;
    };
    static const ParameterIds& RegisterParameters();

    explicit AnalogADSR(const String& instanceName);

    /** Per-sub-block coefficient of a segment time scaled by key and velocity amounts. */
    [[nodiscard]] float SegmentCoefficient(float time, float keyAmount, float velocityAmount, std::uint32_t key,
                                           std::uint32_t velocity) const noexcept;

    // Parameters.
    void SetAttackTime(State& s, float v) noexcept;
    [[nodiscard]] float GetAttackTime(const State& s) const noexcept { return s.attackTime; }
    void SetDecayTime(State& s, float v) noexcept;
    [[nodiscard]] float GetDecayTime(const State& s) const noexcept { return s.decayTime; }
    void SetSustainLevel(State& s, float v) noexcept;
    [[nodiscard]] float GetSustainLevel(const State& s) const noexcept { return s.sustainLevel; }
    void SetReleaseTime(State& s, float v) noexcept;
    [[nodiscard]] float GetReleaseTime(const State& s) const noexcept { return s.releaseTime; }
    void SetManualTrigger(State& s, float v) noexcept;
    [[nodiscard]] float GetManualTrigger(const State& s) const noexcept { return s.manualTrigger; }
    void SetAttackDecayMode(State& s, bool on) noexcept;
    [[nodiscard]] bool GetAttackDecayMode(const State& s) const noexcept { return s.attackDecayMode; }
    void SetKeyToAttack(State& s, float v) noexcept;
    [[nodiscard]] float GetKeyToAttack(const State& s) const noexcept { return s.keyToAttack; }
    void SetKeyToDecay(State& s, float v) noexcept;
    [[nodiscard]] float GetKeyToDecay(const State& s) const noexcept { return s.keyToDecay; }
    void SetVelToAttack(State& s, float v) noexcept;
    [[nodiscard]] float GetVelToAttack(const State& s) const noexcept { return s.velToAttack; }
    void SetVelToDecay(State& s, float v) noexcept;
    [[nodiscard]] float GetVelToDecay(const State& s) const noexcept { return s.velToDecay; }
    void SetDynamicRange(State& s, float v) noexcept;
    [[nodiscard]] float GetDynamicRange(const State& s) const noexcept { return s.dynamicRange; }
    void SetPunch(State& s, float v) noexcept { s.punch = v; }
    [[nodiscard]] float GetPunch(const State& s) const noexcept { return s.punch; }
    void SetTriggerMode(int mode);
    [[nodiscard]] int GetTriggerMode() const noexcept { return triggerMode; }
    void SetInvertVelocity(bool on) noexcept { invertVelocity = on; }
    [[nodiscard]] bool GetInvertVelocity() const noexcept { return invertVelocity; }

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] bool IsPerVoice(RenderContext&) override { return true; }
    [[nodiscard]] bool IsPerVoiceForRelease(RenderContext&) override { return true; }
    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset) override;
    void RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    void ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

    /** Attack and decay coefficients and (with gain) the velocity gain for the state's note. */
    void UpdateCoefficients(State& state, bool gain) const noexcept;
    /** Stores one of the values the attack and decay coefficients follow, and recomputes them once prepared. */
    void SetShapeValue(State& s, float State::*field, float v) const noexcept;

private:
    void Step(State& state, std::uint32_t frames) const noexcept;

    std::int32_t triggerMode = 0;
    bool invertVelocity = false;
};

} // namespace qel
