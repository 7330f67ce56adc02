#include "dsp/stretch/OmegaEngine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel::vARuzur
{

namespace
{

constexpr int stretchEndFadeFrames = 32;
constexpr double stretchExactFrames = 9.0e15;

/** Output frames from the reported position to the range end, signed (negative past it). */
double StretchFramesToEnd(const StretchVoice& voice) noexcept
{
    return std::floor(double(voice.stretch) * (double(voice.end) - double(voice.position)) / voice.rateRatio + 0.5);
}

} // namespace

void RenderStretchOutput(const OmegaEngineImpl& engine, const SampleInfo& info, StretchVoice& voice, int n,
    float* const* outputs, int offset) noexcept
{
    const int channels = int(info.description.channels);
    const double s = voice.rateRatio * double(voice.pitchRatio);
    const int E = voice.ringLength;
    double r = voice.readPosition;
    // The end fade is placed from the frames left before this slice, so that an end falling in a
    // later slice continues the same half-cosine there.
    const double toEnd = StretchFramesToEnd(voice);

    if (s != 1.0 && n > 0)
    {
        engine.GetResampler().Process(voice.ringChannels.data(), channels, E, outputs, offset, n,
            r - double(E) * std::floor(std::trunc(r) / E), s);
        r += n * s;
    }
    else if (n > 0)
    {
        const auto e = int(std::llround(r) % E);
        for (int c = 0; c < channels; ++c)
        {
            const float* ring = voice.ringChannels[std::size_t(c)];
            float* out = outputs[c] + offset;
            if (e + n > E)
                for (int k = 0; k < n; ++k)
                    out[k] = ring[(e + k) % E];
            else
                std::copy_n(ring + e, n, out);
        }
        r += n;
    }
    voice.framesDelivered += n;
    voice.readPosition = r;

    const double rate = engine.GetSampleRate();
    double u = (r - (voice.timeOffset * rate + double(voice.synthesisTime))) / double(voice.product) + double(voice.nextSource);
    double h = std::round(u);
    if (voice.loopCounter != 0 && voice.end > voice.loopStart)
    {
        const double loopLength = double(voice.end) - double(voice.loopStart);
        // Whole loops added at once: a stored analysis with odd grid values can put h billions of
        // frames before the loop, which one loop at a time would take seconds to climb. Within
        // 2^53 the sums are exact, so at most one correction step follows.
        if (! (h > -stretchExactFrames))
            h = double(voice.loopStart);
        else if (h < voice.loopStart)
        {
            h += loopLength * std::ceil((double(voice.loopStart) - h) / loopLength);
            while (h < voice.loopStart)
                h += loopLength;
            while (h - loopLength >= voice.loopStart)
                h -= loopLength;
        }
        u += loopLength * voice.loopCounter;
    }
    voice.position = std::uint32_t(std::clamp(h, 0.0, double(info.description.frames)));
    if (std::max(std::round(u), 0.0) >= double(voice.end))
        voice.finished = true;
    voice.lastProduct = voice.product;

    if (voice.loopStart >= voice.end && toEnd < double(n + stretchEndFadeFrames))
    {
        for (int k = 0; k < n; ++k)
        {
            const double left = toEnd - k; // frames from this one to the end
            if (left > stretchEndFadeFrames)
                continue;
            const float gain = left <= 0.0 ? 0.0f
                                            : float(0.5 + 0.5 * std::cos((stretchEndFadeFrames - left) * std::numbers::pi / stretchEndFadeFrames));
            for (int c = 0; c < channels; ++c)
                outputs[c][offset + k] *= gain;
        }
    }
}

} // namespace qel::vARuzur
