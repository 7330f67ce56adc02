#pragma once

#include "effects/delay-reverb/FilteredDelay.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** Ids of the simple delay's parameters ("DelayTime", "Feedback", "Cutoff", "Mix"). */
struct SimpleDelayParameterIds
{
    std::uint32_t delayTime, feedback, cutoff, mix;
};
/** Ids of the stereo delay's parameters ("Feedback", "LeftDelayTime", "RightDelayTime",
    "Cutoff", "Mix"). */
struct StereoDelayParameterIds
{
    std::uint32_t feedback, leftDelayTime, rightDelayTime, cutoff, mix;
};
[[nodiscard]] const SimpleDelayParameterIds& GetSimpleDelayParameterIds();
[[nodiscard]] const StereoDelayParameterIds& GetStereoDelayParameterIds();

/** The render state of the simple and stereo delays: the parameter values (stored by setters on
    any thread) and, in the shared state and each voice copy, the lines (10 s plus 2 samples
    each). The shared state's Prepare makes its own and those of the voice copies; a voice copy
    borrows a set, cleared when its voice starts. The voice template carries values only. */
class PlainDelayState : public ProcessingElementState
{
public:
    PlainDelayState(ProcessingElement& owner, bool stereoLines) : ProcessingElementState(owner), stereo(stereoLines) {}
    ~PlainDelayState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    /** The shared state makes its lines: one per output channel for the simple delay, two (left,
        right) for the stereo delay. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Every line restarts from silence; the values stay. */
    void Reset() noexcept override;

    /** Where a line's delay was last placed: the delay in samples and the (synced) value it came
        from. A tempo change that moves the delay by less than one sample keeps the placement. */
    struct Placement
    {
        double delay = -1.0;
        float value = -1.0f;
    };
    struct Dsp
    {
        std::vector<std::unique_ptr<FilteredDelay>> lines;
        std::array<Placement, 2> placed {};
    };
    /** The lines; null in the voice template, before Prepare and in a copy that got none. */
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }

    RelaxedValue<float> delayTime { 0.8f }; // seconds, or beats while synced
    RelaxedValue<float> leftDelayTime { 0.8f };
    RelaxedValue<float> rightDelayTime { 0.1f };
    RelaxedValue<float> feedback { 0.0f };
    RelaxedValue<float> cutoff { 0.0f };
    RelaxedValue<float> mix { 1.0f };

protected:
    friend class ElementState;
    /** Values only: CloneInto lends the copy its lines. */
    PlainDelayState(const PlainDelayState& other) noexcept;

private:
    bool stereo;
    VoiceDsp<Dsp> dsp;
};

using SimpleDelayState = PlainDelayState;
using StereoDelayState = PlainDelayState;

/** The plain feedback delays: "SimpleDelay", one line per channel read at the delay time's exact
    fraction, and "StereoDelay", a left and a right line a whole number of samples long mixed over
    the 1- to 12-channel layouts. The recirculated echo passes the knob filter; the echo heard is
    unfiltered. Setters store values (any thread); the block routine reads them once per call. */
template <bool Stereo>
class PlainDelay : public BasicProcessingElement
{
public:
    explicit PlainDelay(const String& instanceName = String());

    /** Converts the delay time(s) between seconds and beats at the last tempo, for both states,
        then reports them changed. */
    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.load(); }

    /** Simple delay: endless. Stereo delay: the longer line's time, or the time its echoes take
        to fall 90 dB; endless at Feedback 1 or beyond 10 s. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Version -1 documents: "WetMix" (a percentage above 1; Mix 1 without it) and "Filter". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    template <RelaxedValue<float> PlainDelayState::*Field>
    void SetState(PlainDelayState& state, float value)
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> PlainDelayState::*Field>
    float GetState(const PlainDelayState& state) const
    {
        return (state.*Field).Load();
    }

    /** The tempo the last block ran at (120 before the first). */
    [[nodiscard]] float GetLastTempo() const noexcept { return lastTempo.load(); }

    /** Seconds of a delay value: the value itself, or beats at the last tempo while synced, at
        most 10 s. */
    [[nodiscard]] float DelaySeconds(float value) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;

private:
    std::atomic<bool> sync { false };
    std::atomic<float> lastTempo { 120.0f };
};

using SimpleDelay = PlainDelay<false>;
using StereoDelay = PlainDelay<true>;

extern template class PlainDelay<false>;
extern template class PlainDelay<true>;

} // namespace qel
