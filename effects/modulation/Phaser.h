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

/** The phaser's values as set, one sine LFO, and per output channel (at most 12) a six-stage
    all-pass loop, all by value: a voice's copy carries them without allocating. */
class PhaserState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t maxChannels = 12;

    explicit PhaserState(ProcessingElement& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** The LFO's rate and the channel count; phase and loop memories run on. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Nothing: the loops and the LFO run on. */
    void Reset() noexcept override {}

    RelaxedValue<float> speed{0.8f};
    RelaxedValue<float> minFreq{400.0f};
    RelaxedValue<float> maxFreq{800.0f};
    RelaxedValue<float> depth{0.8f};
    RelaxedValue<float> feedback{0.7f};

    // Audio thread after Prepare.
    LFOHelper lfo;
    std::array<AllpassLoop, maxChannels> loops{};
    std::uint32_t channelCount = 0;

protected:
    friend class ElementState;
    PhaserState(const PhaserState&) = default;
};

/** Six first-order all-pass stages per channel whose common break frequency one sine LFO sweeps
    linearly between MinFreq and MaxFreq; the chain's output is fed back and added to the dry
    signal by Depth. Tempo-syncable speed, at most 10 Hz. Audio thread: no allocation. */
class Phaser : public BasicProcessingElement
{
public:
    explicit Phaser(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t speed, minFreq, maxFreq, feedback, depth;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** The loop's feedback gain used: held to 0 .. 0.95, as at 1 the loop integrates at DC. */
    [[nodiscard]] static float FeedbackInUse(float feedback) noexcept;

    template <RelaxedValue<float> PhaserState::*Field> void Set(PhaserState& state, float value) noexcept
    {
        (state.*Field).Store(value);
        ResetTail();
    }
    template <RelaxedValue<float> PhaserState::*Field> [[nodiscard]] float Get(const PhaserState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    void SetSyncToHost(bool value);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.IsOn(); }

    /** "Param0" to "Param4": Speed, MinFreq, MaxFreq, Depth, Feedback. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 the "Phaser..." names. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    /** 100 ms, or the time the loop's feedback takes to fall 120 dB at the chain's longest delay
        (at the lower frequency), at most 10 s. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    void ApplyRate(PhaserState& state, float tempo) noexcept;

    SyncToHost sync;
};

} // namespace qel
