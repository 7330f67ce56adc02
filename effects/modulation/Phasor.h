#pragma once

#include "dsp/LFOHelper.h"
#include "dsp/LinearRamp.h"
#include "effects/modulation/SyncToHost.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace qel
{

/** The phasor's values as set, its random source, and per output channel (at most 12) a chain
    of up to 24 all-pass memories, an LFO and a feedback memory, all by value: a voice's copy
    carries them without allocating. Spread and LFO Shape are applied to the LFOs by the audio
    thread at the start of a call. */
class PhasorState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t maxChannels = 12;
    static constexpr std::uint32_t maxStages = 24;

    struct Record
    {
        std::array<float, maxStages> memory{};
        LFOHelper lfo;
        float feedback = 0.0f;
        float coefficient = 0.0f; // the stages' last, which shaped the memories
    };

    PhasorState(ProcessingElement& owner, std::uint64_t seed) noexcept;
    PhasorState& operator=(const PhasorState&) = delete;

    /** A copy with a seed of its own. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** Smoothing for the rate; one record per output channel (phases kept); then Reset. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The stage memories to 0; feedback memories, phases and the random state stay. */
    void Reset() noexcept override;

    /** Restarts the random source: x = seed, stepped once; held and current take the draw. */
    void Seed(std::uint64_t seed) noexcept;
    /** The next value in [-1, 1). */
    [[nodiscard]] float Draw() noexcept;

    RelaxedValue<float> speed{0.3f};
    RelaxedValue<float> minFreq{200.0f};
    RelaxedValue<float> maxFreq{3000.0f};
    RelaxedValue<float> depth{1.0f};
    RelaxedValue<float> feedback{0.7f};
    RelaxedValue<float> spread{1.0f};
    RelaxedValue<int> order{3};
    RelaxedValue<int> shape{0};

    // Audio thread after Prepare.
    std::uint64_t random = 0;
    float held = 0.0f;
    float current = 0.0f;
    float smoothing = 0.0f;
    std::uint32_t lastPhase = 0;
    LinearRamp glide{0.0f};
    std::array<Record, maxChannels> records{};
    std::uint32_t recordCount = 0;
    float appliedSpread = -1.0f; // the Spread and shape the LFOs were last set for
    int appliedShape = -1;
    std::array<float, 3> sweptSettings{}; // dmin, ratio and Spread of the last block's sweep

protected:
    friend class ElementState;
    PhasorState(const PhasorState&) = default;
};

/** A phaser of 2 x Order first-order all-pass stages per channel, each a fractional delay of d
    samples that an LFO (triangle, sine, smoothed sample-and-hold or random glide) moves
    exponentially between sr / (MaxFreq Order) and sr / (MinFreq Order); the LFOs of the channels
    are spread over a quarter cycle by Spread. Bipolar feedback; dry and wet mixed at a constant
    sum of squares. Tempo-syncable speed, at most 10 Hz. Randomness from a per-element seed.
    Audio thread: no allocation. */
class Phasor : public BasicProcessingElement
{
public:
    explicit Phasor(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t speed, minFreq, maxFreq, feedback, depth, spread, order, shape;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** The loop's feedback gain used: held to -0.99 .. 0.99 (NaN gives 0). */
    [[nodiscard]] static float FeedbackInUse(float feedback) noexcept;

    template <auto Field> void Set(PhasorState& state, decltype((state.*Field).Load()) value) noexcept
    {
        (state.*Field).Store(value);
        ResetTail();
    }
    template <auto Field> [[nodiscard]] auto Get(const PhasorState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    void SetSyncToHost(bool value);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.IsOn(); }

    /** Reseeds both states (voice copies draw theirs from it too), so renders repeat. */
    void SetRandomSeed(std::uint64_t seed) noexcept;
    /** The seed of the next voice copy. Any thread. */
    [[nodiscard]] std::uint64_t NextVoiceSeed() noexcept;

    /** "Param0" to "Param7": Speed, MinFreq, MaxFreq, Depth, Feedback, Order, Spread, LFOSHape. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** 100 ms, or the time the loop's feedback takes to fall 120 dB at the chain's longest delay,
        at most 10 s. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    /** The block's rate (synced or not, unlimited) after writing the limited increment to every LFO. */
    float ApplyRate(PhasorState& state, float tempo) noexcept;

    SyncToHost sync;
    std::uint64_t elementSeed;
    std::atomic<std::uint64_t> voiceSeeds{0};
};

} // namespace qel
