#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/oscillators/sample/LoopRecords.h"

namespace qel::LooperScooper
{

class Loop;

/** The tempo-dependent part of playing a Loop: how much longer the loop lasts at the wanted tempo
    and its length in output frames. Each renderer keeps its own, computed when its wanted tempo or
    output rate changes; the shared Loop is never rewritten for a player. */
struct LoopTiming
{
    float wantedTempo = 0.0f;
    float outputRate = 0.0f;
    /** Recorded tempo / wanted tempo. */
    float stretchRatio = 0.0f;
    /** The loop's length in output frames. */
    std::uint32_t outputLength = 0;
};

/** What a slice renderer needs to start one slice: reader, gate and user envelope. Frame counts
    are output frames except the reader's source frames (extension start, fade frames). */
struct SlicePlan
{
    double readIncrement = 1.0;
    std::uint32_t extensionStart = 0;
    std::uint32_t fadeFrames = 0;
    std::uint32_t fadeInFrames = 0;
    std::uint32_t bodyFrames = 0;
    std::uint32_t fadeOutFrames = 0;
    std::uint32_t attackFrames = 0;
    std::uint32_t holdFrames = 0;
    std::uint32_t decayFrames = 0;
    float sustainLevel = 0.0f;
    bool envelopeOn = false;
    /** Linear factor of the loop's gain. */
    float gain = 1.0f;
};

/** Rounded half away from zero into a frame count; negative, huge or not-a-number values give 0 or
    the largest count. */
[[nodiscard]] std::uint32_t ToOutputFrames(double value) noexcept;

/** The timing of the loop at the wanted tempo and output rate (0: the sample's rate). */
[[nodiscard]] LoopTiming ComputeLoopTiming(const Loop& loop, float wantedTempo, float outputRate) noexcept;

/** Output frame at which slice starts: its place in the range scaled onto the output length; a
    slice before the range starts at 0, one after it at the last frame. */
[[nodiscard]] std::uint32_t ComputeOutputPosition(const Loop& loop, const LoopTiming& timing, const Slice& slice) noexcept;

/** The reader, gate and user envelope of slice at the timing with the render settings. */
[[nodiscard]] SlicePlan PlanSlice(const Loop& loop, const LoopTiming& timing, const RenderSettings& render,
                                  const Slice& slice) noexcept;

/** The render settings of a Loop as every player reads them: written as a whole by any thread,
    read as a whole by the audio thread, without allocation, lock or torn values (a sequence
    counter around word-sized atomic copies; a reader that overlapped a write reads again).

    Thread safety: Store from any thread (writers take turns on a spin flag held only for the
    copy); Load from any thread, the audio thread included. */
class SharedRenderSettings
{
public:
    SharedRenderSettings() noexcept { Store(RenderSettings{}); }

    void Store(const RenderSettings& settings) noexcept;
    [[nodiscard]] RenderSettings Load() const noexcept;

private:
    static constexpr std::size_t words = (sizeof(RenderSettings) + 3) / 4;
    std::atomic<std::uint32_t> sequence{0};
    std::atomic_flag writing = ATOMIC_FLAG_INIT;
    std::array<std::atomic<std::uint32_t>, words> data{};
};

} // namespace qel::LooperScooper
