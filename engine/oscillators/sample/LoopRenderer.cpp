/*
 * Plays a Loop's slices by adding them to the caller's channels. LoopRenderer keeps an output
 * position inside the loop and starts each slice when the position reaches its start, using two
 * SliceRenderers in turn so that one slice can fade out while the next begins. A SliceRenderer
 * reads source frames and shapes them with a gate, which ends the slice, and a user envelope. A
 * loop has to be set and have a length before PlayLoop takes effect; Render then advances
 * whichever mode is active. The Loop is only read, and the timing for the wanted tempo is held
 * here.
 */
#include "engine/oscillators/sample/LoopRenderer.h"

#include <algorithm>
#include <cmath>

#include "engine/oscillators/sample/Loop.h"
#include "foundation/TargetClones.h"

namespace qel::LooperScooper
{

//==================================================================================================
// One slice

void SliceRenderer::SetSource(const LoopSource* newSource) noexcept
{
    Stop();
    source = newSource;
    reader.SetSource(newSource);
}

// Ends the slice at once, without a fade. The envelopes keep their state, since an empty
// sliceStart is enough for IsPlaying to return false.
void SliceRenderer::Stop() noexcept
{
    sliceStart.reset();
    sliceLength.reset();
    gain.reset();
}

// The gate alone decides when a slice is over; the state of the user envelope is not considered.
bool SliceRenderer::IsPlaying() const noexcept
{
    return source != nullptr && sliceStart.has_value() && gate.IsActive();
}

void SliceRenderer::Start(const Slice& slice, const SlicePlan& plan, double pitchFactor) noexcept
{
    Stop();
    if (source == nullptr)
        return;
    const std::uint32_t frames = source->GetFrameCount();
    // A slice that does not lie wholly inside the sample stays silent instead of being shortened.
    // The sum is taken in 64 bits so that it cannot wrap round and pass the test.
    if (slice.start >= frames || slice.length == 0 || static_cast<std::uint64_t>(slice.start) + slice.length > frames)
        return;
    sliceStart = slice.start;
    sliceLength = slice.length;
    // Kept without the pitch, so that SetPitchFactor replaces the earlier factor instead of
    // multiplying onto it: with a base of 0.5, factor 2 reads at 1.0, and going back to factor 1
    // gives 0.5 again.
    baseIncrement = plan.readIncrement;
    reader.Start(slice.start, slice.length, plan.extensionStart, plan.fadeFrames, baseIncrement * pitchFactor);
    gate.SetSegments(plan.fadeInFrames, plan.bodyFrames, plan.fadeOutFrames, false, true, true, 0.0f);
    gate.Trigger();
    user.SetSegments(plan.attackFrames, plan.holdFrames, plan.decayFrames, true, plan.envelopeOn, false,
                     plan.sustainLevel);
    user.Trigger();
    gain = plan.gain;
}

void SliceRenderer::SetPitchFactor(double pitchFactor) noexcept
{
    reader.SetIncrement(baseIncrement * pitchFactor);
}

namespace
{

using Shape = SliceEnvelope::Shape;

/** out += ((x x gate) x user) x gain over n frames, gate and user either per-frame values or, where
    their pointer is null, the constant beside it. Multiplying by a constant 1 changes nothing, so
    the result is the one of applying each factor in its own pass. */
QEL_CLONES_AVX2 void AddShaped(std::uint32_t n, const float* __restrict x, const float* __restrict gate,
                               float gateLevel, const float* __restrict user, float userLevel, float gain,
                               float* __restrict out) noexcept
{
    // The case is chosen once, outside the loops, so no frame needs a test. All four multiply in
    // the same order, which keeps the rounding the same.
    if (gate != nullptr && user != nullptr)
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] += ((x[i] * gate[i]) * user[i]) * gain;
    else if (gate != nullptr)
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] += ((x[i] * gate[i]) * userLevel) * gain;
    else if (user != nullptr)
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] += ((x[i] * gateLevel) * user[i]) * gain;
    else
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] += ((x[i] * gateLevel) * userLevel) * gain;
}

} // namespace

// Adds to what the channels already hold, so the caller clears them beforehand if needed.
void SliceRenderer::Render(std::uint32_t n, float* const* channels, std::uint32_t channelCount, std::uint32_t offset,
                           std::uint32_t* endReport, Scratch& scratch) noexcept
{
    if (! IsPlaying())
        return;
    const std::uint32_t sourceChannels = reader.GetChannelCount();
    if (sourceChannels == 0)
        return;
    // The scratch buffer holds the channel lanes first, then chunkFrames gate values, then
    // chunkFrames user values.
    constexpr std::uint32_t laneValues = SliceReader::maxChannels * chunkFrames;
    // The lanes share a fixed area, so fewer source channels allow more frames per read, up to
    // maxReadFrames.
    const std::uint32_t readFrames = std::min(maxReadFrames, laneValues / sourceChannels);
    std::array<float*, SliceReader::maxChannels> lanes{};
    for (std::uint32_t c = 0; c < sourceChannels; ++c)
        lanes[c] = scratch.data() + static_cast<std::size_t>(c) * readFrames;
    float* const gateValues = scratch.data() + laneValues;
    float* const userValues = gateValues + chunkFrames;
    const float g = gain.value_or(1.0f);
    // A mono slice goes into every channel; otherwise channel by channel.
    const std::uint32_t outputs = sourceChannels > 1 ? std::min(channelCount, sourceChannels) : channelCount;
    // A user envelope that is off leaves the slice alone (it sustains, so it never ends midway).
    const bool shaped = user.IsActive();

    for (std::uint32_t done = 0; done < n && gate.IsActive();)
    {
        const std::uint32_t k = std::min(n - done, readFrames);
        // Reads all k frames even if the gate ends partway; the surplus is never mixed.
        reader.Render(k, lanes.data(), 0, endReport);
        for (std::uint32_t i = 0; i < k;)
        {
            if (! gate.IsActive())
                return; // the rest is silent
            // Ramp values go through chunks of chunkFrames; held and constant runs go whole.
            SliceEnvelope::Span gateSpan = gate.NextSpan(k - i);
            if (gateSpan.shape == Shape::ramp)
                gateSpan.frames = std::min(gateSpan.frames, chunkFrames);
            // The user envelope is asked only about the frames of the gate's span, so the result
            // fits both. If the gate holds for 200 frames and the user envelope for 50, this pass
            // covers 50 and the next one asks both again.
            SliceEnvelope::Span userSpan = shaped ? user.NextSpan(gateSpan.frames)
                                                  : SliceEnvelope::Span{ Shape::unity, gateSpan.frames, 1.0f };
            if (userSpan.shape == Shape::ramp)
                userSpan.frames = std::min(userSpan.frames, chunkFrames);
            const std::uint32_t f = userSpan.frames;
            // Both envelopes advance by the same count, even through silence, or they would drift
            // apart from the audio.
            gate.Advance(f, gateValues);
            if (shaped)
                user.Advance(f, userValues);
            if (gateSpan.shape != Shape::silent && userSpan.shape != Shape::silent)
            {
                // A null pointer makes AddShaped use the span's constant level in place of
                // per-frame values.
                const float* const gateRamp = gateSpan.shape == Shape::ramp ? gateValues : nullptr;
                const float* const userRamp = userSpan.shape == Shape::ramp ? userValues : nullptr;
                // The smaller index sends a mono lane to every output. A stereo source with four
                // outputs fills the first two and leaves the others untouched.
                for (std::uint32_t c = 0; c < outputs; ++c)
                    AddShaped(f, lanes[std::min(c, sourceChannels - 1)] + i, gateRamp, gateSpan.level, userRamp,
                              userSpan.level, g, channels[c] + offset + done + i);
            }
            i += f;
        }
        done += k;
    }
}

//==================================================================================================
// The loop

std::uint32_t LoopRenderer::SliceCount() const noexcept
{
    return loop != nullptr ? static_cast<std::uint32_t>(loop->slices.size()) : 0;
}

// Computed from this renderer's own timing; the outputPosition stored in the slice belongs to the
// Loop's tempo.
std::uint32_t LoopRenderer::GetOutputPosition(std::uint32_t slice) const noexcept
{
    if (slice >= SliceCount())
        return 0;
    return ComputeOutputPosition(*loop, timing, loop->slices[slice]);
}

void LoopRenderer::StopRenderers() noexcept
{
    for (SliceRenderer& renderer : renderers)
        renderer.Stop();
}

void LoopRenderer::SetLoop(const Loop* newLoop) noexcept
{
    mode = stopped;
    loop = newLoop;
    source = loop != nullptr ? loop->GetSource() : nullptr;
    for (SliceRenderer& renderer : renderers)
        renderer.SetSource(source);
    // A length of 0 tells UpdateLength that there is no earlier position to carry over.
    position = length = playPosition = current = next = 0;
    timing = {};
    if (source == nullptr)
        return;
    timing = ComputeLoopTiming(*loop, loop->tempoInfo.tempo, 0.0f);
    UpdateLength();
}

bool LoopRenderer::SetTiming(float wantedTempo, float outputRate) noexcept
{
    if (loop == nullptr || source == nullptr)
        return false;
    const float rate = outputRate > 0.0f ? outputRate : loop->GetSampleRate();
    // With tempo and rate unchanged nothing is recomputed, and false tells the caller so.
    if (wantedTempo == timing.wantedTempo && rate == timing.outputRate)
        return false;
    timing = ComputeLoopTiming(*loop, wantedTempo, rate);
    UpdateLength();
    return true;
}

// Gives the first match in table order, or slice 0 if there is none, which is the next one due
// after the loop wraps. With starts at 0, 300 and 700, frame 500 gives slice 2 and frame 800 gives
// slice 0.
std::uint32_t LoopRenderer::FirstSliceAtOrAfter(std::uint32_t outputFrame, bool lastAsFallback) const noexcept
{
    const std::uint32_t count = SliceCount();
    if (count == 0)
        return 0;
    const std::uint32_t searched = lastAsFallback ? count - 1 : count;
    for (std::uint32_t i = 0; i < searched; ++i)
        if (GetOutputPosition(i) >= outputFrame)
            return i;
    if (lastAsFallback && GetOutputPosition(count - 1) >= outputFrame)
        return count - 1;
    return 0;
}

void LoopRenderer::UpdateLength() noexcept
{
    if (SliceCount() == 0)
    {
        mode = stopped;
        return;
    }
    const std::uint32_t x = timing.outputLength;
    if (x == length || x == 0)
        return;
    // Keeps the same relative place in the loop when its length changes: position 500 of 1000
    // moves to 1000 when the new length is 2001.
    std::uint32_t moved = 0;
    if (length != 0)
        moved = ToOutputFrames((static_cast<double>(x) - 1.0) * position / length);
    // The position has to stay below the length, as RenderLoop's wrap-around arithmetic expects.
    if (moved >= x)
        moved = 0;
    position = moved;
    length = x;
    // The slice starts have moved too, so the next slice due is looked up again. Slices already
    // sounding finish with their old plan.
    current = FirstSliceAtOrAfter(moved, true);
}

std::optional<std::uint32_t> LoopRenderer::GetPlayPosition() const noexcept
{
    if (mode == stopped)
        return std::nullopt;
    return playPosition;
}

void LoopRenderer::StartSlice(SliceRenderer& renderer, std::uint32_t slice) noexcept
{
    const Slice& s = loop->slices[slice];
    // The render settings are fetched at every start, so a change is heard from the next slice on,
    // while sounding slices keep theirs.
    renderer.Start(s, PlanSlice(*loop, timing, loop->GetRenderSettings(), s), pitchFactor);
}

// The frame must equal a slice's start in the source; a frame inside a slice starts nothing.
void LoopRenderer::PlaySliceAt(std::uint32_t frame) noexcept
{
    StopRenderers();
    position = 0;
    // Pitch goes back to neutral here and in PlayLoop, so SetPitch has to be called after either
    // of them.
    pitch = 0.0f;
    pitchFactor = 1.0;
    const std::uint32_t count = SliceCount();
    for (std::uint32_t i = 0; i < count; ++i)
        if (loop->slices[i].start == frame)
        {
            mode = singleSlice;
            playPosition = frame;
            StartSlice(renderers[0], i);
            return;
        }
}

void LoopRenderer::PlayLoop(std::uint32_t slice) noexcept
{
    const std::uint32_t count = SliceCount();
    if (length == 0 || count == 0)
        return;
    slice = std::min(slice, count - 1);
    StopRenderers();
    next = 0;
    pitch = 0.0f;
    pitchFactor = 1.0;
    playPosition = loop->slicing.rangeStart;
    current = slice;
    // Placed exactly on the slice's start, so the next RenderLoop call starts it with its first
    // frame.
    position = GetOutputPosition(slice);
    mode = loopMode;
}

void LoopRenderer::SetPosition(std::int64_t p, std::uint32_t slice) noexcept
{
    const std::uint32_t count = SliceCount();
    if (length == 0 || count == 0)
        return;
    slice = std::min(slice, count - 1);
    const auto l = static_cast<std::int64_t>(length);
    // The remainder keeps the sign of p, hence the correction. With a length of 1000, p = -300
    // becomes 700; adding a slice start of 400 gives 1100, which wraps to 100.
    std::int64_t wrapped = p % l;
    if (wrapped < 0)
        wrapped += l;
    position = static_cast<std::uint32_t>((wrapped + GetOutputPosition(slice)) % l);
    // Sounding slices are not stopped; the slice chosen here begins when the position reaches it.
    current = FirstSliceAtOrAfter(position, false);
}

void LoopRenderer::SetPitch(float semitones) noexcept
{
    pitch = semitones;
    // Twelve semitones double the speed, minus twelve halve it. Sounding slices change at once,
    // and later ones get the factor in StartSlice.
    pitchFactor = std::exp2(static_cast<double>(semitones) / 12.0);
    for (SliceRenderer& renderer : renderers)
        if (renderer.IsPlaying())
            renderer.SetPitchFactor(pitchFactor);
}

void LoopRenderer::Render(std::uint32_t n, float* const* channels, std::uint32_t channelCount) noexcept
{
    if (n == 0 || loop == nullptr)
        return;
    if (mode == singleSlice)
    {
        // PlaySliceAt uses the first renderer only. When its slice ends, the mode becomes stopped
        // and GetPlayPosition returns nothing.
        renderers[0].Render(n, channels, channelCount, 0, &playPosition, scratch);
        if (! renderers[0].IsPlaying())
            mode = stopped;
    }
    else if (mode == loopMode)
        RenderLoop(n, channels, channelCount);
}

void LoopRenderer::RenderLoop(std::uint32_t n, float* const* channels, std::uint32_t channelCount) noexcept
{
    const std::uint32_t count = SliceCount();
    const std::uint32_t l = length;
    if (count == 0 || l == 0)
        return;
    std::uint32_t done = 0;
    while (done < n)
    {
        std::uint32_t nextStart = GetOutputPosition(current);
        // Testing for equality works because each step below is cut to end no later than the next
        // start, so the position lands on it exactly.
        if (position == nextStart)
        {
            // Takes over the renderer used two starts ago, cutting its slice if that is still
            // sounding; the previous slice plays on in the other.
            StartSlice(renderers[next], current);
            current = (current + 1) % count;
            next = (next + 1) % 2;
            nextStart = GetOutputPosition(current);
        }
        // Frames until the next start, across the loop's end if need be: with a length of 1000,
        // position 800 and a start at 100, that is 300.
        std::uint64_t gap = (static_cast<std::uint64_t>(nextStart) + l - position) % l;
        // With a single slice the next start is the one just reached, so the wait is a full loop;
        // a gap of 0 would never advance.
        if (gap == 0)
            gap = l;
        const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(gap, n - done));
        // The index was switched after the last start, so the other renderer holds the newest
        // slice, and only that one reports the play position.
        const std::uint32_t newest = (next + 1) % 2;
        for (std::uint32_t r = 0; r < 2; ++r)
            if (renderers[r].IsPlaying())
                renderers[r].Render(k, channels, channelCount, done, r == newest ? &playPosition : nullptr, scratch);
        // Added in 64 bits so that a long loop cannot overflow, then wrapped to stay below the
        // length.
        position = static_cast<std::uint32_t>((static_cast<std::uint64_t>(position) + k) % l);
        done += k;
    }
}

} // namespace qel::LooperScooper
