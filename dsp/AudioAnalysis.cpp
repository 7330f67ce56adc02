/*
 * Reduces audio to one value per window of frames, either a smoothed level or a spectral
 * brightness. Both extractors step through the frames by window, let the last step be shorter and
 * pool the channels into one value. The level path carries its running level from window to
 * window, so the order of windows matters there, while a brightness point depends on its own
 * window alone.
 */
#include "dsp/AudioAnalysis.h"

#include "dsp/FFT.h"

#include <algorithm>
#include <cmath>

namespace qel::AudioEnvelope
{

namespace audio_analysis
{

// Share of the old level kept per window. The distance to a steady input falls to a third after
// timeMs: 100 ms at 48000 Hz with windows of 480 frames is 10 windows, so c = exp(-ln 3 / 10) =
// 0.896 and 0.896^10 = 1/3. window must not be 0.
float SmoothingCoefficient(float timeMs, double sampleRate, std::uint32_t window) noexcept
{
    if (timeMs <= 0.0f)
        return 0.0f;
    return float(std::exp(-std::log(3.0) / (double(timeMs) * 0.001 * sampleRate / double(window))));
}

} // namespace audio_analysis

std::vector<float> ExtractLevel(const AudioView& audio, std::uint32_t window, int mode, float& valuesPerSecond,
                                float attackMs, float releaseMs)
{
    std::vector<float> levels;
    // Set ahead of the early return, so the caller gets a defined rate for empty input too.
    valuesPerSecond = window > 0 ? float(audio.sampleRate / window) : 0.0f;
    if (window == 0 || audio.channelCount == 0 || audio.frameCount == 0)
        return levels;

    const bool peak = mode == int(LevelMode::peak);
    const float attack = audio_analysis::SmoothingCoefficient(attackMs, audio.sampleRate, window);
    const float release = audio_analysis::SmoothingCoefficient(releaseMs, audio.sampleRate, window);
    levels.reserve(std::size_t((audio.frameCount + window - 1) / window));

    float level = 0.0f;
    for (std::uint64_t start = 0; start < audio.frameCount; start += window)
    {
        const auto m = std::size_t(std::min<std::uint64_t>(window, audio.frameCount - start));
        double value = 0.0;
        for (std::uint32_t c = 0; c < audio.channelCount; ++c)
        {
            const float* x = audio.channels[c] + start;
            for (std::size_t i = 0; i < m; ++i)
                value = peak ? std::max(value, double(std::abs(x[i]))) : value + double(x[i]) * x[i];
        }
        if (! peak)
            value /= double(m * audio.channelCount);
        // In RMS mode x is still the mean square, so rise, fall and smoothing are judged on power.
        const float x = float(value);
        const float c = level <= x ? attack : release;
        level = x + (level - x) * c;
        levels.push_back(level);
    }
    if (! peak)
        for (float& l : levels)
            l = std::sqrt(l);
    return levels;
}

std::vector<BrightnessPoint> ExtractBrightness(const AudioView& audio, std::uint32_t window)
{
    std::vector<BrightnessPoint> points;
    if (window == 0 || audio.channelCount == 0)
        return points;

    FFT fft;
    fft.SetMode(window);
    const std::uint32_t n = fft.GetTransformSize();
    std::vector<float> frame(n, 0.0f);
    std::vector<float> spectrum(n + 2, 0.0f);

    const double lowest = std::log(20.0);
    const double decades = std::log(1000.0);
    // A file shorter than one window still gives one point, over zero-padded frames.
    const std::uint64_t frames = std::max<std::uint64_t>(audio.frameCount, 1);
    for (std::uint64_t start = 0; start < frames; start += window)
    {
        const auto m = std::size_t(std::min<std::uint64_t>(window, audio.frameCount - std::min(start, audio.frameCount)));
        double power = 0.0;
        double moment = 0.0;
        for (std::uint32_t c = 0; c < audio.channelCount; ++c)
        {
            // The copy below fills only m of the n values, so the rest must be cleared of earlier
            // samples.
            std::fill(frame.begin(), frame.end(), 0.0f);
            std::copy_n(audio.channels[c] + start, m, frame.begin());
            fft.Forward(frame.data(), spectrum.data());
            for (std::uint32_t j = 0; j <= n / 2; ++j)
            {
                const double re = spectrum[2 * j];
                const double im = spectrum[2 * j + 1];
                const double p = re * re + im * im;
                power += p;
                moment += j * p;
            }
        }
        // A fractional bin number. Silence would divide 0 by 0; the tiny value keeps the logarithm
        // finite and lands far below 20 Hz, which the clamp turns into 0.
        const double centroid = power > 0.0 ? moment / power : 1e-5;
        const double hz = centroid * audio.sampleRate / n;
        // For example, 632 Hz gives ln(31.6) / ln(1000) = 0.5.
        const double brightness = std::clamp((std::log(hz) - lowest) / decades, 0.0, 1.0);
        points.push_back({ float(double(start) / audio.sampleRate), float(brightness) });
    }
    return points;
}

} // namespace qel::AudioEnvelope
