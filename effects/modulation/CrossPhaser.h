#pragma once

#include "dsp/LFOHelper.h"
#include "effects/modulation/AllpassLoop.h"
#include "effects/modulation/SyncToHost.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The cross phaser's values as set and, per output channel (at most 12), its sine LFO and its
    six-stage all-pass loop, all by value: a voice's copy carries them. */
class CrossPhaserState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t maxChannels = 12;

    explicit CrossPhaserState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** The LFOs restart at phases spread over a cycle; the loops keep their memories. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Nothing: the loops and LFOs run on. */
    void Reset() noexcept override {}

    RelaxedValue<float> speed{0.8f};
    RelaxedValue<float> minFreq{400.0f};
    RelaxedValue<float> maxFreq{800.0f};
    RelaxedValue<float> depth{0.8f};
    RelaxedValue<float> feedback{0.7f};

    // Audio thread after Prepare.
    std::array<LFOHelper, maxChannels> lfos{};
    std::array<AllpassLoop, maxChannels> loops{};
    std::uint32_t channelCount = 0;

protected:
    friend class ElementState;
    CrossPhaserState(const CrossPhaserState&) = default;
};

/** A six-stage phaser per channel, each channel's notch sweep on its own sine LFO, the LFOs
    spread over one cycle (opposite in stereo); the chain's output is fed back and added to the
    dry signal by Depth. Tempo-syncable speed, at most 10 Hz. Audio thread: no allocation. */
class CrossPhaser : public BasicProcessingElement
{
public:
    explicit CrossPhaser(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t speed, minFreq, maxFreq, feedback, depth;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** The loop's feedback gain used: held to 0 .. 0.95, as at 1 the loop integrates at DC. */
    [[nodiscard]] static float FeedbackInUse(float feedback) noexcept;

    template <RelaxedValue<float> CrossPhaserState::*Field> void Set(CrossPhaserState& state, float value) noexcept
    {
        (state.*Field).Store(value);
        ResetTail();
    }
    template <RelaxedValue<float> CrossPhaserState::*Field>
    [[nodiscard]] float Get(const CrossPhaserState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    void SetSyncToHost(bool value);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.IsOn(); }

    /** "Param0" to "Param4": Speed, MinFreq, MaxFreq, Depth, Feedback. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 the "CrossPhaser..." names. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    /** 100 ms, or the time the loop's feedback takes to fall 120 dB at the chain's longest delay
        (at the lower frequency), at most 10 s. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    void ApplyRate(CrossPhaserState& state, float tempo) noexcept;

    SyncToHost sync;
};

} // namespace qel
