#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/oscillators/sample/GrainOscillatorBase.h"
#include "engine/oscillators/sample/GranularEngine.h"
#include "engine/oscillators/synth/OscillatorState.h"

namespace qel
{

class GranularOscillator;

/** One voice of the granular oscillator: its grain engine, the memory the engine plays in, and
    the parameter values. Voice copies take their memory from the oscillator's pool; the element's
    own two states have none, and their setters only store. */
class GranularOscillatorState final : public OscillatorState
{
public:
    explicit GranularOscillatorState(GranularOscillator& owner) noexcept;
    /** Gives the voice's memory back to the pool. */
    ~GranularOscillatorState() override;

    /** A copy in the arena with the parameter values, memory from the pool (none when the pool is
        empty), the transposition not known yet. Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** With memory: the engine initialised for the block size and rate, fades and window set. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    void BeginVoice(RenderContext& context) noexcept override;

    /** True when the engine has memory to play in. */
    [[nodiscard]] bool HasEngine() const noexcept { return engine.IsReady(); }
    /** True for a voice's copy, false for the element's own two states. */
    [[nodiscard]] bool IsVoiceCopy() const noexcept { return voiceCopy; }

    GranularEngine engine;
    float transposition = 0.0f;
    bool transpositionKnown = false;
    /** The engine has taken the sample, bounds and position (the voice's first block with the
        sample). */
    bool engineStarted = false;
    /** Position changed on a playing voice: the next block moves the engine there. */
    bool positionDirty = false;
    /** LoopMode turned a loop on: the next block sets where grains wrap to. */
    bool wrapDirty = false;

    float position = 0.0f;
    float positionVariation = 0.0f;
    float density = 1.0f;
    float jitter = 0.0f;
    float grainSize = 100.0f;
    float speed = 1.0f;
    float direction = 1.0f;
    float pitchVariation = 0.0f;
    int loopMode = 0;
    int pitchCompMode = 2;
    float grainSymmetry = 0.5f;
    float grainFade = 1.0f;
    int window = 0;

private:
    GranularOscillatorState(const GranularOscillatorState& other) noexcept;
    friend class ElementState;

    std::byte* slab = nullptr;
    bool voiceCopy = false;
};

/** The "GranularOscillator" (display "IRCAM Granular"): plays its sample as a stream of grains,
    one GranularEngine per voice. Position (0..1 of Start..Stop) chooses where grains are taken,
    Speed and Direction move that place through the sample, GrainSize, Density, Jitter,
    PositionVariation and PitchVariation shape the stream, GrainFade, GrainSymmetry and Window the
    grains; LoopMode keeps the play position within the loop or the range. Note-off changes
    nothing: the amplitude envelope ends the voice.

    Start and Stop come from the playback options; a Stop of 0 or below counts back from the
    sample's end, as in the sample player.

    Thread safety: as GrainOscillatorBase. Setters of the element's own states (any thread that
    changes the parameter) only store; setters of voice copies run on the audio thread and reach
    the voice's engine. */
class GranularOscillator final : public GrainOscillatorBase
{
public:
    struct ParameterIds
    {
        std::uint32_t direction = 0, speed = 0, grainSize = 0, grainSymmetry = 0, grainFade = 0, density = 0,
                      jitter = 0, position = 0, positionVariation = 0, pitchVariation = 0, loopMode = 0,
                      pitchCompMode = 0, window = 0;

        static const ParameterIds& Get();
    };

    explicit GranularOscillator(const String& instanceName = String());
    ~GranularOscillator() override;

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

    void PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept override;
    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;

    // Engine updates after a parameter was stored (voice copies only; nothing without an engine).
    void ApplySpeed(GranularOscillatorState& state) const noexcept;
    void ApplyPositionVariation(GranularOscillatorState& state) const noexcept;
    void UpdateGrainTimes(GranularOscillatorState& state) const noexcept;
    void ApplyFadesAndWindow(GranularOscillatorState& state) const noexcept;
    void ApplyLoopMode(GranularOscillatorState& state) const noexcept;

    /** Bytes a voice plays in: grain buffer and output ring. */
    [[nodiscard]] static std::size_t VoiceBytesFor(int blockSize, float sampleRate, int channels) noexcept;
    /** Longest grain in output frames: half a second. */
    [[nodiscard]] static int MaxGrainFrames(float sampleRate) noexcept { return static_cast<int>(sampleRate * 0.5f); }

protected:
    [[nodiscard]] std::size_t VoiceBytes(int blockSize, float sampleRate, int channels) const override
    {
        return VoiceBytesFor(blockSize, sampleRate, channels);
    }

private:
    /** The engine takes the sample's bounds, position and settings. Inside a valid RenderScope. */
    void StartEngine(GranularOscillatorState& state) noexcept;
    [[nodiscard]] double StartPosition(const GranularOscillatorState& state) const noexcept;
};

} // namespace qel
