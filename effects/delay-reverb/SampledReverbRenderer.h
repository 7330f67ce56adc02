#pragma once

#include "dsp/ConvolutionEngine.h"
#include "effects/delay-reverb/ImpulsePreparation.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** A raw impulse as loaded: one vector per channel, all of one length. */
struct RawImpulse
{
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels;
    bool trueStereo = false; // C x C channel-to-channel impulses
};

/** Everything a rebuild reads, taken as one snapshot so the rebuild never sees half a change. */
struct SampledReverbBuildSettings
{
    ImpulsePreparationSettings preparation;
    std::uint32_t busChannels = 2;
    std::uint32_t blockSize = 512;
    std::uint32_t minPartition = 7;    // log2 of the audio thread's first partition
    std::uint32_t maxPartition = 15;   // log2 of the worker's partition
    std::uint32_t threadPartition = 11; // log2 of the largest partition on the audio thread
    bool useThread = true;
    bool autoThreadSize = true;
};

/** The largest partition (log2) convolved on the audio thread: 11 below 4,096-frame blocks, 12
    from there (automatic), or the given one; always within min .. max. */
[[nodiscard]] std::uint32_t ChooseThreadPartition(const SampledReverbBuildSettings& settings) noexcept;

/** A prepared impulse turned into a running engine. */
struct SampledReverbBuild
{
    std::unique_ptr<ConvolutionEngine> engine; // null when there is no impulse
    std::uint32_t tailLength = 0;              // prepared frames, pre-delay included
    bool normalised = false;                   // power-normalised impulse (else the wet part is -20 dB)
    bool trueStereo = false;                   // matrix engine: no cross-feed
    bool plain = false;                        // no cross-feed, the wet part at full gain (convolver)
};

/** Prepares the impulse and builds the engine. Rebuild thread or loader thread: allocates,
    starts the engine's workers, may throw std::bad_alloc. */
[[nodiscard]] SampledReverbBuild BuildSampledReverb(const RawImpulse& impulse, const SampledReverbBuildSettings& settings);

/** The audio side of the sampled reverb: work buffers and the running engine, which a rebuild
    replaces without ever making the audio thread wait or free memory.

    Hand-over: Publish stores the new engine in a pending slot (atomic exchange). At its next
    block the audio thread takes it and moves the engine it replaces to a retired slot; the engine
    in the retired slot is destroyed by the next Publish, CollectRetired, Prepare or the
    destructor, all off the audio thread. While the retired slot is still full the audio thread
    keeps the running engine one more block. */
class SampledReverbRenderer
{
public:
    SampledReverbRenderer() = default;
    ~SampledReverbRenderer();

    SampledReverbRenderer(const SampledReverbRenderer&) = delete;
    SampledReverbRenderer& operator=(const SampledReverbRenderer&) = delete;

    /** The widest bus layout the engine names (10.2). */
    static constexpr std::uint32_t kMaxChannels = 12;

    /** Sizes the work buffers (kMaxChannels of max(2^minPartition, block size) frames) and drops
        every engine. Message thread, never while the audio thread processes. */
    void Prepare(std::uint32_t blockSize, std::uint32_t minPartition);

    /** Hands a new engine for a bus of busChannels to the audio thread. Any thread but the audio
        thread. */
    void Publish(SampledReverbBuild build, std::uint32_t busChannels);

    /** Destroys the engine the audio thread has put aside. Any thread but the audio thread. */
    void CollectRetired() noexcept;

    /** In place: out = dry x in + wet x (in convolved), the wet part one tenth when the impulse
        was not power-normalised. Without an engine the buffers stay as they came. A stereo bus
        without a true-stereo impulse feeds each channel a quarter of the other. A plain build
        has neither: out = dry x in + wet x (in convolved). Audio thread:
        no allocation, no wait.

        The engine is not run while its output would not be heard or would be silence: at a wet
        level of exactly 0 (out = dry x in; the history it held is cleared when the level rises
        again, so the wet part starts from the input heard from then on), and once silent input
        has lasted long enough for its whole state to be zero. */
    void Process(float* const* channels, std::uint32_t channelCount, std::uint32_t frames, float dry,
                 float wet) noexcept;

    /** Clears the running engine's history. Audio thread. */
    void Reset() noexcept;

    /** Frames of the impulse last published. Any thread. */
    [[nodiscard]] std::uint32_t GetTailLength() const noexcept { return tailLength.load(std::memory_order_acquire); }

    /** Calls that ran the convolution engine, since construction. Any thread (counts on the
        audio thread). */
    [[nodiscard]] std::uint64_t GetConvolvedCalls() const noexcept { return convolvedCalls.load(std::memory_order_relaxed); }

    /** The engine the audio thread renders with, for tests. */
    [[nodiscard]] const ConvolutionEngine* GetRunningEngine() const noexcept
    {
        return running != nullptr ? running->engine.get() : nullptr;
    }

private:
    struct Live
    {
        std::unique_ptr<ConvolutionEngine> engine;
        std::uint32_t channels = 0;
        bool normalised = false;
        bool trueStereo = false;
        bool plain = false;
        // Audio thread. Silent input frames after which the engine's state is surely all zero:
        // the tail, plus room for partition rounding, a worker's block in flight and the rings.
        std::uint64_t quietAfter = 0;
        std::uint64_t silentFed = 0;  // silent input frames fed since the last sound
        bool clean = true;            // nothing but silence fed since built or cleared
        bool clearDue = false;        // skipped at wet 0 while not quiet: clear before the next run

        [[nodiscard]] bool IsQuiet() const noexcept { return clean || silentFed >= quietAfter; }
    };

    void TakePending() noexcept;
    /** out = dry x in, in place. */
    static void ApplyDry(float* const* channels, std::uint32_t channelCount, std::uint32_t frames, float dry) noexcept;

    std::vector<std::vector<float>> work; // sized by Prepare
    std::vector<float*> workPointers;
    Live* running = nullptr; // audio thread
    std::atomic<Live*> pending { nullptr };
    std::atomic<Live*> retired { nullptr };
    std::atomic<std::uint32_t> tailLength { 0 };
    std::atomic<std::uint64_t> convolvedCalls { 0 }; // written by the audio thread only
};

} // namespace qel
