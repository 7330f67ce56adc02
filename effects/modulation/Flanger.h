#pragma once

#include "dsp/LFOHelper.h"
#include "effects/modulation/SyncToHost.h"
#include "effects/modulation/VoiceLines.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

class BlockArena;

/** The flanger's values as set, its one triangle LFO by value, and per output channel (at most
    12) a line of ceil(0.044 fs) samples: on the heap for the shared state, from the voice arena
    for a voice's copy, none for the voice template. */
class FlangerState : public ProcessingElementState, public VoiceLines
{
public:
    static constexpr std::uint32_t maxChannels = 12;

    explicit FlangerState(ProcessingElement& owner) noexcept;
    FlangerState& operator=(const FlangerState&) = delete;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The LFO's rate; lines cleared (allocating only for the shared state, or when the rate or
        width grows). */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Every line to 0, write positions to 0; the LFO runs on. */
    void Reset() noexcept override;

    [[nodiscard]] float* GetLine(std::uint32_t channel) const noexcept { return GetLineAt(channel); }

    RelaxedValue<float> speed{0.8f};
    RelaxedValue<float> feedback{0.0f};
    RelaxedValue<float> delayTime{0.2f};
    RelaxedValue<float> depth{0.08f};
    RelaxedValue<float> mix{1.0f};

    // Audio thread after Prepare.
    LFOHelper lfo;
    std::array<std::uint32_t, maxChannels> writeIndex{};

protected:
    friend class ElementState;
    /** Values and the LFO: lines and storage are the copy's own. */
    FlangerState(const FlangerState& other) noexcept;

};

/** One line per channel read through a 4-point Catmull-Rom cubic at a delay one triangle LFO
    sweeps for all channels alike; the tap is fed back into the line and added to the dry signal.
    Tempo-syncable speed; the LFO keeps running through silence. Audio thread: no allocation. */
class Flanger : public BasicProcessingElement
{
public:
    explicit Flanger(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t speed, feedback, delayTime, depth, mix;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** The feedback gain used: the value held to 0 .. 0.99 (NaN 0). */
    [[nodiscard]] static float FeedbackInUse(float feedback) noexcept;
    /** The delay in samples for an LFO value v: (0.01 depth (1 + v) + 0.02 delayTime) fs, at
        least 2 samples. */
    [[nodiscard]] static float DelaySamples(float depth, float delayTime, float v, float rate) noexcept;

    template <RelaxedValue<float> FlangerState::*Field> void Set(FlangerState& state, float value) noexcept
    {
        (state.*Field).Store(value);
        if constexpr (Field == &FlangerState::feedback || Field == &FlangerState::delayTime ||
                      Field == &FlangerState::depth)
            ResetTail();
    }
    template <RelaxedValue<float> FlangerState::*Field> [[nodiscard]] float Get(const FlangerState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    void SetSyncToHost(bool value);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.IsOn(); }

    /** "Param0" to "Param4": Speed, DelayTime, Depth, Feedback, Mix. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 "WetMix" (percent above 1, 1 when missing), "FlangerSpeed",
        "FlangerFeedback", "FlangerDelayTime" and "FlangerDepth". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    /** The longest delay times the repeats the feedback takes to fall 90 dB, plus the delay
        itself; at most 10 s. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    void ApplyBlockRate(FlangerState& state, float tempo) noexcept;

    SyncToHost sync;
};

} // namespace qel
