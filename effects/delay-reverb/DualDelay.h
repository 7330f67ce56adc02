#pragma once

#include "dsp/LFOHelper.h"
#include "dsp/LinearRamp.h"
#include "dsp/OnePole.h"
#include "dsp/PhantomDelay.h"
#include "dsp/SvfSection.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace qel
{

/** Ids of the dual delay's parameters, registered once per process. */
struct DualDelayParameterIds
{
    std::uint32_t delayTime, lowCut, highCut, peakFreq, peakGain, peakQ, feedback, mix, rotation, inputWidth,
        outputWidth, delayRatio, feedbackRatio, inputRotation, outputRotation, modDepth, modRate, modChannelOffset,
        interpolation;
};
[[nodiscard]] const DualDelayParameterIds& GetDualDelayParameterIds();

/** The dual delay's render state: the parameter values (stored by setters on any thread, the
    filter ones raising the filter flag) and, in the shared state and each voice copy, the two
    lines with their filters, glides and oscillators. The shared state's Prepare makes its own
    and those of the voice copies; a voice copy borrows a set, started from rest when its voice
    starts. */
class DualDelayState : public ProcessingElementState
{
public:
    explicit DualDelayState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~DualDelayState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Lines and filter memories cleared; glides, oscillator phases and read delays stay. */
    void Reset() noexcept override;

    /** One side's path: line, loop filters, base-delay glide, oscillator. Audio thread. */
    struct Side
    {
        PhantomDelay line;
        OnePoleSection lowpass, highpass;
        SvfSection peak; // state-variable: its states keep their meaning when the peak moves
        LinearRamp delay; // base delay in samples; 0 means never set
        float lastRead = 0.0f;
        LFOHelper lfo;
    };
    struct Dsp
    {
        std::array<Side, 2> sides; // L, R
    };
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }
    /** Both sides' lines, filters and oscillators for the block size and rate. Allocates. */
    [[nodiscard]] std::unique_ptr<Dsp> MakeDualDelaySides(std::uint16_t blockSize, float sampleRate) const;

    /** Filters redesigned at the next block. Any thread. */
    void MarkFiltersDirty() noexcept { filtersDirty.Raise(); }
    [[nodiscard]] bool TakeFiltersDirty() noexcept { return filtersDirty.Take(); }

    RelaxedValue<float> delayTime { 0.125f }; // seconds, or beats while synced
    RelaxedValue<float> lowCut { 20.0f };
    RelaxedValue<float> highCut { 20000.0f };
    RelaxedValue<float> peakFreq { 1000.0f };
    RelaxedValue<float> peakGain { 0.0f };
    RelaxedValue<float> peakQ { 1.0f };
    RelaxedValue<float> feedback { 0.3f };
    RelaxedValue<float> mix { 0.5f };
    RelaxedValue<float> rotation { 0.0f };
    RelaxedValue<float> inputWidth { 1.0f };
    RelaxedValue<float> outputWidth { 1.0f };
    RelaxedValue<float> delayRatio { 0.0f };
    RelaxedValue<float> feedbackRatio { 0.0f };
    RelaxedValue<float> inputRotation { 0.0f };
    RelaxedValue<float> outputRotation { 0.0f };
    RelaxedValue<float> modDepth { 0.0f }; // cents
    RelaxedValue<float> modRate { 1.0f };
    RelaxedValue<float> modChannelOffset { 1.0f };
    RelaxedValue<int> interpolation { 1 };

protected:
    friend class ElementState;
    DualDelayState(const DualDelayState& other) noexcept;

private:
    DirtyFlag filtersDirty;
    VoiceDsp<Dsp> dsp;
};

/** "DualDelay": two modulated lines, one per side, joined by a rotation in the feedback path;
    input and output pass width and rotation matrices, every pass through a line is low-passed,
    high-passed and optionally peaked, and the wet signal is mixed with the dry at equal power.
    Stereo outputs only; other layouts pass unchanged. */
class DualDelay : public BasicProcessingElement
{
public:
    explicit DualDelay(const String& instanceName = String());

    /** Converts DelayTime between seconds and beats at the last tempo for both states, reports it
        changed and has the tail asked for again. */
    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.load(); }

    enum class Effect
    {
        None,
        Tail,
        Filters,
        FiltersAndTail
    };
    template <RelaxedValue<float> DualDelayState::*Field, Effect effect>
    void SetState(DualDelayState& state, float value)
    {
        (state.*Field).Store(value);
        if constexpr (effect == Effect::Filters || effect == Effect::FiltersAndTail)
            state.MarkFiltersDirty();
        if constexpr (effect == Effect::Tail || effect == Effect::FiltersAndTail)
            ResetTail();
    }
    template <RelaxedValue<float> DualDelayState::*Field>
    float GetState(const DualDelayState& state) const
    {
        return (state.*Field).Load();
    }
    /** Stores the mode; the lines take it at the next block. */
    void SetInterpolation(DualDelayState& state, int value) { state.interpolation.Store(value); }
    int GetInterpolation(const DualDelayState& state) const { return state.interpolation.Load(); }

    /** Delay time in seconds of a DelayTime value: beats at the tempo while synced. */
    [[nodiscard]] double DelaySeconds(float value, float tempo) const noexcept;

    /** The time for the loop to fall by 90 dB; endless at Feedback 1 or with a peak boost. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Reports version 1. */
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    /** A document without a version holds ModDepth in the older unit: times 2 pi, at most 20. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;
    /** Glides and oscillators move on through the silence; lines and filters stay. */
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    struct Targets
    {
        std::array<float, 2> delay; // samples, L and R
    };
    [[nodiscard]] Targets UpdateTargets(const DualDelayState& state, float tempo) noexcept;
    void SetOscillators(const DualDelayState& state, DualDelayState::Dsp& dsp) const noexcept;

    std::atomic<bool> sync { false };
    std::atomic<float> lastTempo { 120.0f };
};

} // namespace qel
