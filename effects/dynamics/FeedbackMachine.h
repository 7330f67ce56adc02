#pragma once

#include "dsp/LinearRamp.h"
#include "dsp/PhantomDelay.h"
#include "effects/dynamics/EffectRack.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>
#include <memory>

namespace qel
{

/** Ids of the feedback machine's parameters, registered once per process. */
struct FeedbackMachineParameterIds
{
    std::uint32_t delayTime, feedback, mix;
};
[[nodiscard]] const FeedbackMachineParameterIds& GetFeedbackMachineParameterIds();

/** The feedback machine's render state: the three values (stored by setters on any thread) and,
    in the shared state and each voice copy, one 1 s line per output channel with its glide and
    the three gain glides. The shared state's Prepare makes its own and those of the voice
    copies; a voice copy borrows a set, silent and at its own values when its voice starts. The
    chains render per voice as their own elements do. */
class FeedbackMachineState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t kMaxChannels = 12;

    explicit FeedbackMachineState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~FeedbackMachineState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The lines are zeroed; the glides stay. */
    void Reset() noexcept override;

    struct Dsp
    {
        std::uint32_t channels = 0;
        std::array<PhantomDelay, kMaxChannels> lines;
        std::array<LinearRamp, kMaxChannels> delays; // samples; 0 means never set
        LinearRamp feedback, dry, wet;
    };
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }
    /** Lines for the bus's channels at the rate. Allocates. */
    void SizeLoopLines(Dsp& d, std::uint16_t blockSize, float sampleRate) const;
    /** The glides at rest at this state's values. */
    void PlaceLoop(Dsp& d, float sampleRate) const noexcept;

    RelaxedValue<float> feedback { 0.5f };
    RelaxedValue<float> mix { 0.5f };
    RelaxedValue<float> delayTime { 0.005f }; // seconds

protected:
    friend class ElementState;
    FeedbackMachineState(const FeedbackMachineState& other) noexcept;

private:
    VoiceDsp<Dsp> dsp;
};

/** "FeedbackMachine": an effect rack inside the feedback loop of a delay. Every channel runs
    through its own line; the rack's chains process what comes out, which is the wet output and,
    scaled by Feedback and added to the input, what goes back into the lines. Chains therefore act
    again on every repeat. Processed in chunks of at most 64 frames, so the chains run inside the
    loop; the loop delay is at least 64 samples plus whatever the chains add. */
class FeedbackMachine : public EffectRack
{
public:
    explicit FeedbackMachine(const String& instanceName = String());

    template <RelaxedValue<float> FeedbackMachineState::*Field>
    void SetState(FeedbackMachineState& state, float value)
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> FeedbackMachineState::*Field>
    float GetState(const FeedbackMachineState& state) const
    {
        return (state.*Field).Load();
    }

    /** Endless: the loop keeps running through silence. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0xFFFFFFFFu; }
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;
};

} // namespace qel
