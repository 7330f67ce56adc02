/*
 * Stateless arithmetic behind slicing a loop: its tempo, which markers cut, how fast to read and
 * where a slice falls quiet. The timing code takes the tempo and the read increment from here. The
 * tempo, marker and slice-end functions answer input they cannot use with 0, false or the slice's
 * start.
 */
#include "engine/oscillators/sample/LoopSlicing.h"

#include <algorithm>
#include <cmath>

#include "engine/oscillators/sample/LoopSource.h"

namespace qel::LooperScooper
{

double ComputeTempo(std::uint32_t sampleRate, const SlicingSettings& settings, const TempoInfo& tempo) noexcept
{
    const std::uint64_t beats = tempo.TotalBeats();
    if (beats == 0 || settings.rangeEnd <= settings.rangeStart || sampleRate == 0)
        return 0.0;
    // The guard above keeps the unsigned difference from wrapping. 16 beats over 352800 frames at
    // 44100 Hz: 16 x 44100 x 60 / 352800 = 120.
    return static_cast<double>(beats) * sampleRate * 60.0 / static_cast<double>(settings.rangeEnd - settings.rangeStart);
}

bool IsMarkerActive(const SlicingSettings& settings, std::size_t index, bool includeExcluded) noexcept
{
    if (index >= settings.markers.size())
        return false;
    const Marker& marker = settings.markers[index];
    if (marker.kind < 0 || marker.kind > 2 || ! settings.kindEnabled[marker.kind] || marker.removed)
        return false;
    // Tested after removal but before exclusion and strength: a forced transient cuts at any
    // sensitivity, a removed one never.
    if (marker.forced)
        return true;
    if (marker.excluded && ! includeExcluded)
        return false;
    if (marker.kind == Marker::transient)
    {
        const float threshold = (1.0f - settings.sensitivity) * (1.0f - settings.sensitivity);
        return marker.strength >= threshold;
    }
    return true;
}

double ComputeReadIncrement(double semitones, double sampleRate, double outputRate, double& rateRatio) noexcept
{
    rateRatio = sampleRate / outputRate;
    return std::exp2(semitones / 12.0) * rateRatio;
}

std::uint32_t FindAudibleEnd(std::uint32_t start, std::uint32_t length, const LoopSource& source) noexcept
{
    const double window = std::floor(static_cast<double>(source.GetSampleRate()) * 0.02);
    // Also guarantees frames < length, so the backward scan below cannot start before the slice.
    if (! (window < static_cast<double>(length)))
        return start;
    const auto frames = static_cast<std::uint32_t>(window);
    const std::uint32_t channels = source.GetChannelCount();
    const std::uint64_t end = static_cast<std::uint64_t>(start) + length;
    float peak = 0.0f;
    for (std::uint64_t k = end - frames; k < end; ++k)
        for (std::uint32_t c = 0; c < channels; ++c)
            peak = std::max(peak, std::abs(source.GetValue(c, static_cast<std::uint32_t>(k))));
    const float threshold = 2.0f * peak;
    // Scans backwards, so the first hit is the last loud frame. With start 0, length 10000 and
    // 44100 Hz, the peak comes from frames 9118 to 9999 and the scan runs from 9117 down to 1.
    for (std::uint64_t k = end - 1 - frames; k > start; --k)
        for (std::uint32_t c = 0; c < channels; ++c)
            if (std::abs(source.GetValue(c, static_cast<std::uint32_t>(k))) > threshold)
                return static_cast<std::uint32_t>(k);
    return start;
}

} // namespace qel::LooperScooper
