#pragma once

#include <cstdint>

namespace qel
{

/** Whether a Hadamard transform scales its result by 1 / sqrt(number of channels). */
enum class HadamardScaling
{
    Unnormalised,
    Normalised ///< energy-preserving; applying the transform twice restores the input
};

/** In-place Walsh-Hadamard transform in natural (Sylvester) order across 2^k channel buffers of
    n floats, mixing sample by sample. The first half of the channels and the second half are
    transformed first, then channel i and channel i + 2^(k-1) are replaced by their sum and their
    difference. With Normalised every channel (also a single one when k = 0) is then scaled by
    1 / sqrt(2^k), computed in single precision.

    chans holds 2^k distinct buffers; k must be below 32 (a larger k changes nothing).
    Allocation-free: any thread; the feedback-delay-network reverb uses it on the audio thread. */
void HadamardTransform(float* const* chans, std::uint32_t n, std::uint32_t k, HadamardScaling scaling) noexcept;

} // namespace qel
