/*
 * Decides which source segments play at which output times, so that a sample's duration can change
 * independently of its pitch. ScheduleSegments walks the source period by period, skipping some
 * periods when the product is below 1 and repeating some when it is above, and passes its choices
 * to EmitSegment. A segment waits in voice.previous until its successor is known, because the
 * successor determines its fade-out. timeOffset carries the gap, in seconds, between ideal and
 * actual output time from one step to the next.
 */
#include "dsp/stretch/OmegaEngine.h"

#include <algorithm>
#include <cmath>

namespace qel::vARuzur
{

namespace
{

std::int64_t ScheduleRound(double x) { return std::int64_t(std::llround(x)); }

/** E advanced by y frames: the loop counter grows at the range end, and a looping range wraps. */
void StretchAdvanceSource(StretchVoice& voice, std::int64_t y) noexcept
{
    voice.nextSource += y;
    const std::int64_t end = voice.end;
    // With loopStart 100 and end 1000, frame 1050 wraps to 100 + 50 % 900 = 150. Without a loop
    // the position stays past the end.
    if (voice.nextSource >= end)
    {
        ++voice.loopCounter;
        if (voice.Loops())
            voice.nextSource = voice.loopStart + (voice.nextSource - end) % (end - std::int64_t(voice.loopStart));
    }
}

} // namespace

// Queues the segment given by source frame a, output time b, window shape c and length d, and
// sends the previously queued one to the mixer, faded out under the new one.
void EmitSegment(const OmegaEngineImpl& engine, StretchVoice& voice, std::int64_t a, std::int64_t b, int c,
    std::int64_t d, bool centred, bool first, float gain) noexcept
{
    auto& prev = voice.previous;
    const auto& bank = engine.GetWindows();
    const std::int64_t end = voice.end;
    const bool loops = voice.Loops();
    if (!loops && a >= end)
    {
        // The segment that reaches the range end still plays, up to the end and unfaded.
        if (b != 0 && prev.source < end)
        {
            const std::int64_t length = end - prev.source;
            const int fadeIn = prev.first ? 0 : std::min<std::int64_t>(2 * prev.length, bank.lengths[bank.FindLength(prev.centred ? prev.length / 2 : prev.length)]);
            const int fadeInStart = fadeIn == 0 || prev.centred ? 0 : int(prev.length / 2 - fadeIn / 2);
            voice.mixer.AddSegment(prev.time, prev.source, int(length), fadeInStart, fadeIn / 2,
                bank.Table(prev.shape, bank.FindLength(prev.centred ? prev.length / 2 : prev.length)), int(length), 0,
                nullptr, prev.gain);
            // Marks the queued segment as spent, so later calls past the end add nothing while
            // emittedTime still moves on.
            prev.source = end;
        }
        voice.emittedTime = prev.time;
        prev.time = b;
        return;
    }

    int fadeIn = 0;
    const float* fadeInTable = nullptr;
    if (!prev.first)
    {
        const int index = bank.FindLength(prev.centred ? prev.length / 2 : prev.length);
        fadeInTable = bank.Table(prev.shape, index);
        fadeIn = int(std::min<std::int64_t>(2 * d, bank.lengths[index]));
    }
    const int outIndex = bank.FindLength(centred ? d / 2 : d);
    const float* fadeOutTable = bank.Table(c, outIndex);
    const int fadeOut = int(std::min<std::int64_t>(2 * d, bank.lengths[outIndex]));

    // At output time 0 there is no earlier segment to send, so the new one is only queued.
    if (b != 0)
    {
        const int fadeInStart = fadeIn == 0 || prev.centred ? 0 : int(prev.length / 2 - fadeIn / 2);
        // Both fades cover the same output frames. With prev.time 1000, b 1200, d 400 and a
        // 380-frame window, the old fade-out starts at 1000 + 210, the new fade-in at 1200 + 10,
        // and both end at 1400.
        const std::int64_t fadeOutStart = (b - prev.time) + (centred ? 0 : d / 2 - fadeOut / 2);
        std::int64_t length = fadeOutStart + fadeOut / 2;
        if (!loops && prev.source + length >= end)
            length = end - prev.source;
        if (length > 0)
            voice.mixer.AddSegment(prev.time, prev.source, int(length), fadeInStart, fadeIn / 2, fadeInTable,
                int(fadeOutStart), fadeOut / 2, fadeOutTable + (fadeOut - fadeOut / 2), prev.gain);
    }
    voice.emittedTime = prev.time;
    prev = StretchVoice::PreviousSegment { a, b, c, d, first, centred, gain };
}

std::int64_t ScheduleSegments(const OmegaEngineImpl& engine, const SampleInfo& info, StretchVoice& voice, int n) noexcept
{
    const double rate = engine.GetSampleRate();
    const double D = voice.product;
    // A new product must not make the reported source position jump. At rate 1000, offset 0,
    // synthesisTime 1200 and readPosition 1000, going from 1 to 2 adds 0.2 s, and (1000 - 1400) /
    // 2 is still -200. lastProduct catches up in RenderStretchOutput, so a second call before that
    // would shift twice.
    if (voice.product != voice.lastProduct)
        voice.timeOffset += (voice.timeOffset * rate + double(voice.synthesisTime) - voice.readPosition)
            * (D - voice.lastProduct) / (rate * voice.lastProduct);

    // The resampler reads ahead by half its taps: 256 frames from 1000 at ratio 1 with 32 taps
    // need 1000 + 256 + 16 + 1 = 1273.
    const int taps = engine.GetResampler().GetPhaseZeroTapCount();
    const std::int64_t needed = std::int64_t(voice.readPosition + n * double(voice.pitchRatio) * voice.rateRatio)
        + (taps + 1) / 2 + 1;
    const int M = info.segmentCount;
    if (M < 1 || info.segmentStep <= 0)
        return needed;
    const std::int64_t l = info.segmentLength;
    const int plain = CrossfadeWindows::shapeCount;

    // A stored analysis with odd grid values can make steps that gain no time; the audio thread
    // must not spin on them. An analysis of the sample never comes near this many steps.
    int steps = 4096 + 16 * n;
    while (voice.emittedTime < needed && --steps > 0)
    {
        std::int64_t r = std::int64_t((double(voice.nextSource + (3 * l) / 8) / info.segmentStep) + 0.5);
        // A single segment is handled apart because clamp needs its upper bound not below its
        // lower one.
        r = M == 1 ? 0 : std::clamp<std::int64_t>(r, 0, M - 2);
        int u = int(info.shapes[std::size_t(r)]);
        if (voice.realign)
            u = D >= 1.0 ? plain - 1 : std::max(u - 1, 0);
        voice.realign = false;
        const std::int64_t v = std::max<std::int64_t>(info.periods[std::size_t(r)], 1);
        const std::int64_t A = 2 * v;
        const std::int64_t E = voice.nextSource;
        std::int64_t& T = voice.synthesisTime;

        if (info.transientHandling)
        {
            // With a period of 200 and E at 10000, this searches [10040, 10400).
            const std::int64_t B = FindStrongestTransient(info.onsets, E + std::int64_t(0.1 * double(A)), std::int64_t(0.9 * double(A)));
            if (B != -1 && B != voice.lastTransient)
            {
                // G is how far the transient would land from its ideal output time if copied
                // straight from T. With no offset, D 2 and B 300 frames ahead, it is 300 frames
                // early. Under 5 ms it is left alone.
                const std::int64_t G = ScheduleRound(voice.timeOffset * rate + (D - 1.0) * double(B - E));
                if (double(std::abs(G)) >= 0.005 * rate)
                {
                    voice.realign = true;
                    if (G >= 1)
                    {
                        const std::int64_t w = std::int64_t(std::min(D, 1.0) * double(l) / 2.0);
                        // Reading from G frames earlier in the source delays the transient by G.
                        EmitSegment(engine, voice, std::max<std::int64_t>(E - G, 0), T, 0, std::max(A + G + w, l), true,
                            voice.first, 1.0f);
                        voice.first = false;
                        const std::int64_t y = A + w - l / 2;
                        StretchAdvanceSource(voice, y);
                        T += y + G;
                        // The offset grows by D times the source advance minus the output advance,
                        // as in the other branches: D 2, y 400 and G 300 give 800 - 700 = 100
                        // frames.
                        voice.timeOffset += ((D - 1.0) * double(y) - double(G)) / rate;
                    }
                    else
                    {
                        const std::int64_t A2 = A + std::int64_t(D * double(l) / 2.0);
                        std::int64_t G2 = G;
                        if (E + A2 <= std::int64_t(info.description.frames))
                        {
                            if (T + G < 0)
                                G2 = -T;
                            // The start stays at least l / 100 after the previous segment. Any
                            // delay this causes is added to the source frame too, so the transient
                            // keeps its output time.
                            const std::int64_t start = std::max(T + G2, voice.previous.time + l / 100);
                            EmitSegment(engine, voice, E + start - (T + G2), start, 0, std::max(A2, l), true,
                                voice.first, 1.0f);
                            voice.first = false;
                        }
                        std::int64_t K = A2 - l / 2 + G2;
                        std::int64_t shortfall = 0;
                        // Output must still move forward. With A2 - l / 2 = 400, G2 = -600 and l =
                        // 1200, K is -200, so it becomes 12 and the source advances 612 instead of
                        // 400.
                        if (K < l / 100)
                        {
                            shortfall = l / 100 - K;
                            K = l / 100;
                        }
                        const std::int64_t y = A2 - l / 2 + shortfall;
                        StretchAdvanceSource(voice, y);
                        T = std::max<std::int64_t>(T + K, 0);
                        voice.timeOffset += (D * double(y) - double(K)) / rate;
                    }
                    voice.lastTransient = B;
                    continue;
                }
                voice.lastTransient = B;
            }
        }

        const double period = double(v) / rate;
        if (!voice.skip)
        {
            EmitSegment(engine, voice, E, T, plain, A, false, voice.first, 1.0f);
            voice.first = false;
            T += v;
            voice.timeOffset += (D - 1.0) * period;
        }
        else
            voice.timeOffset += D * period;
        StretchAdvanceSource(voice, v);

        // At D 0.5 this settles into playing and skipping periods in turn.
        if (D < 1.0)
            voice.skip = voice.timeOffset < -period / 2.0;
        else if (voice.timeOffset > period / 2.0)
        {
            const float level = info.levels[std::size_t(r)];
            const float nextLevel = info.levels[std::size_t(std::min<std::int64_t>(r + 1, M - 1))];
            for (int i = 0;; ++i)
            {
                static constexpr float inertia[] = { 0.6f, 0.4f, 0.3f, 0.2f, 0.1f };
                const float I = inertia[std::min(i, 4)];
                // Later repeats lean more on the next segment's level: for levels 0.2 then 0.1,
                // the first gain is 0.8 and the fifth 0.55.
                const float gain = level == 0.0f ? 1.0f : std::clamp(I + nextLevel * (1.0f - I) / level, 0.25f, 1.25f);
                EmitSegment(engine, voice, std::max<std::int64_t>(voice.nextSource - v, 0), T, u, A, false, voice.first, gain);
                voice.first = false;
                T += v;
                voice.timeOffset -= period;
                // The second test caps a burst when the offset is large: D 1.5 allows three
                // repeats at most.
                if (voice.timeOffset <= period / 2.0 || 2.0 * D <= double(std::min(i, 4) + 1))
                    break;
            }
        }
    }
    return needed;
}

} // namespace qel::vARuzur
