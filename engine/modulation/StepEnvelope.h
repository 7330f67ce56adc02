#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/element/CheckedValue.h"
#include "engine/element/ControlSignalSource.h"
#include "foundation/SignalN.h"

namespace qel
{

class StepEnvelope;

/** The render state of a step envelope: its rate, position and smoothing. */
class StepEnvelopeState : public ControlSignalSourceState
{
public:
    explicit StepEnvelopeState(StepEnvelope& owner) noexcept;
    /** A copy with no held notes. Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    void Release(const RenderEvent& noteEvent) noexcept override;

    /** Step rate in hertz, or step length in beats while synced. */
    float freq = 0.25f;
    /** Steps played since the last restart. */
    double position = 0.0;
    float smooth = 0.0f;
    float smoothingCoefficient = 0.0f;
    float smoothedValue = 0.0f;
    std::uint32_t lastSubBlockLength = 32;
    std::int32_t heldNotes = 0;
    float manualTrigger = 0.0f;
    bool manuallyTriggered = false;

protected:
    StepEnvelopeState(const StepEnvelopeState&) noexcept = default;

private:
    friend class ElementState; // CloneStateInto copy-constructs
};

//==================================================================================================
/** A cyclic pattern of up to 128 step levels played at a step rate in hertz, or synced as a note
    length in beats. Levels are held ("InterpolationMode" 0) or joined by a periodic monotone
    spline (1), then optionally smoothed. Trigger mode 0 follows the song position, 1 restarts per
    voice, 2 restarts at the first of overlapping notes. The step being played is published through
    an atomic that editors poll (GetReportedStep); nothing is emitted on the audio thread.

    The levels are stored in the attribute "Levels" (blank-separated numbers, always with '.').
    Registered as "StepEnvelope" (display "Step Envelope").

    Thread safety: parameters and XML on the thread that changes the tree; voice operations and
    ComputeSignal on the audio thread; GetReportedStep any thread.
*/
class StepEnvelope : public ControlSignalSource
{
public:
    static constexpr int maxSteps = 128;

    struct Curve
    {
        float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f;
    };

    struct ParameterIds
    {
        std::uint32_t numSteps = 0;
        std::array<std::uint32_t, maxSteps> level{};
        std::uint32_t freq = 0, manualTrigger = 0, retrigger = 0, bipolar = 0, interpolationMode = 0, smooth = 0;
    };
    static const ParameterIds& RegisterParameters();

    explicit StepEnvelope(const String& instanceName);

    /** Steps 1..128; values outside are clamped (scripts may send anything). */
    void SetNumSteps(int count) noexcept;
    [[nodiscard]] int GetNumSteps() const noexcept { return numSteps; }
    void SetLevel(int index, float value) noexcept;
    [[nodiscard]] float GetLevel(int index) const noexcept;
    void SetTriggerMode(int mode);
    [[nodiscard]] int GetTriggerMode() const noexcept { return triggerMode; }
    void SetBipolar(bool on);
    [[nodiscard]] bool GetBipolar() const noexcept { return IsBipolar(); }
    void SetInterpolationMode(int mode) noexcept { interpolationMode = mode; }
    [[nodiscard]] int GetInterpolationMode() const noexcept { return interpolationMode; }
    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return syncToHost; }
    void SetFreq(StepEnvelopeState& s, float v) noexcept { s.freq = v; }
    [[nodiscard]] float GetFreq(const StepEnvelopeState& s) const noexcept { return s.freq; }
    void SetSmooth(StepEnvelopeState& s, float v) noexcept { s.smooth = v; }
    [[nodiscard]] float GetSmooth(const StepEnvelopeState& s) const noexcept { return s.smooth; }
    void SetManualTrigger(StepEnvelopeState& s, float v) noexcept;
    [[nodiscard]] float GetManualTrigger(const StepEnvelopeState& s) const noexcept { return s.manualTrigger; }

    /** The step last played by the most recently started state, or -1 before any. Any thread. */
    [[nodiscard]] int GetReportedStep() const noexcept { return reportedStep.load(std::memory_order_relaxed); }

    /** Emitted on the rendering thread when the most recently started state plays another step
        than the one last reported, and at its first rendering: the element and the step (valid).
        Observers must not block. */
    Signal<const StepEnvelope*, CheckedValue<unsigned int>> stepChanged;
    /** The step index of a position (steps), floored modulo the number of steps. Any thread. */
    [[nodiscard]] int StepIndexAt(double position) const noexcept;

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    [[nodiscard]] bool IsPerVoice(RenderContext&) override { return triggerMode != 0; }
    [[nodiscard]] bool IsPerVoiceForRelease(RenderContext&) override { return triggerMode != 0; }
    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset) override;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

private:
    void UpdateCurve() noexcept;
    void Smooth(StepEnvelopeState& state, float* out, std::uint32_t numFrames) const noexcept;

    bool syncToHost = true;
    std::int32_t interpolationMode = 0;
    std::int32_t triggerMode = 0;
    std::array<float, maxSteps> levels{};
    std::array<float, maxSteps> tangents{};
    std::array<Curve, maxSteps> curve{};
    bool curveOutOfDate = true;
    std::int32_t numSteps = 16;
    float tempo = 120.0f;
    std::atomic<std::int32_t> reportedStep{-1};
    std::uint32_t reportedStateId = 0; // audio thread: the state whose step was reported last
    bool stepReportValid = false;      // audio thread
};

} // namespace qel
