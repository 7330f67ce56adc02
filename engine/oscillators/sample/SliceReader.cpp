/*
 * Plays one slice of an interleaved sample with linear interpolation and shapes channel buffers
 * with a gain envelope. Start derives the slice's turning points, and Render runs a state machine
 * over them with two read heads, position moving up and mirror moving down, which overlap while a
 * turn is crossfaded. Stretches away from the turns are read as whole runs; frames near a turn go
 * one at a time through the switch. In the envelope, NextSpan picks a run inside one segment,
 * Advance lets CurveRamp write its values, and Process applies them. SetSource must have run
 * before Render can read anything.
 */
#include "engine/oscillators/sample/SliceReader.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/oscillators/sample/FrameReader.h"
#include "engine/oscillators/sample/LoopSource.h"
#include "engine/sample/MemorySample.h"
#include "foundation/TargetClones.h"

namespace qel::LooperScooper
{

//==================================================================================================
// Reader

void SliceReader::SetSource(const LoopSource* source) noexcept
{
    // Cleared first, so a null source or one without a sample leaves no channels, and Render then
    // stops without writing to a buffer.
    frames = nullptr;
    channelCount = sourceChannels = 0;
    const MemorySample* const sample = source != nullptr ? source->GetSample() : nullptr;
    if (sample == nullptr)
        return;
    frames = sample->GetFirstFrame();
    int16 = sample->HoldsInt16();
    sourceChannels = sample->GetBufferChannels();
    // The stride through the data stays sourceChannels: of 10 source channels 8 are rendered and 2
    // are stepped over.
    channelCount = std::min(sourceChannels, maxChannels);
}

void SliceReader::Start(std::uint32_t sliceStart, std::uint32_t sliceLength, std::uint32_t extensionStart,
                        std::uint32_t fadeFrames, double increment) noexcept
{
    start = sliceStart;
    length = sliceLength;
    extension = extensionStart;
    // At most half the tail, so the fade after the extension start and the fade before the slice's
    // end cannot overlap. Length 1000, extension 600 and fade 100 give a tail of 200, a crossfade
    // of 100 and turning points at 900 and 700; a fade of 500 gives 200, and both points fall on
    // 800. An extension at or past the end gives 0 instead of a subtraction that would wrap.
    const std::uint32_t tail = length > extension ? (length - extension) / 2 : 0;
    crossfade = std::min(tail, fadeFrames);
    endCrossfadeStart = length - crossfade;
    extensionCrossfadeEnd = extension + crossfade;
    position = mirror = 0.0;
    step = increment;
    state = forward;
    wrapped = false;
}

float SliceReader::Value(std::uint32_t frame, std::uint32_t channel) const noexcept
{
    // Widened before multiplying, so a long sample with many channels does not wrap in 32 bits.
    const std::size_t index = static_cast<std::size_t>(frame) * sourceChannels + channel;
    // Scales -32768 to -1.0 and 16384 to 0.5.
    if (int16)
        return static_cast<float>(static_cast<const std::int16_t*>(frames)[index]) * (1.0f / 32768.0f);
    return static_cast<const float*>(frames)[index];
}

// Adds to the output, so that a crossfade can sum both heads; Render clears the frame beforehand.
void SliceReader::AddFrame(float* const* channels, std::uint32_t index, double x, double gain) const noexcept
{
    const std::uint32_t last = length - 1;
    const double whole = std::floor(x);
    // Limited while still a double, since casting a value outside the integer's range is
    // undefined. Positions past the last frame repeat it: in a slice of 1000, 999.5 blends frame
    // 999 with itself.
    const auto k = whole > 0.0 ? static_cast<std::uint32_t>(std::min(whole, static_cast<double>(last))) : 0u;
    const std::uint32_t a = start + std::min(k, last);
    const std::uint32_t b = start + std::min(k + 1, last);
    const auto fraction = static_cast<float>(x - whole);
    const auto g = static_cast<float>(gain);
    for (std::uint32_t c = 0; c < channelCount; ++c)
    {
        const float va = Value(a, c);
        const float vb = Value(b, c);
        channels[c][index] += (va + (vb - va) * fraction) * g;
    }
}

void SliceReader::LeaveForward() noexcept
{
    // True without a crossfade, where endCrossfadeStart equals length, and for a step that jumps
    // over the whole fade. The turn is then hard: mirror starts at length, which AddFrame reads as
    // the last frame.
    if (position >= length)
    {
        // An empty tail leaves nothing to play back and forth, so the reader ends with the slice.
        if (extension >= length)
            state = stopped;
        else
        {
            state = backward;
            mirror = length;
        }
    }
    else
    {
        state = endCrossfade;
        // Carries the overshoot over to the other head: position 903.5 in a fade from 900 to 1000
        // gives mirror 996.5. Their sum stays at 1900 while both move, so the gains, here 0.965
        // and 0.035, add up to 1.
        mirror = (endCrossfadeStart - position) + length;
    }
}

// Overwrites the output, so a run needs no clearing first. The cast to an integer equals floor
// only for x of 0 or more, which the callers' limits ensure.
template <typename T>
void SliceReader::ReadRun(const T* data, float scale, float* const* channels, std::uint32_t at, std::uint32_t run,
                          double& x, double dx) const noexcept
{
    const std::uint32_t last = length - 1;
    const std::size_t stride = sourceChannels;
    for (std::uint32_t j = 0; j < run; ++j)
    {
        const auto k = static_cast<std::uint32_t>(x);
        const auto fraction = static_cast<float>(x - k);
        const std::size_t a = (start + std::min(k, last)) * stride;
        const std::size_t b = (start + std::min(k + 1, last)) * stride;
        for (std::uint32_t c = 0; c < channelCount; ++c)
        {
            const float va = static_cast<float>(data[a + c]) * scale;
            const float vb = static_cast<float>(data[b + c]) * scale;
            channels[c][at + j] = va + (vb - va) * fraction;
        }
        x += dx;
    }
}

void SliceReader::ReadRunAs(float* const* channels, std::uint32_t at, std::uint32_t run, double& x,
                            double dx) const noexcept
{
    // Every position of the run and its right neighbour lie inside the slice: the engine's
    // vector readers read it, from the slice's first frame.
    std::array<float*, maxChannels> outputs{};
    for (std::uint32_t c = 0; c < channelCount; ++c)
        outputs[c] = channels[c] + at;
    const std::size_t first = static_cast<std::size_t>(start) * sourceChannels;
    // The counts differ when the source has more than maxChannels channels; ReadRun then passes
    // over the surplus by its stride. It adds start itself and so gets the unshifted data, while
    // the vector readers get the data from first on. Render relies on x having moved past the run
    // afterwards.
    if (sourceChannels == channelCount)
    {
        if (int16)
            ReadFramesInt16Linear(static_cast<const std::int16_t*>(frames) + first, x, run, outputs.data(),
                                  channelCount, dx);
        else
            ReadFramesFloatLinear(static_cast<const float*>(frames) + first, x, run, outputs.data(), channelCount, dx);
        return;
    }
    if (int16)
        ReadRun(static_cast<const std::int16_t*>(frames), 1.0f / 32768.0f, channels, at, run, x, dx);
    else
        ReadRun(static_cast<const float*>(frames), 1.0f, channels, at, run, x, dx);
}

void SliceReader::Render(std::uint32_t n, float* const* channels, std::uint32_t offset,
                         std::uint32_t* endReport) noexcept
{
    // The reader stays stopped until the next Start.
    if (frames == nullptr || length == 0)
        state = stopped;

    const double xf = crossfade;
    // Forward play away from the slice's end reads without turns: whole runs at a time.
    const double runLimit = std::min(static_cast<double>(endCrossfadeStart), static_cast<double>(length) - 1.0);
    std::uint32_t i = 0;
    for (; i < n && state != stopped; ++i)
    {
        const std::uint32_t at = offset + i;
        // Below runLimit the right neighbour still lies inside the slice, even with no crossfade:
        // 1000 frames give a limit of 900 with a fade of 100 and of 999 with none.
        if (state == forward && position < runLimit && step > 0.0)
        {
            // Frames up to the limit, or the rest of the block if that is shorter. From 890 with
            // step 2.5 and limit 900 this is 4: 890, 892.5, 895 and 897.5.
            auto run = static_cast<std::uint32_t>(std::min(std::ceil((runLimit - position) / step), static_cast<double>(n - i)));
            // The quotient may round to a frame too many, so the run's last position is tested
            // directly.
            while (run > 0 && position + (run - 1) * step >= runLimit)
                --run;
            if (run > 1)
            {
                ReadRunAs(channels, at, run, position, step);
                // The loop's own increment counts the run's last frame.
                i += run - 1;
                if (position >= endCrossfadeStart)
                    LeaveForward();
                continue;
            }
        }
        // After a hard turn mirror starts at length, where no right neighbour exists; single
        // frames carry it below the last frame before runs begin.
        if (state == backward && mirror > extensionCrossfadeEnd && mirror < static_cast<double>(length) - 1.0 && step > 0.0)
        {
            // Frames whose decrement leaves the mirror above the extension crossfade's end.
            const double toTurn = std::ceil((mirror - extensionCrossfadeEnd) / step);
            auto run = static_cast<std::uint32_t>(std::min(toTurn, static_cast<double>(n - i)));
            // From mirror 720 with step 2.5 and the turn at 700, toTurn is 8. With 4 frames left
            // in the block, 8 > 5 holds, and mirror ends at 710, clear of the turn.
            if (toTurn > static_cast<double>(run) + 1.0)
            {
                // The block ends a whole step before the turn: every frame reads plainly.
                ReadRunAs(channels, at, run, mirror, -step);
                i += run - 1;
                continue;
            }
            while (run > 0 && ! (mirror - (run - 1) * step > extensionCrossfadeEnd))
                --run;
            // With 64 frames left instead, run is 8: seven are read here, and the eighth, at
            // 702.5, takes mirror to 700 in the switch, which starts the turn.
            if (run > 1)
            {
                // The last frame before the turn goes through the turn's own check below.
                ReadRunAs(channels, at, run - 1, mirror, -step);
                i += run - 2;
                continue;
            }
        }
        for (std::uint32_t c = 0; c < channelCount; ++c)
            channels[c][at] = 0.0f;
        switch (state)
        {
            case forward:
                AddFrame(channels, at, position, 1.0);
                position += step;
                if (position >= endCrossfadeStart)
                    LeaveForward();
                break;

            case endCrossfade:
                AddFrame(channels, at, position, crossfade == 0 ? 1.0 : 1.0 - (position - endCrossfadeStart) / xf);
                AddFrame(channels, at, mirror, crossfade == 0 ? 1.0 : 1.0 - (mirror - endCrossfadeStart) / xf);
                position += step;
                mirror -= step;
                if (position >= length)
                {
                    state = backward;
                    // Stays set until the next Start, so endReport keeps giving the slice's end
                    // while the tail is played back and forth.
                    wrapped = true;
                }
                break;

            case backward:
                AddFrame(channels, at, mirror, 1.0);
                mirror -= step;
                if (! (mirror > extensionCrossfadeEnd))
                {
                    if (mirror > extension)
                    {
                        state = turnCrossfade;
                        // With the fade between 600 and 700, mirror 698 gives position 602. The
                        // heads keep the sum 1300, so their gains, 0.98 and 0.02, again add up to
                        // 1.
                        position = extensionCrossfadeEnd - mirror + extension;
                    }
                    else
                    {
                        // Reached without a crossfade, or when one step passes the whole fade:
                        // forward play restarts hard at the extension.
                        state = forward;
                        position = extension;
                    }
                }
                break;

            case turnCrossfade:
                AddFrame(channels, at, position, crossfade == 0 ? 0.0 : (position - extension) / xf);
                AddFrame(channels, at, mirror, crossfade == 0 ? 0.0 : (mirror - extension) / xf);
                position += step;
                mirror -= step;
                // By now position is at the fade's end or just past it and at full gain, so
                // forward play goes on without a jump.
                if (! (mirror > extension))
                    state = forward;
                break;

            case stopped:
                break;
        }
    }
    // Past the slice's end: silence.
    for (std::uint32_t c = 0; c < channelCount; ++c)
        std::fill(channels[c] + offset + i, channels[c] + offset + n, 0.0f);

    // position counts from the slice's start and is rounded to the nearest frame: start 5000 and
    // position 12.6 report 5013.
    if (endReport != nullptr)
        *endReport = wrapped ? start + length : start + static_cast<std::uint32_t>(std::lround(std::max(position, 0.0)));
}

//==================================================================================================
// Ramp

void CurveRamp::Set(std::uint32_t n, double start, double end, double curve) noexcept
{
    // An empty segment becomes constant at its target, which also keeps n = 0 out of the divisions
    // below.
    if (n == 0)
        start = end;
    from = current = start;
    target = end;
    total = remaining = n;
    constant = start == end;
    linear = false;
    if (constant)
        return;
    // The clamp keeps (1 - f) / f finite and above 0. A curve of 0.5 gives f = 0.25 and the
    // quotient 3.
    const double f = std::clamp(0.5 - 0.5 * curve, 0.0001, 0.9999);
    // Here factor would be 1, and the step formula would divide by 0.
    if (f == 0.5)
    {
        linear = true;
        step = (target - from) / n;
        return;
    }
    // The powers of factor reach the quotient after n / 2 frames and its square after n. From 0 to
    // 1 with quotient 3, qn is 9 and step is (factor - 1) / 8, so the value is (3 - 1) / 8 = 0.25
    // halfway and (9 - 1) / 8 = 1 at the end.
    factor = std::pow((1.0 - f) / f, 2.0 / n);
    // Taken from the rounded factor, so that step matches the factor the recurrence runs with.
    const double qn = std::pow(factor, static_cast<double>(n));
    step = (target - qn * from) * (factor - 1.0) / (qn - 1.0);
    // v(i + 8) = factor^8 v(i) + step (1 + factor + ... + factor^7).
    const double f2 = factor * factor;
    const double f4 = f2 * f2;
    factor8 = f4 * f4;
    // The three sums multiply out to the eight powers from 1 to factor^7.
    step8 = step * (1.0 + factor) * (1.0 + f2) * (1.0 + f4);
    lanes[0] = from;
    for (std::uint32_t k = 1; k < curveLanes; ++k)
        lanes[k] = factor * lanes[k - 1] + step;
}

namespace
{

/** groups x 8 values from the lanes, each lane stepping once per group. */
QEL_CLONES_AVX2 void CurveGroups(std::uint32_t groups, double* __restrict lanes, double factor8, double step8,
                                 float* __restrict output) noexcept
{
    constexpr std::uint32_t w = CurveRamp::curveLanes;
    double v[w];
    for (std::uint32_t k = 0; k < w; ++k)
        v[k] = lanes[k];
    for (std::uint32_t g = 0; g < groups; ++g)
        for (std::uint32_t k = 0; k < w; ++k)
        {
            // Written before the lane steps, so on return the lanes hold the group after the last
            // one written.
            output[g * w + k] = static_cast<float>(v[k]);
            v[k] = factor8 * v[k] + step8;
        }
    for (std::uint32_t k = 0; k < w; ++k)
        lanes[k] = v[k];
}

void StepLanes(double* lanes, double factor8, double step8) noexcept
{
    for (std::uint32_t k = 0; k < CurveRamp::curveLanes; ++k)
        lanes[k] = factor8 * lanes[k] + step8;
}

} // namespace

// Splits the request at group borders. Index 5 and m 20 give frames 5 to 7 from the present group,
// 8 to 23 as two whole groups and frame 24 from lane 0; lane 1 then holds frame 25 for current.
void CurveRamp::RenderCurve(std::uint32_t index, std::uint32_t m, float* output) noexcept
{
    constexpr std::uint32_t w = curveLanes;
    std::uint32_t i = 0;
    // The rest of the group index lies in.
    for (std::uint32_t k = index % w; k != 0 && i < m; ++i)
    {
        output[i] = static_cast<float>(lanes[k]);
        // The lanes step once their group is used up; a request ending inside a group leaves them
        // for the next call.
        if (++k == w)
        {
            StepLanes(lanes, factor8, step8);
            k = 0;
        }
    }
    const std::uint32_t groups = (m - i) / w;
    CurveGroups(groups, lanes, factor8, step8, output + i);
    i += groups * w;
    for (std::uint32_t k = 0; i < m; ++i, ++k)
        output[i] = static_cast<float>(lanes[k]);
    current = lanes[(index + m) % w];
}

void CurveRamp::Render(std::uint32_t n, float* output) noexcept
{
    const std::uint32_t m = std::min(remaining, n);
    if (constant)
        std::fill(output, output + m, static_cast<float>(target));
    else if (linear)
    {
        // Computed from the frame number, not summed, so rounding does not build up and the block
        // split does not matter.
        const auto first = static_cast<double>(total - remaining);
        for (std::uint32_t i = 0; i < m; ++i)
            output[i] = static_cast<float>(from + step * (first + static_cast<double>(i)));
        current = from + step * (first + static_cast<double>(m));
    }
    else
        RenderCurve(total - remaining, m, output);
    remaining -= m;
    if (n > m)
    {
        std::fill(output + m, output + n, static_cast<float>(target));
        current = target;
    }
}

//==================================================================================================
// Envelope

std::uint32_t SliceEnvelope::SegmentLength() const noexcept
{
    switch (state)
    {
        case attack: return attackLength;
        case hold: return holdLength;
        case decay: return decayLength;
        default: return 0;
    }
}

// Sets the ramp for the state just chosen. With resume, attack and decay start from the ramp's
// current value, so new settings cause no jump there; hold and sustain start at their own level.
void SliceEnvelope::StartSegment(bool resume) noexcept
{
    switch (state)
    {
        case attack:
            // Curve 0.5 covers a quarter of the rise in half the attack; the decay's -0.97 covers
            // 98.5 % of its way in half its length.
            ramp.Set(attackLength, resume ? ramp.GetCurrent() : 0.0, 1.0, linear ? 0.0 : 0.5);
            break;
        case hold:
            ramp.Set(holdLength, 1.0, 1.0, 0.0);
            break;
        case decay:
            ramp.Set(decayLength, resume ? ramp.GetCurrent() : 1.0, sustainLevel, linear ? 0.0 : -0.97);
            break;
        case sustain:
            // Length 0 leaves the ramp's current value at the sustain level, where a later resume
            // picks it up.
            ramp.Set(0, sustainLevel, sustainLevel, 0.0);
            break;
        case off:
            break;
    }
}

void SliceEnvelope::SetSegments(std::uint32_t attackFrames, std::uint32_t holdFrames, std::uint32_t decayFrames,
                                bool sustainsAfterDecay, bool isEnabled, bool isLinear, float level) noexcept
{
    attackLength = attackFrames;
    holdLength = holdFrames;
    decayLength = decayFrames;
    sustains = sustainsAfterDecay;
    enabled = isEnabled;
    linear = isLinear;
    sustainLevel = level;
    segmentPosition = 0;
    // Begins at the first segment that has a length, whichever was running: attack 0, hold 0 and
    // decay 480 start in decay.
    if (enabled && (attackFrames != 0 || holdFrames != 0 || decayFrames != 0 || level != 0.0f))
        state = attackFrames > 0 ? attack : holdFrames > 0 ? hold : decayFrames > 0 ? decay : sustains ? sustain : off;
    else
        state = off;
    StartSegment(true);
}

void SliceEnvelope::Trigger() noexcept
{
    segmentPosition = 0;
    if (! enabled)
        state = off;
    else if (attackLength != 0 || holdLength != 0 || decayLength != 0)
        state = attack;
    else
        state = sustains ? sustain : off;
    StartSegment(false);
}

void SliceEnvelope::NextState() noexcept
{
    segmentPosition = 0;
    state = state == attack ? hold : state == hold ? decay : sustains ? sustain : off;
    StartSegment(false);
}

SliceEnvelope::Span SliceEnvelope::NextSpan(std::uint32_t n) noexcept
{
    // The comparison relies on the enum's order, with the segments that end placed before sustain
    // and off. Several empty segments can be left in one call.
    while (state <= decay && segmentPosition >= SegmentLength())
        NextState();
    switch (state)
    {
        case attack:
        case decay:
            return { Shape::ramp, std::min(n, SegmentLength() - segmentPosition), 1.0f };
        case hold:
            return { Shape::unity, std::min(n, holdLength - segmentPosition), 1.0f };
        case sustain:
            return { sustainLevel == 1.0f ? Shape::unity : Shape::level, n, sustainLevel };
        case off:
            break;
    }
    return { Shape::silent, n, 0.0f };
}

void SliceEnvelope::Advance(std::uint32_t f, float* values) noexcept
{
    if (state > decay)
        return;
    // A hold span is unity, so values stays unwritten and must not be read.
    if (state != hold)
        ramp.Render(f, values);
    segmentPosition += f;
    // A segment that completed moves on at once (a finished gate reads inactive).
    while (state <= decay && segmentPosition >= SegmentLength())
        NextState();
}

void SliceEnvelope::Process(float* const* channels, std::uint32_t channelCount, std::uint32_t n,
                            std::uint32_t offset) noexcept
{
    if (state == off)
        return;
    constexpr std::uint32_t chunk = 64;
    std::array<float, chunk> values; // written by the ramp before it is read
    for (std::uint32_t done = 0; done < n;)
    {
        Span span = NextSpan(n - done);
        // Ramp spans must fit the buffer: 200 frames of attack go as 64, 64, 64 and 8. Other spans
        // do not read values and keep their length.
        if (span.shape == Shape::ramp)
            span.frames = std::min(span.frames, chunk);
        // Called once for all channels, because the ramp moves on with each call. It may also
        // change state, so the loop below goes by the span taken before.
        Advance(span.frames, values.data());
        for (std::uint32_t c = 0; c < channelCount; ++c)
        {
            float* __restrict const out = channels[c] + offset + done;
            switch (span.shape)
            {
                case Shape::unity:
                    break;
                case Shape::level:
                    for (std::uint32_t i = 0; i < span.frames; ++i)
                        out[i] *= span.level;
                    break;
                case Shape::ramp:
                    for (std::uint32_t i = 0; i < span.frames; ++i)
                        out[i] *= values[i];
                    break;
                case Shape::silent:
                    std::fill(out, out + span.frames, 0.0f);
                    break;
            }
        }
        done += span.frames;
    }
}

} // namespace qel::LooperScooper
