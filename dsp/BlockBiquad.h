#pragma once

#include <cstdint>

namespace qel
{

/** A biquad in direct form I (y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2) worked out eight outputs
    at a time: each output of a group is a weighted sum of the group's inputs and of the two inputs
    and two outputs before it, with the weights taken from the filter's first eight impulse- and
    state-response values. Only the last two outputs of a group feed the next, so the recursion
    waits once per eight samples instead of once per sample.

    The results match the direct form within rounding (the weights are worked out in double
    precision). Plain value type, about 400 bytes; Design on any thread, Process on the owner's
    (audio) thread, no allocation. */
struct BlockBiquadCoeffs
{
    static constexpr std::uint32_t groupSize = 8;

    /** The weights of the direct form's coefficients. */
    void Design(float b0, float b1, float b2, float a1, float a2) noexcept;

    /** input[j][k]: the weight of the group's input j in its output k (0 for j > k). */
    float input[groupSize][groupSize] {};
    /** The weights of the history before the group in each output. */
    float x1[groupSize] {};
    float x2[groupSize] {};
    float y1[groupSize] {};
    float y2[groupSize] {};
};

/** The history of a block biquad, aligned to whole groups: the inputs and outputs before the
    current group, and the inputs of that group so far. An incomplete group is worked out with
    its missing inputs as 0 and the outputs so far are given out; the next call finishes it. As
    the weights of the later inputs in the earlier outputs are 0, every output is the same however
    the calls split the signal. */
struct BlockBiquadState
{
    void Reset() noexcept { *this = BlockBiquadState(); }

    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
    float pending[BlockBiquadCoeffs::groupSize] {};
    std::uint32_t pendingCount = 0;
};

/** Filters count samples of buffer in place, each output multiplied by outputGain (the history
    keeps the unscaled outputs). */
void ProcessBlockBiquad(const BlockBiquadCoeffs& coeffs, BlockBiquadState& state, float* buffer, std::uint32_t count,
                        float outputGain = 1.0f) noexcept;

namespace block_biquad
{

using Float8 = float __attribute__((vector_size(32)));
/** The weights as vectors, read in place (no copy per call): a vector of floats may alias the
    floats it is read from. */
using UnalignedFloat8 = float __attribute__((vector_size(32), aligned(4)));

[[gnu::always_inline]] inline const UnalignedFloat8& Weights(const float* p) noexcept
{
    return *reinterpret_cast<const UnalignedFloat8*>(p);
}

/** One group's unscaled outputs from its eight inputs and the history before it: the operations
    of ProcessBlockBiquad, so that a caller running its own loop of whole groups (several filters
    side by side, say) gets the same values. (Vectors only by reference: the default build has no
    registers of their width to pass them in. Inlined always: compiled apart it would miss its
    caller's wider instruction set.) */
[[gnu::always_inline]] inline void Group(const BlockBiquadCoeffs& c, const float* in, float x1, float x2, float y1, float y2,
                  Float8& y) noexcept
{
    // Two partial sums: the chain of dependent additions is half as long.
    Float8 even = Weights(c.x1) * x1 + Weights(c.input[0]) * in[0];
    Float8 odd = Weights(c.x2) * x2 + Weights(c.input[1]) * in[1];
    for (std::uint32_t j = 2; j < BlockBiquadCoeffs::groupSize; j += 2)
    {
        even += Weights(c.input[j]) * in[j];
        odd += Weights(c.input[j + 1]) * in[j + 1];
    }
    // The recursion's part last: the rest of the group does not wait for the previous outputs.
    y = (even + odd) + (Weights(c.y2) * y2 + Weights(c.y1) * y1);
}

} // namespace block_biquad

} // namespace qel
