/*
 * Delays the input in a ring buffer with sine-modulated read positions and mixes the result with
 * the dry signal. Process cuts each call into pieces and ramps the gains; a piece is written to
 * the ring, optionally averaged to one path, levelled and filtered by Condition, read and fed back
 * by RunVoices, then gain-shaped and summed by Enhance. The steps hand data on through the ring
 * and the conditioned, wet and mix buffers, so their order is fixed. AttachResampler belongs
 * before Prepare, which sizes the ring by the resampler's taps.
 */
#include "effects/modulation/ChorusFlangerKernel.h"

#include "effects/modulation/ChorusFlangerResampler.h"

#include <algorithm>
#include <cmath>

namespace qel::ChorusFlangerDsp
{

namespace
{
// With smoothing on, gains move once per piece: 5 * 32 / 48000, about 0.0033 at 48 kHz, so a move
// from 0 to 1 takes 0.2 s.
constexpr std::uint32_t pieceFrames = 32;
constexpr float rampPerSecond = 5.0f;

// Lands exactly on the goal instead of stepping past it, provided step is not negative.
float MoveToward(float value, float goal, float step) noexcept
{
    return value < goal ? std::min(goal, value + step) : std::max(goal, value - step);
}

// Gain from the lead of the fast envelope over the slow one. A steady signal has a ratio near 1,
// under the 1.2 threshold, and keeps gain 1; a ratio of 1.5 with amount 2 gives 1 + 0.3 * 2 = 1.6.
// The small addend avoids a division by zero when the slow envelope is still 0.
float Enhancement(float fast, float slow, float amount) noexcept
{
    if (amount == 0.0f)
        return 1.0f;
    return std::clamp(1.0f + (fast / (slow + 1.0e-6f) - 1.2f) * amount, 1.0f, 4.0f);
}

// Run on filter and envelope states instead of audio: a recursive state that took in a NaN keeps
// it, so one look after the piece reveals a bad sample anywhere in it.
bool Finite(const std::vector<float>& values) noexcept
{
    for (const float v : values)
        if (! std::isfinite(v))
            return false;
    return true;
}

/** sin(w (c0 + j)) for j = 0, 1, ... by the two-term recurrence, restarted exactly each block. */
class SineRun
{
public:
    // Seeds the two values before c0, so the first Next returns sin(w c0). The conversion to
    // double comes before the subtraction; in unsigned arithmetic a c0 of 0 would wrap.
    SineRun(double w, std::uint32_t c0) noexcept
        : k(2.0 * std::cos(w)), s1(std::sin(w * (static_cast<double>(c0) - 1.0))),
          s2(std::sin(w * (static_cast<double>(c0) - 2.0)))
    {
    }
    double Next() noexcept
    {
        // Uses sin(a + w) = 2 cos(w) sin(a) - sin(a - w), one multiplication per sample in place
        // of a sine call.
        const double s = k * s1 - s2;
        s2 = s1;
        s1 = s;
        return s;
    }

private:
    double k, s1, s2;
};
} // namespace

// Keeps the pointer without owning it, so the resampler must outlive its use here. It also sets
// the number of voices, which is one.
void ChorusFlanger::AttachResampler(const ChorusFlangerModel::Resampler* reader)
{
    resampler = reader;
    current.resize(1);
    target.resize(1);
    voices.assign(1, VoiceState{});
}

void ChorusFlanger::Prepare(int channels, int block, float rate)
{
    channelCount = std::clamp(channels, 0, 12); // the widest bus format
    maxBlock = std::max(block, 1);
    sampleRate = rate;
    const int taps = resampler != nullptr ? static_cast<int>(resampler->GetTaps(0).size()) : 17;
    // A whole block is written before its first frame is read, so the ring holds that block, the
    // longest delay and half the interpolator's width. With 17 taps the last two terms add 9 + 1
    // samples.
    const int ringLength = maxBlock + maximumDelay + (taps + 1) / 2 + 1;
    ring.Allocate(channelCount, 0, ringLength, 0, true);
    for (DataTail* buffer : {&dryCopy, &conditioned, &wet, &mix})
        buffer->Allocate(channelCount, 0, maxBlock, 0, true);
    for (auto* v : {&inputFast, &dryFast, &wetFast, &inputSlow, &drySlow, &wetSlow, &lowpassState, &highpassState})
        v->assign(static_cast<std::size_t>(channelCount), 0.0f);
    // Sized here and filled in RunVoices, so processing does not allocate.
    ringPointers.assign(static_cast<std::size_t>(channelCount), nullptr);
    wetPointers.assign(static_cast<std::size_t>(channelCount), nullptr);
    envelopeTime = 0.005f;
    a5 = 1.0f - std::exp(-1.0f / (envelopeTime * sampleRate));
    // The filter coefficients depend on the rate, so the setters run again with the stored
    // cutoffs.
    SetTransienceSpeed(transienceSpeed);
    SetLowpassCutoff(lowpassCutoff);
    SetHighpassCutoff(highpassCutoff);
    Clear();
}

// Resetting the voices puts their counters at 0, which makes the next Process with smoothing start
// at the targets instead of ramping.
void ChorusFlanger::Clear() noexcept
{
    ClearAudio();
    std::fill(voices.begin(), voices.end(), VoiceState{});
}

// Leaves the voices' counters, phases and smoothed delays alone, so modulation goes on without a
// jump.
void ChorusFlanger::ClearAudio() noexcept
{
    for (DataTail* buffer : {&ring, &dryCopy, &conditioned, &wet, &mix})
    {
        buffer->Clear();
        buffer->SetPosition(0);
    }
    for (auto* v : {&inputFast, &dryFast, &wetFast, &inputSlow, &drySlow, &wetSlow, &lowpassState, &highpassState})
        std::fill(v->begin(), v->end(), 0.0f);
}

void ChorusFlanger::SetLowpassCutoff(float hz) noexcept
{
    lowpassCutoff = hz;
    aLP = 1.0f - std::exp(-hz / sampleRate);
}

void ChorusFlanger::SetHighpassCutoff(float hz) noexcept
{
    highpassCutoff = hz;
    aHP2 = 1.0f - std::exp(-hz / (2.0f * sampleRate));
}

void ChorusFlanger::SetTransienceSpeed(float speed) noexcept
{
    // At 10000 the slow envelope may rise by about 0.21 per sample at 48 kHz, so it practically
    // follows the fast one and Condition hardly reduces attacks.
    transienceSpeed = speed > 99.0f ? 10000.0f : speed;
}

void ChorusFlanger::Ramp(float seconds) noexcept
{
    const float step = rampPerSecond * seconds;
    for (std::size_t v = 0; v < current.size() && v < target.size(); ++v)
    {
        VoiceParams& now = current[v];
        const VoiceParams& goal = target[v];
        // Computed before the assignment below, which overwrites the old gain. Of the voice
        // parameters only wetGain glides; the rest jump to the goal, and RunVoices limits how fast
        // the delay follows.
        const float wetGain = MoveToward(now.wetGain, goal.wetGain, step);
        now = goal;
        now.wetGain = wetGain;
    }
    dryGain = MoveToward(dryGain, dryGainTarget, step);
    feedbackGain = MoveToward(feedbackGain, feedbackGainTarget, step);
}

// in and out may be the same buffers. A call longer than one piece is split: with smoothing on,
// 100 frames run as 32, 32, 32 and 4.
void ChorusFlanger::Process(float* const* in, std::uint32_t frames, float* const* out) noexcept
{
    if (channelCount == 0 || resampler == nullptr)
        return;
    // A new or cleared kernel starts at its targets, the gains included: a ramp from the
    // constructor's values would make the first blocks depend on how the host splits them.
    if (smoothing != 0)
        for (std::size_t v = 0; v < voices.size() && v < target.size(); ++v)
            if (voices[v].counter == 0)
            {
                current[v] = target[v];
                if (v == 0)
                {
                    dryGain = dryGainTarget;
                    feedbackGain = feedbackGainTarget;
                }
            }
    // Each piece is ramped once, by its own length.
    const std::uint32_t piece = smoothing != 0 ? pieceFrames : static_cast<std::uint32_t>(maxBlock);
    std::uint32_t done = 0;
    float* inPiece[12];
    float* outPiece[12];
    const int channels = std::min(channelCount, 12);
    do
    {
        const std::uint32_t n = std::min(frames - done, piece);
        for (int c = 0; c < channels; ++c)
        {
            inPiece[c] = in[c] + done;
            outPiece[c] = out[c] + done;
        }
        if (smoothing != 0)
            Ramp(static_cast<float>(n) / sampleRate);
        ProcessPiece(inPiece, n, outPiece);
        done += n;
    } while (done < frames);
}

int ChorusFlanger::RingPosition(std::uint32_t j, std::uint32_t n) const noexcept
{
    const int length = ring.GetLength();
    // The n newest samples end just before the ring's position. With length 100, position 3, n = 8
    // and j = 2 the remainder is -3, which becomes 97.
    const int p = (ring.GetPosition() - static_cast<int>(n) + static_cast<int>(j)) % length;
    return p < 0 ? p + length : p;
}

void ChorusFlanger::ProcessPiece(float* const* in, std::uint32_t n, float* const* out) noexcept
{
    const int channels = std::min(channelCount, 12);
    const int count = static_cast<int>(n);
    ring.WriteCircular(in, count, 0);
    // Rewound for every piece so that frame j sits at index j. The copy is taken before out is
    // touched, because out may be the input itself.
    dryCopy.SetPosition(0);
    dryCopy.Append(in, count, 0);
    if (preMono != 0 && channels > 1)
    {
        // Only channel 0 of the ring receives the average; the dry copy and the output keep their
        // separate channels.
        const float scale = 1.0f / static_cast<float>(channels);
        for (std::uint32_t j = 0; j < n; ++j)
        {
            const int p = RingPosition(j, n);
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += ring.GetChannel(c)[p];
            ring.GetChannel(0)[p] = sum * scale;
        }
    }
    for (int c = 0; c < channels; ++c)
        if (out[c] != in[c])
            std::copy(in[c], in[c] + n, out[c]);
    const int paths = preMono != 0 ? 1 : channels;
    Condition(paths, n);
    RunVoices(paths, n);
    Enhance(paths, n, out);
    // A NaN or infinity would stay in the envelopes, filters and ring: they start from rest,
    // the modulation keeps its phase.
    if (! Finite(lowpassState) || ! Finite(highpassState) || ! Finite(inputFast) || ! Finite(wetFast))
        ClearAudio();
}

// Softens attacks, then band-limits. The envelopes follow the fourth root of the level, so the
// gain is (slow / fast) to the fourth power: fast 0.8 and slow 0.4 give 0.0625.
void ChorusFlanger::Condition(int paths, std::uint32_t n) noexcept
{
    const float rise = transienceSpeed / sampleRate;
    for (int c = 0; c < paths; ++c)
    {
        float* r = ring.GetChannel(c);
        float* y = conditioned.GetChannel(c);
        float fast = inputFast[static_cast<std::size_t>(c)];
        float slow = inputSlow[static_cast<std::size_t>(c)];
        float lp = lowpassState[static_cast<std::size_t>(c)];
        float hp = highpassState[static_cast<std::size_t>(c)];
        for (std::uint32_t j = 0; j < n; ++j)
        {
            const int p = RingPosition(j, n);
            float x = r[p];
            const float e = std::sqrt(std::sqrt(std::fabs(x)));
            fast += (e - fast) * a5;
            // The slow envelope climbs by at most rise per sample but drops with the fast one at
            // once. It never exceeds it, so the gain stays at or below 1.
            slow = std::min(fast, slow + rise);
            const float s2 = slow * slow;
            const float f2 = fast * fast;
            x = x * (s2 * s2) / (f2 * f2 + 1.0e-12f);
            lp += (x - lp) * aLP;
            // hp follows the low end of lp, and subtracting it below makes the high-pass.
            hp += (lp - hp) * aHP2;
            r[p] = lp - hp;
            // A second copy without feedback: RunVoices adds to the ring and later subtracts this
            // to isolate what it added.
            y[j] = lp - hp;
        }
        inputFast[static_cast<std::size_t>(c)] = fast;
        inputSlow[static_cast<std::size_t>(c)] = slow;
        lowpassState[static_cast<std::size_t>(c)] = lp;
        highpassState[static_cast<std::size_t>(c)] = hp;
    }
}

void ChorusFlanger::RunVoices(int paths, std::uint32_t n) noexcept
{
    const int length = ring.GetLength();
    for (int c = 0; c < paths; ++c)
    {
        ringPointers[static_cast<std::size_t>(c)] = ring.GetChannel(c);
        wetPointers[static_cast<std::size_t>(c)] = wet.GetChannel(c);
    }
    // In seconds per sample, so the delay changes by at most 0.1 sample per sample at any rate.
    const float slew = 0.1f / sampleRate;
    const float longest = static_cast<float>(maximumDelay);
    for (std::size_t v = 0; v < voices.size() && v < current.size(); ++v)
    {
        const VoiceParams& params = current[v];
        VoiceState& state = voices[v];
        const bool first = v == 0;
        const float feedback = std::clamp(feedbackGain, -maximumFeedback, maximumFeedback);
        const auto w = static_cast<float>(params.modulationRate * 6.2831855 / sampleRate);
        // Saved before the loop advances the counter, so the gain modulation further down starts
        // at the same frame as the delay modulation.
        const std::uint32_t c0 = state.counter;
        SineRun sine(w, c0);
        for (std::uint32_t j = 0; j < n; ++j)
        {
            const double s = sine.Next();
            float d = params.delay;
            // A delay of 10 ms with a ratio of 0.3 swings between 7 and 13 ms.
            if (fixedDelay == 0)
                d = d + d * (params.depthRatio * static_cast<float>(s));
            // Zero marks a voice that has not run yet; it takes its first delay directly instead
            // of creeping up from 0.
            if (state.smoothedDelay != 0.0f)
                d = std::clamp(d, state.smoothedDelay - slew, state.smoothedDelay + slew);
            state.smoothedDelay = d;
            // Held where the interpolator reads only samples already written, and inside the ring.
            const float delaySamples = std::clamp(sampleRate * d, minimumDelaySamples, longest);
            const auto whole = static_cast<int>(delaySamples);
            const int p = RingPosition(j, n);
            int back = (p - whole - 1) % length;
            if (back < 0)
                back += length;
            // With a fixed delay one whole sample is read and scaled by the cosine of the running
            // phase, without interpolation.
            if (fixedDelay != 0)
            {
                const float gain = std::cos(static_cast<float>(state.phase));
                for (int c = 0; c < paths; ++c)
                    wetPointers[static_cast<std::size_t>(c)][j] = ringPointers[static_cast<std::size_t>(c)][back] * gain;
            }
            else
            {
                // Equals p - delaySamples, wrapped into the ring. For p = 100 and a delay of
                // 10.25, back is 89 and the position 89 + 0.75 = 89.75.
                const double position = back + (static_cast<double>(whole) + 1.0 - static_cast<double>(delaySamples));
                resampler->Interpolate(position, ringPointers.data(), paths, length, wetPointers.data(),
                                       static_cast<int>(j));
            }
            // Added frame by frame, since later frames of the same piece may already read this
            // sample when the delay is shorter than the piece.
            if (first)
                for (int c = 0; c < paths; ++c)
                    ring.GetChannel(c)[p] += wetPointers[static_cast<std::size_t>(c)][j] * feedback;
            state.phase += static_cast<double>(0.2f * static_cast<float>(s) * params.depthRatio);
            ++state.counter;
        }
        // The first voice's wet signal is the part fed back into the ring, at every feedback
        // gain (0 included), so the level follows the gain without a jump at 0.
        if (first)
            for (int c = 0; c < paths; ++c)
            {
                float* out = wet.GetChannel(c);
                const float* r = ring.GetChannel(c);
                const float* y = conditioned.GetChannel(c);
                for (std::uint32_t j = 0; j < n; ++j)
                    out[j] = r[RingPosition(j, n)] - y[j];
            }
        if (params.gainModDepth != 0.0f)
        {
            const auto w2 = static_cast<float>(params.gainModRate * 6.2831855 / sampleRate);
            SineRun gainSine(w2, c0);
            for (std::uint32_t j = 0; j < n; ++j)
            {
                const auto g = static_cast<float>(1.0 + params.gainModDepth * gainSine.Next());
                for (int c = 0; c < paths; ++c)
                    wet.GetChannel(c)[j] *= g;
            }
        }
        if (params.distortion != 0.0f)
        {
            // Solves h2 * y * y + y = x for y: h2 = 1 and x = 2 give 1. Small values pass almost
            // unchanged, and negative ones are left as they are, which makes the curve asymmetric.
            const float h2 = params.distortion * params.distortion;
            const float inverse = 1.0f / h2;
            for (int c = 0; c < paths; ++c)
            {
                float* x = wet.GetChannel(c);
                for (std::uint32_t j = 0; j < n; ++j)
                    if (x[j] > 0.0f)
                        x[j] = (std::sqrt(x[j] * h2 + 0.25f) - 0.5f) * inverse;
            }
        }
        for (int c = 0; c < paths; ++c)
        {
            // Odd channels get the wet signal inverted. With preMono there is only path 0, and
            // Enhance does the inversion.
            const float gain = (c % 2 == 0 ? 1.0f : -1.0f) * params.wetGain;
            const float* x = wet.GetChannel(c);
            float* m = mix.GetChannel(c);
            // The first voice overwrites the buffer, so mix needs no clearing between pieces.
            for (std::uint32_t j = 0; j < n; ++j)
                m[j] = first ? gain * x[j] : m[j] + gain * x[j];
        }
    }
}

// Measures the dry level on dryCopy, because out is scaled in place while the loop runs.
void ChorusFlanger::Enhance(int paths, std::uint32_t n, float* const* out) noexcept
{
    const int channels = std::min(channelCount, 12);
    const float rise = transienceSpeed / sampleRate;
    const float wetRise = 5.0f / sampleRate;
    for (int c = 0; c < paths; ++c)
    {
        const float* dry = dryCopy.GetChannel(c);
        float* m = mix.GetChannel(c);
        auto i = static_cast<std::size_t>(c);
        for (std::uint32_t j = 0; j < n; ++j)
        {
            const float ed = std::sqrt(std::sqrt(std::fabs(dry[j])));
            dryFast[i] += (ed - dryFast[i]) * a5;
            drySlow[i] = std::min(dryFast[i], drySlow[i] + rise);
            const float gd = Enhancement(dryFast[i], drySlow[i], dryEnhancement);
            // With one path the gain found on channel 0 scales all outputs alike.
            if (preMono != 0)
                for (int k = 0; k < channels; ++k)
                    out[k][j] *= gd;
            else
                out[c][j] *= gd;
            const float ew = std::sqrt(std::sqrt(std::fabs(m[j])));
            // The envelope settles at ed + ew, so an attack in the dry signal raises the wet gain
            // before its delayed copy arrives.
            wetFast[i] += (ed - wetFast[i] + ew) * a5;
            wetSlow[i] = std::min(wetFast[i], wetSlow[i] + wetRise);
            m[j] *= Enhancement(wetFast[i], wetSlow[i], wetEnhancement);
        }
    }
    for (int k = 0; k < channels; ++k)
    {
        const float* m = mix.GetChannel(preMono != 0 ? 0 : k);
        // When two channels are added together, the opposite signs cancel the wet part and leave
        // the dry sum.
        const float sign = preMono != 0 && k % 2 != 0 ? -1.0f : 1.0f;
        for (std::uint32_t j = 0; j < n; ++j)
            out[k][j] = dryGain * out[k][j] + sign * m[j];
    }
}

} // namespace qel::ChorusFlangerDsp
