#pragma once

#include "effects/delay-reverb/FilteredDelay.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/StateFields.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace qel
{

/** Ids of the fat delay's parameters, registered once per process. */
struct FatDelayParameterIds
{
    std::uint32_t delayTime, feedback, diffusion, cutoff, mix;
};
[[nodiscard]] const FatDelayParameterIds& GetFatDelayParameterIds();

/** The fat delay's render state: the five values (stored by setters on any thread) and, in the
    shared state and each voice copy, the four sounding lines A, B (left channel's pair) and C, D
    (right channel's), each 20 s plus 2 samples. The shared state's Prepare makes its own and
    those of the voice copies; a voice copy borrows a set, cleared when its voice starts. */
class FatDelayState : public ProcessingElementState
{
public:
    explicit FatDelayState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~FatDelayState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Every line restarts from silence; the values stay. */
    void Reset() noexcept override;

    struct Dsp
    {
        std::array<std::unique_ptr<FilteredDelay>, 4> lines; // A, B, C, D
        float placedDelay = -1.0f; // x in samples and the (synced) value it came from
        float placedValue = -1.0f;
    };
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }

    RelaxedValue<float> delayTime { 0.1f }; // seconds, or beats while synced
    RelaxedValue<float> feedback { 0.0f };
    RelaxedValue<float> diffusion { 1.0f };
    RelaxedValue<float> cutoff { 0.0f };
    RelaxedValue<float> mix { 1.0f };

protected:
    friend class ElementState;
    FatDelayState(const FatDelayState& other) noexcept;

private:
    VoiceDsp<Dsp> dsp;
};

/** "FatDelay": a mono sum through four filtered feedback lines, two per side, at x, x (1 + s),
    x (2 - s) and 2x for the time x and the Diffusion s; the echo heard is unfiltered, the
    recirculated one passes the knob filter. */
class FatDelay : public BasicProcessingElement, public TailStateFields<FatDelay, FatDelayState>
{
public:
    explicit FatDelay(const String& instanceName = String());

    /** Converts DelayTime between seconds and beats at the last tempo for both states, reports it
        changed and has the tail asked for again. */
    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.load(); }
    // Of the SetState setters, DelayTime's and Feedback's have the tail asked for again.

    /** Seconds of a DelayTime value (beats at the last tempo while synced), 0 .. 10 s. */
    [[nodiscard]] float DelaySeconds(float value) const noexcept;

    /** The longest line (2x, plus its two samples) until the echoes have fallen 90 dB; endless at
        Feedback 1 or beyond 10 s. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Version -1 documents: "WetMix" and "Filter", as the plain delays. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;

private:
    std::atomic<bool> sync { false };
    std::atomic<float> lastTempo { 120.0f };
};

} // namespace qel
