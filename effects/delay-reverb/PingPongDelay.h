#pragma once

#include "dsp/DelayLineStorage.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace qel
{

/** Ids of the ping-pong delay's parameters, registered once per process. */
struct PingPongDelayParameterIds
{
    std::uint32_t delayTime, feedback, cutoff, spread, mix;
};
[[nodiscard]] const PingPongDelayParameterIds& GetPingPongDelayParameterIds();

/** The ping-pong delay's render state: the five values and, in the shared state and each voice
    copy, one 10 s ring per output channel. The shared state's Prepare makes its own and those of
    the voice copies; a voice copy borrows a set, restarted when its voice starts. A new length restarts the rings
    from silence without clearing them: positions not written since read as 0. */
class PingPongDelayState : public ProcessingElementState
{
public:
    explicit PingPongDelayState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~PingPongDelayState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    void Reset() noexcept override;

    struct Dsp
    {
        explicit Dsp(std::uint64_t capacity, std::uint32_t channels) : line(capacity, capacity, channels) {}
        PingPongDelayLine line;
        std::uint64_t written = 0; // positions 0 .. written - 1 hold audio of the current run
        float placedDelay = -1.0f; // T fs and the (synced) value it came from
        float placedValue = -1.0f;

        /** Takes the length when it differs: filters cleared, write position 0, silence. */
        void SetLength(std::uint64_t length) noexcept;
        void Restart() noexcept;
    };
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }

    RelaxedValue<float> delayTime { 0.1f }; // seconds, or beats while synced
    RelaxedValue<float> feedback { 0.5f };
    RelaxedValue<float> cutoff { 0.0f };
    RelaxedValue<float> spread { -1.0f };
    RelaxedValue<float> mix { 1.0f };

protected:
    friend class ElementState;
    PingPongDelayState(const PingPongDelayState& other) noexcept;

private:
    VoiceDsp<Dsp> dsp;
};

/** "PingPongDelay": one ring per channel, each fed back from another channel's ring through the
    knob filter, so echoes hop across stereo and circle the 4-, 6-, 7-, 8- and 12-channel layouts;
    Spread picks the entry channel and, on surround layouts, the direction. */
class PingPongDelay : public BasicProcessingElement
{
public:
    explicit PingPongDelay(const String& instanceName = String());

    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.load(); }

    template <RelaxedValue<float> PingPongDelayState::*Field>
    void SetState(PingPongDelayState& state, float value)
    {
        (state.*Field).Store(value);
        ResetTail();
    }
    template <RelaxedValue<float> PingPongDelayState::*Field>
    float GetState(const PingPongDelayState& state) const
    {
        return (state.*Field).Load();
    }

    /** Seconds of a DelayTime value (beats at the last tempo while synced), 0 .. 10 s. */
    [[nodiscard]] float DelaySeconds(float value) const noexcept;

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Version -1 documents: "WetMix", "Filter" and "Spread" (0 without it). */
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
