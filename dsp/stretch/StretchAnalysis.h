#pragma once

#include "dsp/stretch/StretchTypes.h"

#include <cstdint>
#include <vector>

namespace qel::vARuzur
{

/** Onset-strength curve of a sample: spectral flux of the square-root magnitudes over Hann
    frames of the smallest power of two (at least 16) not below 4 ms, hopping by half a frame.
    Only the first two channels are used. Set-up code, allocates. */
void AnalyseOnsets(OnsetAnalysis& onsets, const float* const* channels, int channelCount, int frames,
    float sampleRate);

/** Keeps the onset peaks that dominate a radius of radiusSeconds and exceed 0.55 / sensitivity
    as transient strengths (others 0); the last strength becomes 100. Set-up code. */
void PickTransients(OnsetAnalysis& onsets, float sampleRate, float sensitivity, float radiusSeconds);

/** The frame just after the analysis frame of the strongest transient in [start, start + count),
    or -1 when there is none or it falls outside the span. Audio thread. */
[[nodiscard]] std::int64_t FindStrongestTransient(const OnsetAnalysis& onsets, std::int64_t start, std::int64_t count) noexcept;

/** The engine's crossfade windows: 32 lengths from X div 100 to X, each in four shapes
    (exponents 0.5625 .. 0.9375) and plain (exponent 1), stored at full length. */
struct CrossfadeWindows
{
    static constexpr int lengthCount = 32;
    static constexpr int shapeCount = 4;
    int lengths[lengthCount] {};
    std::vector<float> shaped[shapeCount][lengthCount];
    std::vector<float> plain[lengthCount];

    /** Index of the largest length not above threshold (0 when all are above). */
    [[nodiscard]] int FindLength(std::int64_t threshold) const noexcept;
    /** The table of a shape index; shapeCount picks the plain bank. */
    [[nodiscard]] const float* Table(int shape, int lengthIndex) const noexcept;
};

/** Fills the bank for the longest window X (frames). Set-up code, allocates. */
void BuildCrossfadeWindows(int longest, CrossfadeWindows& bank);

/** Per-segment period (autocorrelation lag), window shape and RMS level of a planar sample;
    the outputs are already sized to segmentCount. Set-up code, allocates. */
void AnalysePeriods(const float* const* channels, int channelCount, int frames, SampleInfo& info,
    int shapeCount, float sampleRate, int smallestLag, int largestLag);

/** The whole analysis of a sample at the engine's rate: segment grid, periods, transients.
    The settings in info must already be validated. Set-up code, allocates. */
void AnalyseSample(SampleInfo& info, float sampleRate, int shapeCount);

} // namespace qel::vARuzur
