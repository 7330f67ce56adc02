#pragma once

#include "dsp/LFOHelper.h"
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

/** Ids of the FX delay's parameters, registered once per process. */
struct FxDelayParameterIds
{
    std::uint32_t delayTime, feedback, cutoff, speed, mix, bypassDrive;
};
[[nodiscard]] const FxDelayParameterIds& GetFxDelayParameterIds();

/** The FX delay's render state: the six values (stored by setters on any thread) and, in the
    shared state and each voice copy, one 10 s filtered line with the pan oscillator. The shared
    state's Prepare makes its own and those of the voice copies; a voice copy borrows one,
    started from rest when its voice starts. */
class FxDelayState : public ProcessingElementState
{
public:
    explicit FxDelayState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~FxDelayState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The line restarts from silence; the values and the pan phase stay. */
    void Reset() noexcept override;

    struct Dsp
    {
        Dsp(std::uint64_t capacity, float sampleRate) : line(capacity, sampleRate) {}
        FilteredDelay line;
        LFOHelper pan;
        std::uint64_t panFrames = 0; // frames since Prepare: surround gains are renewed every 32
        std::array<float, 12> gains {};
        float placedDelay = -1.0f; // T fs and the (synced) value it came from
        float placedValue = -1.0f;
    };
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }

    RelaxedValue<float> delayTime { 1.0f }; // seconds, or beats while synced
    RelaxedValue<float> feedback { 0.0f };
    RelaxedValue<float> cutoff { 0.0f };
    RelaxedValue<float> speed { 0.5f }; // hertz, or beats per cycle while synced
    RelaxedValue<float> mix { 1.0f };
    RelaxedValue<bool> bypassDrive { false };

protected:
    friend class ElementState;
    FxDelayState(const FxDelayState& other) noexcept;

private:
    VoiceDsp<Dsp> dsp;
};

/** "FxDelay": every channel summed into one filtered feedback line, the input soft-saturated by
    an amount that grows with the filter knob, the echo panned around stereo and surround outputs
    by a sine at Speed. */
class FxDelay : public BasicProcessingElement, public StateFields<FxDelayState>
{
public:
    explicit FxDelay(const String& instanceName = String());

    /** Converts DelayTime and Speed between seconds or hertz and beats at the last tempo for both
        states and reports both changed. */
    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.load(); }

    void SetBypassDrive(FxDelayState& state, bool value) { state.bypassDrive.Store(value); }
    bool GetBypassDrive(const FxDelayState& state) const { return state.bypassDrive.Load(); }

    /** Always endless. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0xFFFFFFFFu; }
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
