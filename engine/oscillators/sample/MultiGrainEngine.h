#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace qel
{

/** The grain engine of the multi-grain oscillator: up to a fixed number of independent grain
    streams over one shared source, each with its own play position, speed, loop, interval, grain
    shape, transposition, randomisation, gain and start delay.

    As in GranularEngine every grain is rendered whole, at its start, into an output ring that
    reaches ahead by the longest grain at the lowest ratio plus a block and the longest delay, and
    each Process reads the block out. Unlike it, grains can be read backwards and centred on the
    play position, and grain onsets keep their sub-frame place.

    Memory comes from the owner's allocator callback (the oscillator passes one over the voice's
    memory); without one the engine uses the C heap and frees it when destroyed.

    Stream-addressed operations take s: 0 <= s < allocated streams addresses that stream; -1
    addresses streams 0 up to the active count as of the last Process; anything else none.

    Thread safety: one thread at a time, the audio thread once the voice plays. The interpolation
    table and the generator are process-wide: the table is built once, thread-safely; the seed is
    set once per process from the clock, or by SetRandomSeed.
*/
class MultiGrainEngine
{
public:
    /** (previous block or null, bytes, kind, context) -> block or null. Kinds below. */
    using Allocator = void* (*)(void* previous, std::size_t bytes, int kind, void* context);
    static constexpr int grainBufferKind = 0;
    static constexpr int ringKind = 1;
    static constexpr int streamKind = 2;

    /** Interpolation table entries (top 10 bits of a 32-bit fraction), plus one repeat. */
    static constexpr int cubicTableSize = 1024;
    static constexpr int leadingGuardFrames = 3;
    /** The kernel reads up to four frames past a copied grain. */
    static constexpr int trailingGuardFrames = 4;
    static constexpr double minimumInterval = 2.0;
    static constexpr double maximumInterval = 960000.0;

    struct Source
    {
        const float* data = nullptr;
        const void* markers = nullptr;
        int frameCount = 0;
        int channelCount = 1;
        int secondCount = 0;
        int scale = 0;
        double sampleRate = 0.0;
    };

    /** A source table: count, then that many records (the oscillators use one). */
    struct SourceTable
    {
        int count = 1;
        Source sources[1];
    };

    /** Bytes Init and Prepare request for these limits, 16-byte granules included, so an owner
        can size the memory its allocator serves. */
    [[nodiscard]] static std::size_t RequiredBytes(int outputChannels, int streamCount, int maxGrainFrames,
                                                   int maxDelayFrames, int maxBlockFrames, double maxRatio) noexcept;

    MultiGrainEngine() noexcept = default;
    ~MultiGrainEngine();
    MultiGrainEngine(const MultiGrainEngine&) = delete;
    MultiGrainEngine& operator=(const MultiGrainEngine&) = delete;

    /** Resets the engine, takes the stream records and builds the shared table. */
    void Init(Allocator allocator, void* context, int outputChannels, int streamCount, int triggerCapacity) noexcept;
    /** Grain buffer and ring for these limits; the streams' limits follow. No play state changes. */
    void Prepare(int maxGrainFrames, int maxDelayFrames, int maxBlockFrames, double maxRatio,
                 double sampleRate) noexcept;

    void SetSourceTable(SourceTable* table) noexcept;
    void SetSource(int index, const float* data, const void* markers, int frameCount, int channelCount, int second,
                   int scale, double sourceRate) noexcept;
    void SetActiveStreamCount(int count) noexcept;

    void SetStreamMode(int s, int mode) noexcept;
    void SetStreamReverse(int s, bool reverse) noexcept;
    void SetStreamCentred(int s, bool centred) noexcept;
    void SetStreamWindow(int s, const float* fadeInTable, const float* fadeOutTable, int bits) noexcept;
    void SetStreamActive(int s, bool on) noexcept;
    void SetStreamLoopMode(int s, int mode) noexcept;
    void SetStreamSpeed(int s, double speed) noexcept;
    void SetStreamLoop(int s, double start, double end) noexcept;
    [[nodiscard]] double GetStreamPosition(int stream) const noexcept;
    void SetStreamPeriod(int s, double absolute, double relative) noexcept;
    void SetStreamJitter(int s, double absolute, double relative) noexcept;
    void SetStreamSource(int s, int index) noexcept;
    void SetStreamPosition(int s, double position) noexcept;
    void SetStreamPositionVariation(int s, double frames) noexcept;
    void SetStreamDuration(int s, double absolute, double relative) noexcept;
    void SetStreamDurationVariation(int s, double absolute, double relative) noexcept;
    void SetStreamFadeIn(int s, double absolute, double relative) noexcept;
    void SetStreamFadeOut(int s, double absolute, double relative) noexcept;
    /** Returns the cents after the clamp to +-the stream's max cents. */
    double SetStreamTranspose(int s, double cents) noexcept;
    void SetStreamPitchVariation(int s, double cents) noexcept;
    void SetStreamGain(int s, double gain) noexcept;
    void SetStreamDelay(int s, double frames) noexcept;

    /** Runs every active stream over the block, then overwrites outputs[0 .. output channels)
        with the block's part of the ring (left untouched without a ring). Returns the new read
        position. */
    int Process(float* const* outputs, int numFrames) noexcept;

    //==============================================================================================
    // Inspection.

    struct StreamView
    {
        bool on = false;
        bool reverse = false;
        bool centred = true;
        double speed = 0.0;
        double directionSign = 1.0;
        double loopStart = 0.0, loopEnd = 0.0;
        double periodAbsolute = 0.0, periodRelative = 1.0;
        double durationAbsolute = 0.0;
        double ratio = 1.0;
        double gain = 1.0;
        double delay = 0.0;
        double nextOnset = 0.0;
        double fadeInRelative = 0.5, fadeOutRelative = 0.5;
        double pitchVariation = 0.0;
        double positionVariation = 0.0;
        double jitterRelative = 0.0;
        double durationVariationRelative = 0.0;
        const float* fadeInTable = nullptr;
        int loopMode = 0;
    };
    /** A copy of stream s's settings (stream 0 for an index out of range). */
    [[nodiscard]] StreamView GetStream(int s) const noexcept;
    [[nodiscard]] int GetActiveStreamCount() const noexcept { return activeCount; }
    [[nodiscard]] int GetAllocatedStreamCount() const noexcept { return allocatedCount; }
    /** Frames the ring wraps at now: first an early length, twice the longest grain at unit ratio
        with the delay and the block, so that streams near their own pitch keep to a part of the
        ring that stays in the cache; the full length from the first grain that needs more on. */
    [[nodiscard]] int GetRingLength() const noexcept { return ringLength; }
    [[nodiscard]] bool IsReady() const noexcept { return ring != nullptr && grainBuffer != nullptr; }

    /** The process-wide seed (0 reads as 1). Any thread. */
    static void SetRandomSeed(std::uint32_t seed) noexcept;
    [[nodiscard]] static std::uint32_t GetRandomSeed() noexcept;

private:
    static constexpr double none = std::numeric_limits<double>::max();
    struct Stream;

    template <typename Fn> void ForStreams(int s, Fn&& fn) noexcept;
    void* Request(void* previous, std::size_t bytes, int kind) noexcept;
    void ResetStream(Stream& stream, int index) noexcept;
    void Bound(Stream& stream) noexcept;
    double GenerateGrain(Stream& stream, double position) noexcept;
    double StartGrain(Stream& stream, double position, double length) noexcept;
    /** Copies the grain's frames of the source into the grain buffer (backwards when reverse),
        faded in over a and out over b frames as they are copied. */
    void CopyGrain(const Source& source, bool reverse, double position, double length, double a, double b,
                   const Stream& stream) noexcept;
    void RenderGrain(const Stream& stream, double ratio) noexcept;
    void ClearRingUpTo(int frame) noexcept;
    /** The ring wraps at its full length from now on. */
    void GrowRing() noexcept;
    [[nodiscard]] const Source* SourceFor(const Stream& stream) const noexcept;

    Allocator allocator = nullptr;
    void* allocatorContext = nullptr;
    int outputChannels = 0;
    float* grainBufferBlock = nullptr;
    float* grainBuffer = nullptr; // after the leading guards
    int copiedFrames = 0;
    int copiedChannels = 0;
    double startFraction = 0.0;
    double grainLength = 0.0;
    float* ring = nullptr;
    int ringLength = 0;    // frames the ring wraps at
    int ringRowFrames = 0; // frames each ring row has, its full length
    int readPosition = 0;
    int clearedMark = 0;
    int pendingFrames = 0; // frames from readPosition on that grains may have written
    int maxGrainFrames = -1;
    int maxDelayFrames = -1;
    int maxBlockFrames = 0;
    double sampleRate = 1.0;
    double maxRatio = -1.0;
    double maxCents = 0.0;
    SourceTable* sourceTable = nullptr;
    int sourceCount = 0;
    Stream* streams = nullptr;
    int allocatedCount = 0;
    int activeCount = 0;
    int previousActiveCount = 0;
    double blockTime = 0.0;
    double eventTime = none;
};

} // namespace qel
