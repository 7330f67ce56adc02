#pragma once

#include "dsp/LinearRamp.h"
#include "dsp/PhantomDelay.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** The track delay's render state: the delay time (stored by the setter on any thread) and, in
    the shared state and each voice copy, one delay line of 5 s and one glide per channel. The
    shared state's Prepare makes its own and those of the voice copies; a voice copy borrows a
    set, silent and at its own delay when its voice starts. The voice template carries the value
    only. */
class TrackDelayState : public ProcessingElementState
{
public:
    explicit TrackDelayState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~TrackDelayState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    /** The shared state sizes a line per output channel and sets every glide, without ramp, to
        the current delay. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Clears every line; the glides keep their values. */
    void Reset() noexcept override;

    struct Dsp
    {
        std::vector<PhantomDelay> lines;
        std::vector<LinearRamp> glides; // each channel's delay in samples
        std::uint32_t blockSize = 0;
        // The last target, the unrounded delay and the (synced) value it came from.
        float placedTarget = -1.0f;
        float placedExact = -1.0f;
        float placedValue = -1.0f;
    };
    /** The lines and glides; null in the voice template, before Prepare and in a copy that got
        none. */
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }
    /** Lines for the channels, block size and rate. Allocates. */
    [[nodiscard]] static std::unique_ptr<Dsp> MakeTrackDelayLines(std::uint32_t channels, std::uint16_t blockSize,
                                                                  float sampleRate);
    /** Every glide at rest at this state's delay. */
    void PlaceTrackDelay(Dsp& d, float sampleRate) const noexcept;

    RelaxedValue<float> delayTime { 0.0f }; // seconds, or beats while synced

protected:
    friend class ElementState;
    /** The value only: CloneInto lends the copy its lines. */
    TrackDelayState(const TrackDelayState& other) noexcept;

private:
    VoiceDsp<Dsp> dsp;
};

/** "TrackDelay": the whole bus later by one time of up to 5 s, no dry signal, no feedback; a
    change of the time glides over at least 100 ms and never faster than one sample per sample. */
class TrackDelay : public BasicProcessingElement
{
public:
    explicit TrackDelay(const String& instanceName = String());

    [[nodiscard]] static std::uint32_t GetDelayTimeParameterId();

    /** Converts the delay time between seconds and beats at the last tempo, for both states,
        then reports it changed. */
    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.load(); }

    void SetDelayTime(TrackDelayState& state, float value) { state.delayTime.Store(value); }
    float GetDelayTime(const TrackDelayState& state) const { return state.delayTime.Load(); }

    /** Seconds of a delay value: the value itself, or beats at the last tempo while synced;
        within 0 .. 5 s. */
    [[nodiscard]] float DelaySeconds(float value) const noexcept;
    [[nodiscard]] float GetLastTempo() const noexcept { return lastTempo.load(); }

    /** ceil(rate x 5 s), whatever the delay. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;

private:
    std::atomic<bool> sync { false };
    std::atomic<float> lastTempo { 120.0f };
};

} // namespace qel
