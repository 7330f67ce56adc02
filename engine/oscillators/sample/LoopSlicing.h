#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/oscillators/sample/LoopRecords.h"

namespace qel::LooperScooper
{

class LoopSource;

/** Beats per minute of a loop of the given total beats over the settings' range: total beats x
    rate x 60 / (range end - range start); 0 when there are no beats, the range is empty or the
    rate is 0. */
[[nodiscard]] double ComputeTempo(std::uint32_t sampleRate, const SlicingSettings& settings, const TempoInfo& tempo) noexcept;

/** Whether marker index cuts: its kind is switched on and it is not removed, and then it is
    forced, or (unless it is excluded and includeExcluded is false) it is a file or stored marker
    or a transient of strength at least (1 - sensitivity)^2. False for an index out of range or an
    unknown kind. */
[[nodiscard]] bool IsMarkerActive(const SlicingSettings& settings, std::size_t index, bool includeExcluded) noexcept;

/** Source frames per output frame for a transposition: 2^(semitones / 12) x sampleRate /
    outputRate. rateRatio receives sampleRate / outputRate. */
[[nodiscard]] double ComputeReadIncrement(double semitones, double sampleRate, double outputRate,
                                          double& rateRatio) noexcept;

/** The last frame of the slice [start, start + length) before its final 20 ms at which some channel
    is louder than twice those 20 ms' peak; start when there is none or the slice is not longer than
    20 ms. */
[[nodiscard]] std::uint32_t FindAudibleEnd(std::uint32_t start, std::uint32_t length, const LoopSource& source) noexcept;

} // namespace qel::LooperScooper
