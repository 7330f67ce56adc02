#pragma once

#include "dsp/IIRFilter.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/StateFields.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** Ids of the analog tape delay's parameters, registered once per process. */
struct BuzzParameterIds
{
    std::uint32_t trash, spread, delay, feedback, wet, dry, distortionMode, interpolationTime;
};
[[nodiscard]] const BuzzParameterIds& GetBuzzParameterIds();

/** What Trash and the mode make of the saturation. */
struct BuzzShaping
{
    float inputGain = 1.0f, wetCompensation = 1.0f;
    float drive0 = 0.1f, divisor0 = 1.0f, drive1 = 0.01f, divisor1 = 1.0f;
    float preGain = 1.0f, exponent = 1.0f;
};
/** The shaping for a Trash of 0 .. 1 and a mode of 0 .. 2. Any thread. */
[[nodiscard]] BuzzShaping MakeBuzzShaping(float trash, int mode) noexcept;
/** One sample through the mode's curve (0 "Tape", 1 "Tape/Tube", 2 "Analog", which inverts). */
[[nodiscard]] float BuzzSaturate(const BuzzShaping& shaping, int mode, float x) noexcept;

/** The analog tape delay's render state: the values (stored by setters on any thread) and, in
    the shared state and each voice copy, one line per output channel with its read head, glide
    and loop filter. The shared state's Prepare makes its own and those of the voice copies; a
    voice copy borrows a set, started from rest when its voice starts. */
class BuzzState : public ProcessingElementState
{
public:
    explicit BuzzState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~BuzzState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    /** Lines of round(4 fs) + 1 samples (twice the longest delay, plus one), filters, Reset. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Lines zeroed, heads at the target delay, filters cleared. */
    void Reset() noexcept override;

    struct Channel
    {
        std::vector<float> buffer;
        std::uint32_t write = 0;
        double wobble = 0.0; // the read head's wobble phase, radians
        float smoothed = 0.0f; // delay in samples plus one, gliding on its reciprocal
        std::unique_ptr<IIRFilter> filter;
    };
    struct Dsp
    {
        std::vector<Channel> channels;
        int designedMode = -1; // the mode the loop filters hold
        float placedTarget = 0.0f;
    };
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }
    /** The channels' tape loops and loop filters for the block size and rate. Allocates. */
    [[nodiscard]] std::unique_ptr<Dsp> MakeBuzzChannels(std::uint32_t channels, std::uint16_t blockSize,
                                                        float sampleRate) const;

    RelaxedValue<float> dry { 0.5f };
    RelaxedValue<float> wet { 0.5f };
    RelaxedValue<float> delay { 200.0f }; // milliseconds, or beats while synced
    RelaxedValue<float> feedback { 0.2f };
    RelaxedValue<int> distortionMode { 0 };
    RelaxedValue<float> trash { 0.25f };
    RelaxedValue<float> spread { 1.0f };
    RelaxedValue<float> interpolationTime { 0.1f }; // seconds

protected:
    friend class ElementState;
    BuzzState(const BuzzState& other) noexcept;

private:
    VoiceDsp<Dsp> dsp;
};

/** "Buzz", the analog tape delay: per channel a line read through a wobbling cubic head, the
    echo fed back through one of three saturation curves and a fixed low-pass; delay changes
    glide like a tape changing speed; Spread widens the echoes of a stereo output. */
class Buzz : public BasicProcessingElement, public TailStateFields<Buzz, BuzzState>
{
public:
    explicit Buzz(const String& instanceName = String());

    /** Converts Delay between milliseconds and beats at the last tempo for both states, reports
        it changed and has the tail asked for again. */
    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.load(); }

    void SetDistortionMode(BuzzState& state, int value)
    {
        state.distortionMode.Store(value);
        ResetTail();
    }
    int GetDistortionMode(const BuzzState& state) const { return state.distortionMode.Load(); }

    /** The target delay in samples plus one: Delay (beats at the tempo while synced) within
        40 .. 2000 ms. */
    [[nodiscard]] double TargetDelay(float value) const noexcept;

    /** Until the echoes fall 90 dB under the loop gain Trash + Feedback (endless from 1), plus the
        wobble and the two samples by which the echo trails the delay. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Version -1 documents: the "Buzz..." attributes of the earlier format. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;

private:
    friend class BuzzState;
    std::atomic<bool> sync { false };
    std::atomic<float> lastTempo { 120.0f };
};

} // namespace qel
