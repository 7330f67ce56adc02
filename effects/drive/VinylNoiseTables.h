#pragma once

#include "effects/drive/VinylRecordings.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qel
{

/** Samples a linear resampling of count values writes at most, plus a few: (count - 1) / step,
    truncated. Any thread. */
[[nodiscard]] std::uint32_t LinearResampleLength(std::int32_t count, float step) noexcept;

/** Linear interpolation of 16-bit samples scaled by 2^-15, read every `step` source samples from
    0 while a next sample exists: the last source sample never starts a segment (step 1 gives the
    first count - 1 samples). Returns the floats written; the destination must hold
    LinearResampleLength(count, step) + 1. Any thread, no allocation. */
std::uint32_t ResampleInt16Linear(std::int32_t count, const std::int16_t* source, float* destination, float step) noexcept;

/** The same over interleaved stereo: count values, count / 2 frames, both sides at one fraction.
    Returns the frames written to each side. */
std::uint32_t ResampleInt16StereoLinear(std::int32_t count, const std::int16_t* source, float* left, float* right,
                                        float step) noexcept;

/** The vinyl effect's noise tables at the element's rate, rebuilt from the built-in recordings
    whenever the element is prepared: 0-12 the dust crackles, 13-18 the scratches (left, right in
    turn), 19 the mechanical loop (sinc-resampled, all of it kept), 20 the electrical loop; full
    scale is 1. The element owns one store that all its states read.

    Build: message thread, allocates, never while the element renders. Reading: audio thread. */
class VinylNoiseTables
{
public:
    static constexpr int kCount = 21;
    static constexpr int kFirstScratch = 13;
    static constexpr int kMechanical = 19;
    static constexpr int kElectrical = 20;

    void Build(float sampleRate);

    [[nodiscard]] const std::vector<float>& operator[](int index) const noexcept
    {
        return tables[static_cast<std::size_t>(index)];
    }

private:
    std::array<std::vector<float>, kCount> tables;
};

} // namespace qel
