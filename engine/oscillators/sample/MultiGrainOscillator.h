#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/oscillators/sample/GrainOscillatorBase.h"
#include "engine/oscillators/sample/MultiGrainEngine.h"
#include "engine/oscillators/synth/OscillatorState.h"

namespace qel
{

class MultiGrainOscillator;

/** One voice of the multi-grain oscillator: its engine, the memory the engine takes its buffers
    from, the source table and the parameter values. The element's own two states (templates) have
    no engine; their setters only store. */
class MultiGrainOscillatorState final : public OscillatorState
{
public:
    explicit MultiGrainOscillatorState(MultiGrainOscillator& owner) noexcept;
    ~MultiGrainOscillatorState() override;

    /** A voice copy: parameter values, memory from the pool (none when it is empty), the stream
        count fixed for the voice, the applied spread equal to PositionSpread. Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** With memory: the engine initialised (8 streams, 128 grains each) and prepared. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    void BeginVoice(RenderContext& context) noexcept override;

    [[nodiscard]] bool HasEngine() const noexcept { return engine.IsReady(); }
    /** Streams this voice runs (NumVoices when it started). */
    [[nodiscard]] int GetStreamCount() const noexcept { return streams; }

    MultiGrainEngine engine;
    MultiGrainEngine::SourceTable sourceTable;
    float position = 0.0f;
    float speed = 1.0f;
    float direction = 1.0f;
    float grainSize = 100.0f;
    int numVoices = 1;
    float appliedSpread = 0.0f;
    float positionSpread = 0.0f;
    float transposition = 0.0f;
    bool transpositionKnown = false;
    float density = 1.0f;
    float jitter = 0.0f;
    float positionVariation = 0.0f;
    float detune = 0.0f;
    float grainSymmetry = 0.5f;
    float grainFade = 1.0f;
    int window = 0;
    float durationVariation = 0.0f;
    int loopMode = 0;
    bool reverse = false;
    float timeSpread = 0.0f;
    float pitchVariation = 0.0f;
    int pitchCompMode = 2;
    bool isTemplate = true;

    bool engineStarted = false;
    /** Position changed on a playing voice: the next block moves stream 0 there. */
    bool positionDirty = false;

private:
    MultiGrainOscillatorState(const MultiGrainOscillatorState& other) noexcept;
    friend class ElementState;
    static void* Serve(void* previous, std::size_t bytes, int kind, void* context) noexcept;

    std::byte* slab = nullptr;
    grain::SlabCursor cursor;
    int streams = 1;
};

/** The "MultiGrainOscillator" (display "IRCAM Multi Granular"): plays its sample through one to
    eight grain streams per voice (NumVoices), spread symmetrically in pitch (Detune), in play
    position (PositionSpread) and in time (TimeSpread); grain lengths vary at random
    (DurationVariation) and grains can be read backwards (Reverse). The other parameters are those
    of the granular oscillator.

    A NumVoices change reaches voices that start later; every other change reaches playing voices
    at once, and the loop bounds follow the playback options block by block.

    Thread safety: as GrainOscillatorBase. The stream positions for display are written on the
    audio thread and read from any thread (atomics). */
class MultiGrainOscillator final : public GrainOscillatorBase
{
public:
    struct ParameterIds
    {
        std::uint32_t direction = 0, speed = 0, position = 0, grainSize = 0, grainSymmetry = 0, grainFade = 0,
                      positionVariation = 0, numVoices = 0, positionSpread = 0, density = 0, jitter = 0,
                      durationVariation = 0, detune = 0, window = 0, loopMode = 0, reverse = 0, timeSpread = 0,
                      pitchVariation = 0, pitchCompMode = 0;

        static const ParameterIds& Get();
    };

    static constexpr int maxStreams = 8;

    explicit MultiGrainOscillator(const String& instanceName = String());
    ~MultiGrainOscillator() override;

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

    void PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept override;
    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;

    /** Spread of stream i among n, in -1..1: 0 for the middle stream of an odd count, then pairs
        +-1/k, +-2/k, ... outwards. */
    [[nodiscard]] static float SpreadCoefficient(int i, int n) noexcept;

    // Engine updates after a parameter was stored (voice copies only).
    void ApplySpeed(MultiGrainOscillatorState& state) const noexcept;
    void RespreadStreamPositions(MultiGrainOscillatorState& state) const noexcept;
    void ApplyPositionVariation(MultiGrainOscillatorState& state) const noexcept;
    void UpdateStreamGrainTimes(MultiGrainOscillatorState& state) const noexcept;
    void ApplyStreamTransposition(MultiGrainOscillatorState& state, float semitones) const noexcept;
    void ApplyFadesAndWindow(MultiGrainOscillatorState& state) const noexcept;

    /** Play positions of the newest voice's streams, for display. Any thread. */
    [[nodiscard]] int GetStreamPositionCount() const noexcept { return streamPositionCount.load(std::memory_order_relaxed); }
    [[nodiscard]] double GetStreamPosition(int stream) const noexcept;

    [[nodiscard]] static std::size_t VoiceBytesFor(int blockSize, float sampleRate, int channels) noexcept;
    [[nodiscard]] static int MaxGrainFrames(float sampleRate) noexcept { return static_cast<int>(sampleRate * 0.5f); }

protected:
    [[nodiscard]] std::size_t VoiceBytes(int blockSize, float sampleRate, int channels) const override
    {
        return VoiceBytesFor(blockSize, sampleRate, channels);
    }

private:
    void StartEngine(MultiGrainOscillatorState& state) noexcept;
    void PlaceStreamZero(MultiGrainOscillatorState& state) const noexcept;

    std::array<std::atomic<double>, maxStreams> streamPositions{};
    std::atomic<int> streamPositionCount{0};
};

} // namespace qel
