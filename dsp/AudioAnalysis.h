#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** Turns decoded audio into control curves for the envelope editor: a level curve and a
    brightness curve, one value per window of frames. The editor decodes the dropped file and
    hands the channels over; these functions only analyse. Message thread: they allocate (and
    throw std::bad_alloc when memory runs out). */
namespace AudioEnvelope
{

/** Decoded audio: channelCount pointers to frameCount floats each. */
struct AudioView
{
    const float* const* channels = nullptr;
    std::uint32_t channelCount = 0;
    std::uint64_t frameCount = 0;
    double sampleRate = 44100.0;
};

/** Level extraction mode. */
enum class LevelMode : int
{
    rms = 0,
    peak = 1,
};

/** One level per window of `window` frames (the last one partial): the largest absolute value
    over all channels (mode 1), otherwise the RMS over the window's values. Levels are smoothed
    in order by l = x + (l - x) c with c = exp(-ln 3 / (time ms x 0.001 x rate / window)), the
    attack time while the level rises and the release time while it falls (c = 0 for a time
    that is not positive); the RMS root is taken after smoothing. valuesPerSecond receives
    rate / window. An empty input or a window of 0 gives no values. */
[[nodiscard]] std::vector<float> ExtractLevel(const AudioView& audio, std::uint32_t window, int mode,
                                              float& valuesPerSecond, float attackMs, float releaseMs);

struct BrightnessPoint
{
    float time;       // seconds from the start
    float brightness; // log base 1000 of (spectral centroid / 20 Hz), clamped to [0, 1]
};

/** One point per window of `window` frames: the spectral centroid of all channels over a
    2^ceil(log2 window)-point transform of the window's frames (zero-padded, no window
    function), on a logarithmic scale where 20 Hz is 0 and 20 kHz is 1. Silence gives 0. */
[[nodiscard]] std::vector<BrightnessPoint> ExtractBrightness(const AudioView& audio, std::uint32_t window);

} // namespace AudioEnvelope

} // namespace qel
