#pragma once

#include "dsp/DynamicsCore.h"
#include "effects/dynamics/SlidingMinimum.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>
#include <memory>

namespace qel
{

struct BrickwallLimiterParameterIds
{
    std::uint32_t threshold, margin, release, mix;
};

/** The values as set (any thread) and, in the shared state and each voice copy, the two delay
    stages, the peak envelope, the gain and the window of required gains, for up to twelve
    channels. The shared state's Prepare makes its own and those of the voice copies; a voice
    copy borrows one, started from rest when its voice starts. */
class BrickwallLimiterState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t kInputLength = 64;
    static constexpr std::uint32_t kWindowLength = 200;
    static constexpr std::uint32_t kMaxChannels = DynamicsCore::kMaxChannels;

    explicit BrickwallLimiterState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~BrickwallLimiterState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    /** The shared state's storage made (once) and the envelope decay for the rate; Reset. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Envelope 0, gain 1, rings zeroed, window emptied (at 1), both positions 0. */
    void Reset() noexcept override;

    struct Dsp
    {
        std::array<std::array<float, kInputLength>, kMaxChannels> input{};
        std::array<std::array<float, kWindowLength>, kMaxChannels> output{};
        SlidingMinimum<kWindowLength> window; // the smallest required gain of the last 200 frames
        float envelope = 0.0f;
        float decay = 0.0f;
        float gain = 1.0f;
        std::uint32_t inputIndex = 0;
        std::uint32_t outputIndex = 0;
    };
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }
    /** The release decay of the rate. */
    static void SetBrickwallDecay(Dsp& d, float sampleRate) noexcept;

    RelaxedValue<float> mix{1.0f};
    RelaxedValue<float> threshold{0.0f};
    RelaxedValue<float> margin{0.0f};
    RelaxedValue<float> release{100.0f};

protected:
    friend class ElementState;
    BrickwallLimiterState(const BrickwallLimiterState& other) noexcept;

private:
    VoiceDsp<Dsp> dsp;
};

/** "BrickwallLimiter" ("Studio Limiter"): a look-ahead peak limiter whose output never exceeds
    the Margin level at full mix. Threshold drives the signal into it; the gain applied to a frame
    is at most the smallest gain the frame and the 199 after it need (a sliding minimum: constant
    work per frame), with an instant attack and a release of half the Release time. 262 frames of
    delay at any rate. Audio thread: no allocation. */
class BrickwallLimiter : public BasicProcessingElement
{
public:
    static constexpr std::uint32_t kLatency = 262;

    explicit BrickwallLimiter(const String& instanceName = String());

    [[nodiscard]] static const BrickwallLimiterParameterIds& Ids();

    /** The fixed delay of the two stages: 262 frames. */
    [[nodiscard]] std::uint32_t GetLatencySamples() const noexcept { return kLatency; }

    /** "Param0" .. "Param3": Threshold, Margin, Release, Mix. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 "BrickwallLimiterThreshold", "...Margin", "...Release". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    /** The release time in frames plus the 262 frames still in the delay stages. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    template <RelaxedValue<float> BrickwallLimiterState::*Field>
    void Set(BrickwallLimiterState& state, float value) noexcept
    {
        (state.*Field).Store(value);
        if constexpr (Field == &BrickwallLimiterState::release)
            ResetTail();
    }
    template <RelaxedValue<float> BrickwallLimiterState::*Field>
    [[nodiscard]] float Get(const BrickwallLimiterState& state) const noexcept
    {
        return (state.*Field).Load();
    }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;
};

} // namespace qel
