#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace qel
{

/** The single-stream grain engine of the granular oscillator: one per voice.

    On a regular inter-onset interval (the period, in output frames) it starts a grain at the
    current play position: it copies the grain's span of the source into a private grain buffer,
    shapes it with a fade-in and a fade-out, resamples it with a 4-point Lagrange kernel at the
    grain's transposition ratio and adds it, whole, into an output ring that reaches far enough
    ahead for the longest grain at the lowest ratio. Each Process reads the block's part of the
    ring out. The ring first wraps early, at twice the longest grain at unit ratio, so that a voice
    near its own pitch keeps to a small part of it that stays in the cache; the first grain that
    needs more grows it to its full length for good, moving any frames waiting past the early seam
    after it. The play position moves through the source at a speed of its own, between loop
    bounds, one-shot, looping or ping-pong.

    Units: source frames (of the source buffer), output frames (at the engine's rate), and ratios
    in source frames per output frame.

    Randomness (position and pitch variation, interval jitter) comes from one minimal-standard
    generator shared by every engine of the process; Init reseeds it from the seed source (the
    clock unless SetSeedSource installed another), so renders replay exactly with a fixed source.

    Memory: the grain buffer and the ring belong to the caller (GrainBufferFloats and
    RingFloats tell their sizes); nothing is allocated after Init.

    Thread safety: one thread at a time, the audio thread once the voice plays. The seed and the
    interpolation table are process-wide (the table is built once, thread-safely).
*/
class GranularEngine
{
public:
    using SeedSource = std::uint32_t (*)() noexcept;

    /** Entries of the interpolation table (indexed by the top 8 bits of a 32-bit fraction). */
    static constexpr int cubicTableSize = 256;
    /** Zero frames kept after a copied grain: the kernel reads up to three frames past its end. */
    static constexpr int trailingGuardFrames = 4;

    /** Floats a grain buffer for maxGrainFrames frames of channels needs: one guard frame before
        the grain and the trailing guards after it. */
    [[nodiscard]] static constexpr std::size_t GrainBufferFloats(int maxGrainFrames, int channels) noexcept
    {
        return static_cast<std::size_t>(maxGrainFrames + 1 + trailingGuardFrames) * static_cast<std::size_t>(channels);
    }
    /** Frames per ring row for these limits. */
    [[nodiscard]] static int RingFrames(int maxGrainFrames, int extraFrames, int maxBlockFrames, double maxRatio) noexcept;

    /** Every field to its default, the buffers lent (either may be null: the engine is then
        silent), the guard frames zeroed, the table built, the shared seed reseeded. */
    void Init(float* grainBuffer, float* outputRing, int maxGrainFrames, int bufferChannels, int outputChannels,
              int extraFrames, int maxBlockFrames, double maxRatio, double sampleRate) noexcept;

    /** Source slot index (only 0 exists): interleaved frames, not owned. */
    void SetSource(int index, const float* data, int frameCount, int channelCount) noexcept;
    /** Where grain copies continue when they run past the source end; negative or past the end:
        zeros. */
    void SetWrapFrame(int frame) noexcept { wrapFrame = frame; }
    /** 0 one-shot, 1 loop, 2 ping-pong. */
    void SetLoopMode(int mode) noexcept { loopMode = mode; }
    void SetPosition(double frames) noexcept
    {
        pendingPosition = frames;
        positionPending = true;
    }
    /** Signed source frames per output frame, times the ping-pong direction. */
    void SetSpeed(double speed) noexcept
    {
        pendingSpeed = directionSign * speed;
        speedPending = true;
    }
    void SetLoopStart(double frame) noexcept { loopStart = frame; }
    void SetLoopEnd(double frame) noexcept { loopEnd = frame; }
    /** Output frames between onsets, at least 2. */
    void SetPeriod(double frames) noexcept { period = frames > 2.0 ? frames : 2.0; }
    /** Source frames, at least 0. */
    void SetGrainDuration(double frames) noexcept { grainDuration = frames > 0.0 ? frames : 0.0; }
    /** Shares of the grain length. */
    void SetFadeIn(double fraction) noexcept { fadeIn = -(fraction > 0.0 ? fraction : 0.0); }
    void SetFadeOut(double fraction) noexcept { fadeOut = -(fraction > 0.0 ? fraction : 0.0); }
    /** The transposition in cents, clamped to +-the cents of the max ratio; returns the ratio. */
    double SetTranspose(double cents) noexcept;
    /** Returns the linear grain gain. */
    double SetGainDb(double decibels) noexcept;
    /** Source frames either way. */
    void SetPositionVariation(double frames) noexcept { positionVariation = frames < 0.0 ? -frames : frames; }
    /** Share of the interval by which each interval varies at random. */
    void SetJitter(double amount) noexcept { jitter = amount > 0.0 ? -amount : 0.0; }
    /** Cents either way, clamped to +-the cents of the max ratio. */
    void SetPitchVariation(double cents) noexcept;
    /** Fade shapes of windowTableSize entries (null: linear) and the table's index width. */
    void SetWindow(const float* fadeInTable, const float* fadeOutTable, int bits) noexcept;

    /** Schedules the block's grains and overwrites outputs[0 .. output channels) with numFrames
        frames of the ring. Returns the new read position. */
    int Process(float* const* outputs, int numFrames) noexcept;

    //==============================================================================================
    // Inspection.

    [[nodiscard]] double GetPlayPosition() const noexcept { return positionPending ? pendingPosition : playPosition; }
    [[nodiscard]] double GetSpeed() const noexcept { return speedPending ? pendingSpeed : speed; }
    [[nodiscard]] double GetDirectionSign() const noexcept { return directionSign; }
    [[nodiscard]] double GetRatio() const noexcept { return ratio; }
    [[nodiscard]] double GetPeriod() const noexcept { return period; }
    [[nodiscard]] double GetGrainDuration() const noexcept { return grainDuration; }
    [[nodiscard]] double GetGain() const noexcept { return gain; }
    [[nodiscard]] double GetPositionVariation() const noexcept { return positionVariation; }
    [[nodiscard]] double GetPitchVariation() const noexcept { return pitchVariation; }
    [[nodiscard]] double GetFadeIn() const noexcept { return fadeIn; }
    [[nodiscard]] double GetFadeOut() const noexcept { return fadeOut; }
    [[nodiscard]] double GetLoopStart() const noexcept { return loopStart; }
    [[nodiscard]] double GetLoopEnd() const noexcept { return loopEnd; }
    [[nodiscard]] int GetLoopMode() const noexcept { return loopMode; }
    [[nodiscard]] int GetWrapFrame() const noexcept { return wrapFrame; }
    [[nodiscard]] const float* GetFadeInTable() const noexcept { return fadeInTable; }
    /** Frames the ring wraps at now: the early length, or the full RingFrames once grown. */
    [[nodiscard]] int GetRingLength() const noexcept { return ringLength; }
    [[nodiscard]] bool IsReady() const noexcept { return ring != nullptr && grainBuffer != nullptr; }

    //==============================================================================================
    // The shared generator.

    /** Where Init takes its seed from; nullptr restores the clock. Any thread. */
    static void SetSeedSource(SeedSource source) noexcept;
    /** Sets the shared seed now (0 reads as 1). Any thread. */
    static void SetRandomSeed(std::uint32_t seed) noexcept;
    /** Advances the shared seed once and returns the draw, in (-1, 1). */
    static double Draw() noexcept;
    [[nodiscard]] static std::uint32_t GetRandomSeed() noexcept;

private:
    static constexpr double none = std::numeric_limits<double>::max();

    void Advance(double& position, double& currentSpeed, double span) noexcept;
    void SpawnGrain(double offset, double position, double duration, double ratioNow) noexcept;
    /** Copies the grain's span of the source into the grain buffer, faded in over a and out over b
        frames as it goes. */
    void CopyFadedGrain(double start, double length, double a, double b) noexcept;
    void RenderGrain(double offset, double ratioNow) noexcept;
    void ClearRingUpTo(int frame) noexcept;
    /** The ring wraps at its full length from now on. */
    void GrowRing() noexcept;
    void ReadOut(float* const* outputs, int numFrames) noexcept;

    double sampleRate = 48000.0;
    float* grainBuffer = nullptr; // one frame in: the guard frame precedes it
    float* ring = nullptr;
    int maxGrainFrames = 0;
    int bufferChannels = 0;
    int copiedFrames = 0;
    int copiedChannels = 0;
    double startFraction = 0.0;
    double grainLength = 0.0;
    int ringLength = 0;   // frames the ring wraps at
    int ringRowFrames = 0; // frames each ring row has, its full length
    int outputChannels = 0;
    int readPosition = 0;
    int clearedMark = 0;
    int pendingFrames = 0; // frames from readPosition on that grains may have written
    double maxRatio = 16.0;
    double maxCents = 4800.0;

    const float* sourceData = nullptr;
    int sourceFrames = 0;
    int sourceChannels = 0;

    int wrapFrame = -1;
    int loopMode = 0;
    double pendingPosition = 0.0;
    bool positionPending = false;
    double pendingSpeed = 0.0;
    bool speedPending = false;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    double directionSign = 1.0;
    double grainDuration = -1.0;
    double fadeIn = -0.5;
    double fadeOut = -0.5;
    double period = 0.0;
    double ratio = 1.0;
    double gain = 1.0;
    double positionVariation = 0.0;
    double jitter = 0.0;
    double pitchVariation = 0.0;
    const float* fadeInTable = nullptr;
    const float* fadeOutTable = nullptr;
    int tableBits = 0;
    double blockTime = 0.0;
    double playPosition = 0.0;
    double speed = 0.0;
    double nextOnset = 0.0;
};

} // namespace qel
