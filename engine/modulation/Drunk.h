#pragma once

#include <cstdint>

#include "dsp/LinearRamp.h"
#include "engine/element/ControlSignalSource.h"
#include "engine/modulation/SourceSupport.h"

namespace qel
{

/** A bounded random walk: every 32 frames the value moves by the walk speed ("Step", shown
    "Bandwidth", Hz) in a direction drawn with an adjustable bias, reflecting at the bounds; the
    output follows it through a smoothing ramp ("Rate", shown "Smooth", Hz). Trigger modes 0-2.

    Registered as "Drunk".

    Thread safety: parameters on the thread that changes the tree; voice operations and
    ComputeSignal on the audio thread.
*/
class Drunk : public ControlSignalSource
{
public:
    class State : public ControlSignalSourceState
    {
    public:
        explicit State(Drunk& owner) noexcept;
        /** A copy with its own seed, direction 1, the ramp at rest where the copied one stands, no
            held notes and no restart request. Audio thread. */
        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
        void Release(const RenderEvent& noteEvent) noexcept override;

        /** One step of c frames at rate sampleRate; nothing for a rate that is not positive. */
        void AdvanceWalk(std::uint32_t c, float sampleRate, bool bipolar) noexcept;

        float initialValue = 0.0f;
        float smoothingFrequency = 100.0f;
        float walkSpeed = 4.0f;
        float direction = 1.0f;
        float walkValue = 0.0f;
        float bias = 0.0f;
        LinearRamp ramp;
        std::int32_t heldNotes = 0;
        std::uint64_t generator = 0;
        bool restart = false;

    protected:
        State(const State&) noexcept = default;

    private:
        friend class ElementState; // CloneStateInto copy-constructs
    };

    struct ParameterIds
    {
        std::uint32_t initialValue = 0, bias = 0, step = 0, rate = 0, triggerMode = 0, bipolar = 0;
    };
    static const ParameterIds& RegisterParameters();

    explicit Drunk(const String& instanceName);

    // Float setters refuse values that are not finite (the reflection needs finite values).
    void SetInitialValue(State& s, float v) noexcept;
    [[nodiscard]] float GetInitialValue(const State& s) const noexcept { return s.initialValue; }
    void SetStep(State& s, float v) noexcept;
    [[nodiscard]] float GetStep(const State& s) const noexcept { return s.walkSpeed; }
    void SetRate(State& s, float v) noexcept;
    [[nodiscard]] float GetRate(const State& s) const noexcept { return s.smoothingFrequency; }
    void SetBias(State& s, float v) noexcept;
    [[nodiscard]] float GetBias(const State& s) const noexcept { return s.bias; }
    void SetTriggerMode(int mode);
    [[nodiscard]] int GetTriggerMode() const noexcept { return triggerMode; }
    void SetBipolar(bool on) noexcept;
    [[nodiscard]] bool GetBipolar() const noexcept { return bipolar; }

    /** Makes the seeds of this walk's states repeatable (the shared state is reseeded now). */
    void SetRandomSeed(std::uint64_t seed) noexcept;
    [[nodiscard]] std::uint64_t NextSeed(std::uint32_t stateId) noexcept { return seeds.Next(stateId); }

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] bool IsPerVoice(RenderContext&) override { return triggerMode != 0; }
    [[nodiscard]] bool IsPerVoiceForRelease(RenderContext&) override { return triggerMode != 0; }
    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset) override;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

private:
    std::int32_t triggerMode = 1;
    bool bipolar = true;
    source_support::SeedSource seeds;
};

} // namespace qel
