#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "engine/oscillators/sample/LoopTiming.h"
#include "engine/oscillators/sample/SliceReader.h"

namespace qel::LooperScooper
{

class Loop;
class LoopSource;

/** Renders one slice: its reader, its gate (fade-in, body, fade-out, linear) and its user envelope
    (attack, hold, decay to the sustain level, curved), times the loop's gain.

    Thread safety: audio thread; no lock, no allocation. Held by value in a LoopRenderer. */
class SliceRenderer
{
public:
    /** Ramp values per pass, and the reader's frames per pass for each of the most channels. */
    static constexpr std::uint32_t chunkFrames = 64;
    /** Most frames the reader renders per pass: as many as the lanes hold for the source's
        channels (256 frames of stereo, 64 of eight channels). */
    static constexpr std::uint32_t maxReadFrames = 256;
    /** The reader's lanes (SliceReader::maxChannels x chunkFrames values, shared out among the
        source's channels), then the gate's and the user envelope's ramp values. */
    using Scratch = std::array<float, (SliceReader::maxChannels + 2) * chunkFrames>;

    void SetSource(const LoopSource* newSource) noexcept;
    void Stop() noexcept;
    /** A source is set, a slice is playing and its gate is open. */
    [[nodiscard]] bool IsPlaying() const noexcept;

    /** Starts the slice with the plan, its read speed times pitchFactor. A slice that does not lie
        inside the sample is not started. */
    void Start(const Slice& slice, const SlicePlan& plan, double pitchFactor) noexcept;
    /** The read speed of the playing slice times pitchFactor (2^(semitones / 12)). */
    void SetPitchFactor(double pitchFactor) noexcept;

    /** Adds n frames into channels from offset (a mono slice into every channel, else channel by
        channel); endReport, when given, receives the source frame under the reader. Each frame is
        the read value times the gate, times the user envelope, times the gain, in that order, added
        in one pass per run of frames in which neither envelope changes segment. */
    void Render(std::uint32_t n, float* const* channels, std::uint32_t channelCount, std::uint32_t offset,
                std::uint32_t* endReport, Scratch& scratch) noexcept;

private:
    const LoopSource* source = nullptr;
    std::optional<std::uint32_t> sliceStart;
    std::optional<std::uint32_t> sliceLength;
    std::optional<float> gain;
    double baseIncrement = 1.0;
    SliceReader reader;
    SliceEnvelope gate;
    SliceEnvelope user;
};

/** Plays a Loop at a wanted tempo: one slice (single-slice mode) or the whole loop in order (loop
    mode), handing successive slices to two slice renderers in turn so that the tail of one slice
    overlaps the start of the next.

    The timing belongs to the renderer: SetTiming computes it for its own wanted tempo and output
    rate (only when either changed) and keeps the relative position; the shared Loop is only read.

    Thread safety: audio thread, no lock, no allocation; held by value in a voice state. The Loop
    must not be rebuilt while the renderer plays it (its owner stops the voices first). */
class LoopRenderer
{
public:
    enum Mode : std::int32_t
    {
        stopped = 0,
        singleSlice = 1,
        loopMode = 2,
    };

    LoopRenderer() noexcept = default;
    explicit LoopRenderer(const Loop* loop) noexcept { SetLoop(loop); }

    /** Stops, takes the loop's source and adopts the loop's timing at its own tempo and rate.
        nullptr leaves the renderer silent. */
    void SetLoop(const Loop* newLoop) noexcept;
    [[nodiscard]] const Loop* GetLoop() const noexcept { return loop; }

    /** Retimes for the wanted tempo and output rate (0: the loop's rate) when either differs from
        the cached timing, then adopts the new length (UpdateLength). True when it retimed. */
    bool SetTiming(float wantedTempo, float outputRate) noexcept;
    [[nodiscard]] const LoopTiming& GetTiming() const noexcept { return timing; }

    /** Adopts the timing's output length, keeping the relative position; stopped when the loop has
        no slices. */
    void UpdateLength() noexcept;

    /** Single-slice mode at the slice that starts exactly at frame; silent when none does. */
    void PlaySliceAt(std::uint32_t frame) noexcept;
    /** Loop mode from slice (clamped to the last slice); nothing before a length was adopted. */
    void PlayLoop(std::uint32_t slice) noexcept;
    /** Moves to output frame p (taken modulo the length, negative from the end) after the start of
        slice (clamped); the next slice to start is the first at or after the new position. */
    void SetPosition(std::int64_t p, std::uint32_t slice) noexcept;
    /** Semitones added to the loop's transposition; applied to the playing slices at once. */
    void SetPitch(float semitones) noexcept;

    /** Adds n frames of the loop into the channels (the caller clears them first). */
    void Render(std::uint32_t n, float* const* channels, std::uint32_t channelCount) noexcept;

    /** The source frame under the reader that started last, while playing. */
    [[nodiscard]] std::optional<std::uint32_t> GetPlayPosition() const noexcept;
    [[nodiscard]] Mode GetMode() const noexcept { return mode; }
    [[nodiscard]] std::uint32_t GetPosition() const noexcept { return position; }
    [[nodiscard]] std::uint32_t GetLength() const noexcept { return length; }
    [[nodiscard]] std::uint32_t GetCurrentSlice() const noexcept { return current; }
    /** The output position of slice index at the renderer's timing. */
    [[nodiscard]] std::uint32_t GetOutputPosition(std::uint32_t slice) const noexcept;

private:
    void StopRenderers() noexcept;
    void StartSlice(SliceRenderer& renderer, std::uint32_t slice) noexcept;
    [[nodiscard]] std::uint32_t SliceCount() const noexcept;
    [[nodiscard]] std::uint32_t FirstSliceAtOrAfter(std::uint32_t outputFrame, bool lastAsFallback) const noexcept;
    void RenderLoop(std::uint32_t n, float* const* channels, std::uint32_t channelCount) noexcept;

    const Loop* loop = nullptr;
    const LoopSource* source = nullptr;
    Mode mode = stopped;
    std::uint32_t position = 0;
    std::uint32_t length = 0;
    std::uint32_t playPosition = 0;
    std::uint32_t current = 0;
    std::uint32_t next = 0;
    float pitch = 0.0f;
    double pitchFactor = 1.0;
    LoopTiming timing;
    std::array<SliceRenderer, 2> renderers{};
    SliceRenderer::Scratch scratch{};
};

} // namespace qel::LooperScooper
