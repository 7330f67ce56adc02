/*
 * Checks the brightness and level curves extracted from audio against values worked out by hand.
 * Sine builds tones whose pitch and level are known, the tests wrap raw channel pointers in an
 * AudioView, and each extractor returns one point per hop of frames.
 */
#include "dsp/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace audio_analysis_tests
{

using qel::AudioEnvelope::AudioView;

// The phase is computed afresh from the index in double, so rounding does not build up over long
// tones.
std::vector<float> Sine(std::size_t n, double hz, double rate, float level)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = level * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
    return x;
}

TEST(AudioAnalysis, BrightnessOfSilenceToneAndShortInput)
{
    const std::vector<float> silence(5000, 0.0f);
    const float* channels[] = { silence.data() };
    auto points = qel::AudioEnvelope::ExtractBrightness(AudioView { channels, 1, 5000, 48000.0 }, 1000);
    ASSERT_EQ(points.size(), 5u);
    // Exact equality also rejects NaN, which a division by zero spectral energy would give.
    EXPECT_EQ(points[0].brightness, 0.0f);
    EXPECT_NEAR(points[1].time, 1000.0f / 48000.0f, 1e-7f); // 1,000 frames apart

    // A 2 kHz tone: log base 1000 of 2000 / 20 = 2/3 (a 1,024-point transform of 1,000 frames).
    const auto tone = Sine(48000, 2000.0, 48000.0, 0.5f);
    const float* toneChannels[] = { tone.data(), tone.data() };
    points = qel::AudioEnvelope::ExtractBrightness(AudioView { toneChannels, 2, 48000, 48000.0 }, 1000);
    ASSERT_EQ(points.size(), 48u);
    // On this log scale 0.02 is a factor of 1000^0.02, about 15 % in frequency.
    EXPECT_NEAR(points[10].brightness, 2.0f / 3.0f, 0.02f);

    // Shorter than one window: one point at 0 over zero-padded frames.
    points = qel::AudioEnvelope::ExtractBrightness(AudioView { toneChannels, 2, 300, 48000.0 }, 1000);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].time, 0.0f);
    EXPECT_GT(points[0].brightness, 0.5f);
}

TEST(AudioAnalysis, LevelCurvesRmsAndPeak)
{
    const auto tone = Sine(44100, 441.0, 44100.0, 0.8f);
    const float* channels[] = { tone.data() };
    const AudioView view { channels, 1, 44100, 44100.0 };
    float perSecond = 0.0f;
    const auto rms = qel::AudioEnvelope::ExtractLevel(view, 1000, 0, perSecond, 0.0f, 0.0f);
    EXPECT_EQ(perSecond, 44.1f);
    // 44,100 / 1,000 = 44.1, so the partial last window gets a point too.
    ASSERT_EQ(rms.size(), 45u);
    // One period is 100 samples, so a 1,000-frame window holds ten whole cycles and the RMS is
    // level / sqrt 2, about 0.566.
    EXPECT_NEAR(rms[5], 0.8f / std::sqrt(2.0f), 0.01f);

    const auto peak = qel::AudioEnvelope::ExtractLevel(view, 1000, 1, perSecond, 0.0f, 0.0f);
    EXPECT_NEAR(peak[5], 0.8f, 1e-3f);

    // A slow attack approaches the level gradually: a third of the way per attack time.
    const auto slow = qel::AudioEnvelope::ExtractLevel(view, 441, 1, perSecond, 100.0f, 100.0f);
    EXPECT_LT(slow[0], 0.8f * 0.2f);
    // Points are 10 ms apart, so the tenth falls at 100 ms with a third of the distance left: 0.8
    // * 2/3, about 0.533.
    EXPECT_NEAR(slow[9], 0.8f * (1.0f - 1.0f / 3.0f), 0.02f);
}

} // namespace audio_analysis_tests
