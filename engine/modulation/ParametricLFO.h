#pragma once

#include <cstdint>

#include "engine/element/ControlSignalSource.h"

namespace qel
{

class ParametricLFO;

/** The render state of a parametric LFO: its shape parameters and phase position. */
class ParametricLFOState : public ControlSignalSourceState
{
public:
    explicit ParametricLFOState(ParametricLFO& owner) noexcept;
    /** A copy with no held notes and no restart request. Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    void Release(const RenderEvent& noteEvent) noexcept override;

    float freq = 0.5f;
    float phaseOffset = 0.0f;
    float shape = 0.0f;
    float pulseWidth = 0.5f;
    float symmetry = 0.0f;
    float swing = 0.0f;
    float depth = 1.0f;
    /** Phase position in cycles, 0 .. 2 (a pair of cycles, for the swing). */
    double position = 0.0;
    std::int32_t heldNotes = 0;
    bool restart = false;

protected:
    ParametricLFOState(const ParametricLFOState&) noexcept = default;

private:
    friend class ElementState; // CloneStateInto copy-constructs
};

//==================================================================================================
/** A periodic control signal shaped continuously: "Shape" (spike, triangle, square), "Symmetry"
    (falling ramp, triangle, rising ramp), "PulseWidth" (an exponential time warp that moves the mid
    crossing) and "Swing" (the first of each pair of cycles lasts longer). Rate in Hz or, synced, in
    beats per cycle. Trigger modes 0-3 as the LFO's.

    Registered as "ParametricLFO" (display "Parametric LFO").

    Thread safety: parameters on the thread that changes the tree; voice operations and
    ComputeSignal on the audio thread.
*/
class ParametricLFO : public ControlSignalSource
{
public:
    struct ParameterIds
    {
        std::uint32_t freq = 0, phase = 0, depth = 0, shape = 0, pulseWidth = 0, symmetry = 0, swing = 0, bipolar = 0,
                      retrigger = 0;
    };
    static const ParameterIds& RegisterParameters();

    explicit ParametricLFO(const String& instanceName);

    /** The waveform, -1..1, at a position (cycles, 0..2) for the shape parameters. Any thread. */
    [[nodiscard]] static float EvaluateShape(double position, float phase, float shape, float symmetry,
                                             float pulseWidth, float swing) noexcept;

    void SetFreq(ParametricLFOState& s, float v) noexcept;
    [[nodiscard]] float GetFreq(const ParametricLFOState& s) const noexcept { return s.freq; }
    void SetPhase(ParametricLFOState& s, float v) noexcept;
    [[nodiscard]] float GetPhase(const ParametricLFOState& s) const noexcept { return s.phaseOffset; }
    void SetShape(ParametricLFOState& s, float v) noexcept { s.shape = v; }
    [[nodiscard]] float GetShape(const ParametricLFOState& s) const noexcept { return s.shape; }
    void SetPulseWidth(ParametricLFOState& s, float v) noexcept { s.pulseWidth = v; }
    [[nodiscard]] float GetPulseWidth(const ParametricLFOState& s) const noexcept { return s.pulseWidth; }
    void SetSymmetry(ParametricLFOState& s, float v) noexcept { s.symmetry = v; }
    [[nodiscard]] float GetSymmetry(const ParametricLFOState& s) const noexcept { return s.symmetry; }
    void SetSwing(ParametricLFOState& s, float v) noexcept { s.swing = v; }
    [[nodiscard]] float GetSwing(const ParametricLFOState& s) const noexcept { return s.swing; }
    void SetDepth(ParametricLFOState& s, float v) noexcept { s.depth = v; }
    [[nodiscard]] float GetDepth(const ParametricLFOState& s) const noexcept { return s.depth; }
    void SetTriggerMode(int mode);
    [[nodiscard]] int GetTriggerMode() const noexcept { return triggerMode; }
    void SetBipolar(bool on) noexcept;
    [[nodiscard]] bool GetBipolar() const noexcept { return bipolar; }
    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return syncToHost; }

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] bool IsPerVoice(RenderContext&) override { return triggerMode == 1 || triggerMode == 2; }
    [[nodiscard]] bool IsPerVoiceForRelease(RenderContext&) override { return triggerMode == 1 || triggerMode == 2; }
    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset) override;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

private:
    std::int32_t triggerMode = 1;
    bool syncToHost = false;
    bool bipolar = true;
    float lastTempo = 120.0f;
};

} // namespace qel
