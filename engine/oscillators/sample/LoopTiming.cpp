/*
 * Turns a loop and a wanted tempo into output frames, in steps: ComputeLoopTiming gives the
 * stretch ratio and length, which ComputeOutputPosition uses to place a slice and PlanSlice to
 * shape its gate. These functions only read the loop and return values. SharedRenderSettings
 * separately passes render settings between threads through a sequence counter that is odd during
 * a write.
 */
#include "engine/oscillators/sample/LoopTiming.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/oscillators/sample/Loop.h"
#include "engine/oscillators/sample/LoopSlicing.h"

namespace qel::LooperScooper
{
namespace
{

// Drops the fraction of a rate; the negated test sends NaN to 0, and the cap keeps the cast within
// 32 bits.
std::uint32_t TimingWholeRate(float rate) noexcept
{
    if (! (rate > 0.0f))
        return 0;
    return rate >= 4.0e9f ? 4'000'000'000u : static_cast<std::uint32_t>(rate);
}

// The clamp keeps the cast defined and leaves headroom for the subtractions PlanSlice makes from
// the result.
std::int64_t TimingSignedFrames(double value) noexcept
{
    if (! std::isfinite(value))
        return 0;
    return static_cast<std::int64_t>(std::round(std::clamp(value, -1.0e15, 1.0e15)));
}

float TimingSourceRate(const Loop& loop) noexcept
{
    return loop.GetSource() != nullptr ? loop.GetSource()->GetSampleRate() : 0.0f;
}

} // namespace

std::uint32_t ToOutputFrames(double value) noexcept
{
    if (! (value > 0.0))
        return 0;
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

LoopTiming ComputeLoopTiming(const Loop& loop, float wantedTempo, float outputRate) noexcept
{
    LoopTiming timing;
    timing.wantedTempo = wantedTempo;
    timing.outputRate = outputRate > 0.0f ? outputRate : loop.GetSampleRate();
    const float sourceRate = TimingSourceRate(loop);
    if (loop.GetSource() == nullptr)
        return timing;
    const double wanted = wantedTempo;
    const double computed = ComputeTempo(TimingWholeRate(sourceRate), loop.slicing, loop.tempoInfo);
    // With no computable tempo the loop counts as recorded at the wanted one, so the ratio is 1
    // and it keeps its natural duration.
    const double recorded = computed > 0.0 ? computed : wanted;
    const double ratio = wanted > 0.0 ? recorded / wanted : 0.0;
    // Capped because a finite double beyond the float range must not reach the narrowing cast.
    timing.stretchRatio = std::isfinite(ratio)
                              ? static_cast<float>(std::min(ratio, static_cast<double>(std::numeric_limits<float>::max())))
                              : static_cast<float>(ratio);
    const std::uint32_t rangeStart = loop.slicing.rangeStart;
    const std::uint32_t rangeEnd = loop.slicing.rangeEnd;
    const double span = rangeEnd > rangeStart ? static_cast<double>(rangeEnd - rangeStart) : 0.0;
    // Recorded at 120, wanted at 90: ratio 1.333. A span of 352800 frames at 44100 Hz lasts 8 s,
    // so at 48000 Hz the length is 512000 frames.
    timing.outputLength = sourceRate > 0.0f
                              ? ToOutputFrames(static_cast<double>(timing.stretchRatio) * span * timing.outputRate / sourceRate)
                              : 0;
    return timing;
}

std::uint32_t ComputeOutputPosition(const Loop& loop, const LoopTiming& timing, const Slice& slice) noexcept
{
    const std::uint32_t rangeStart = loop.slicing.rangeStart;
    const std::uint32_t rangeEnd = loop.slicing.rangeEnd;
    const std::uint32_t length = timing.outputLength;
    if (length == 0 || rangeStart >= rangeEnd || slice.start < rangeStart)
        return 0;
    if (slice.start >= rangeEnd)
        return length - 1;
    // Last frame maps to last frame, hence both minus ones: in a range of 1001 frames and an
    // output length of 501, offset 500 lands on 500 x 500 / 1000 = 250. A one-frame range would
    // divide by zero and returns 0 below.
    const double divisor = static_cast<double>(rangeEnd - rangeStart) - 1.0;
    if (divisor == 0.0)
        return 0;
    const double last = static_cast<double>(length) - 1.0;
    return std::min(length - 1, ToOutputFrames(last * (slice.start - rangeStart) / divisor));
}

SlicePlan PlanSlice(const Loop& loop, const LoopTiming& timing, const RenderSettings& render, const Slice& slice) noexcept
{
    SlicePlan plan;
    const double outputRate = timing.outputRate;
    const double sourceRate = TimingSourceRate(loop);
    // Fine tune counts in hundredths of a semitone: transpose 3 with fine tune 50 gives 3.5.
    const double semitones = static_cast<double>(render.transpose) + render.fineTune * 0.01;

    plan.attackFrames = ToOutputFrames(render.attack * outputRate);
    plan.holdFrames = ToOutputFrames(render.hold * outputRate);
    plan.decayFrames = ToOutputFrames(render.decay * outputRate);
    plan.sustainLevel = render.sustainLevel;
    plan.envelopeOn = render.envelopeOn;
    double ratio = 0.0;
    plan.readIncrement = ComputeReadIncrement(semitones, sourceRate, outputRate, ratio);
    if (render.automaticExtension)
        plan.extensionStart = slice.audibleEnd - slice.start;
    else
    {
        // The extension time is the share of the slice, counted from its end, that may be
        // extended: 0.25 of 4000 frames starts at 3000. NaN is caught first because clamp would
        // pass it on.
        const double x = std::isnan(render.extensionTime) ? 0.0 : std::clamp(static_cast<double>(render.extensionTime), 0.0, 1.0);
        plan.extensionStart = ToOutputFrames(slice.length * (1.0 - x));
    }
    plan.fadeFrames = ToOutputFrames(sourceRate * 0.005);

    // The gate, in milliseconds: the slice's natural duration, its slot at the wanted tempo and its
    // duration at the transposed speed.
    const double framesPerMs = outputRate * 0.001;
    const double natural = sourceRate > 0.0 ? slice.length * 1000.0 / sourceRate : 0.0;
    const double slot = natural * timing.stretchRatio;
    const double played = natural * std::exp2(-semitones / 12.0);
    double fadeIn = 0.0, fadeOut = 0.0, total = 0.0;
    // The slice ends before its slot does, so the gate stretches. Natural and played 500 ms, ratio
    // 1.5, extension amount 1: slot 750, extension 250, tail 20, fade-out 270, total 750 ms.
    if (slot >= played)
    {
        const double extension = std::min((slot - played) * render.extensionAmount, played);
        const double tail = std::min({ natural * 0.04, 20.0, played });
        fadeIn = std::min(played - tail, 0.2);
        fadeOut = extension + tail;
        total = extension + played;
    }
    else
    {
        // The slice outlasts its slot, so it is cut: the fade-out of at most 1.5 ms follows the
        // slot and overlaps the next slice. Played 500 ms in a slot of 250 gives a total of 251.5
        // ms.
        fadeOut = std::min(played, 1.5);
        total = std::min(played, fadeOut + slot);
        fadeIn = std::min(played - fadeOut, 0.2);
    }
    plan.fadeInFrames = ToOutputFrames(fadeIn * framesPerMs);
    plan.fadeOutFrames = ToOutputFrames(fadeOut * framesPerMs);
    // The body is what the rounded fades leave of the rounded total, so the three parts add up to
    // it. Signed, because separate rounding can push the remainder below zero, which the clamp
    // turns into 0.
    const std::int64_t body = TimingSignedFrames(total * framesPerMs) - plan.fadeInFrames - plan.fadeOutFrames;
    plan.bodyFrames = static_cast<std::uint32_t>(std::clamp<std::int64_t>(body, 0, std::numeric_limits<std::uint32_t>::max()));
    // Decibels to a linear factor: -20 gives 0.1.
    plan.gain = std::isfinite(render.gain) ? static_cast<float>(std::pow(10.0, render.gain / 20.0)) : 1.0f;
    return plan;
}

//==================================================================================================

static_assert(std::is_trivially_copyable_v<RenderSettings>);

void SharedRenderSettings::Store(const RenderSettings& settings) noexcept
{
    // Zeroed so that bytes past the settings in the last word have a defined value.
    std::array<std::uint32_t, words> raw{};
    std::memcpy(raw.data(), &settings, sizeof(RenderSettings));
    // Admits one writer at a time; two interleaved writers would break the odd-while-writing rule.
    while (writing.test_and_set(std::memory_order_acquire))
    {
    }
    const std::uint32_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    // Orders the odd counter before the data: a reader that picks up a new word also finds the
    // counter changed and retries.
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < words; ++i)
        data[i].store(raw[i], std::memory_order_relaxed);
    // Even again; the release publishes the words to a reader that acquires this value.
    sequence.store(s + 2, std::memory_order_release);
    writing.clear(std::memory_order_release);
}

// Copies the words between two reads of the counter and accepts them only if it was even and did
// not move. It repeats for as long as writes keep overlapping.
RenderSettings SharedRenderSettings::Load() const noexcept
{
    std::array<std::uint32_t, words> raw{};
    for (;;)
    {
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        for (std::size_t i = 0; i < words; ++i)
            raw[i] = data[i].load(std::memory_order_relaxed);
        // Keeps the word loads ahead of the second counter read; otherwise the check could pass
        // before the copy was complete.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) == before)
            break;
    }
    RenderSettings settings;
    std::memcpy(static_cast<void*>(&settings), raw.data(), sizeof(RenderSettings));
    return settings;
}

} // namespace qel::LooperScooper
