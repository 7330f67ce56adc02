/*
 * Turns biquad coefficients into tables of response weights and filters a buffer with them in
 * groups of eight. Design must run before the first processing call and fills the tables by
 * running the scalar recursion on unit inputs and unit history values. Processing finishes a
 * pending group, runs whole groups, then starts a partial one; the history moves on only when a
 * group is complete.
 */
#include "dsp/BlockBiquad.h"

#include <algorithm>
#include <cstring>

#include "foundation/TargetClones.h"

namespace qel
{

namespace
{

constexpr std::uint32_t width = BlockBiquadCoeffs::groupSize;
using block_biquad::Float8;

/** The first eight outputs of the direct form from the given history and a lone unit input at
    position impulseAt (none when it is width or more). */
void Respond(const double (&c)[5], double x1, double x2, double y1, double y2, std::uint32_t impulseAt,
             float (&out)[width]) noexcept
{
    for (std::uint32_t k = 0; k < width; ++k)
    {
        const double x = k == impulseAt ? 1.0 : 0.0;
        const double y = c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[k] = static_cast<float>(y);
    }
}

using block_biquad::Group;

} // namespace

void BlockBiquadCoeffs::Design(float b0, float b1, float b2, float a1, float a2) noexcept
{
    const double c[5] = {b0, b1, b2, a1, a2};
    // With j = 3, outputs 0 to 2 are 0, output 3 is b0 and output 4 is b1 - a1 * b0.
    for (std::uint32_t j = 0; j < width; ++j)
        Respond(c, 0.0, 0.0, 0.0, 0.0, j, input[j]);
    Respond(c, 1.0, 0.0, 0.0, 0.0, width, x1);
    Respond(c, 0.0, 1.0, 0.0, 0.0, width, x2);
    Respond(c, 0.0, 0.0, 1.0, 0.0, width, y1);
    Respond(c, 0.0, 0.0, 0.0, 1.0, width, y2);
}

QEL_CLONES_FMA
void ProcessBlockBiquad(const BlockBiquadCoeffs& coeffs, BlockBiquadState& state, float* buffer, std::uint32_t count,
                        float outputGain) noexcept
{
    float x1 = state.x1, x2 = state.x2, y1 = state.y1, y2 = state.y2;
    std::uint32_t i = 0;

    if (state.pendingCount > 0)
    {
        // Finish the group the last call began.
        const std::uint32_t have = state.pendingCount;
        // With have = 5 and count = 10, take is 3; the 7 samples left become the next pending
        // group.
        const std::uint32_t take = std::min(width - have, count);
        std::copy(buffer, buffer + take, state.pending + have);
        const float* const in = state.pending;
        Float8 y;
        // Works out all eight outputs again from the unchanged history; those already given out
        // are not written twice.
        Group(coeffs, in, x1, x2, y1, y2, y);
        for (std::uint32_t k = 0; k < take; ++k)
            buffer[k] = y[have + k] * outputGain;
        state.pendingCount = have + take;
        i = take;
        if (state.pendingCount < width)
            return;
        x2 = in[width - 2];
        x1 = in[width - 1];
        y2 = y[width - 2];
        y1 = y[width - 1];
        state.pendingCount = 0;
    }

    for (; i + width <= count; i += width)
    {
        const float* const in = buffer + i;
        Float8 y;
        Group(coeffs, in, x1, x2, y1, y2, y);
        // The inputs are read before the memcpy below, which overwrites them in the same buffer.
        x2 = in[width - 2];
        x1 = in[width - 1];
        const Float8 scaled = y * outputGain;
        std::memcpy(buffer + i, &scaled, sizeof scaled);
        y2 = y[width - 2];
        y1 = y[width - 1];
    }

    if (i < count)
    {
        // The start of a group: its missing inputs as 0, which the outputs so far do not weigh.
        const std::uint32_t have = count - i;
        // Clears inputs left from an earlier group: an infinity or NaN there would spoil the
        // outputs even at weight 0.
        std::fill(state.pending, state.pending + width, 0.0f);
        std::copy(buffer + i, buffer + count, state.pending);
        Float8 y;
        Group(coeffs, state.pending, x1, x2, y1, y2, y);
        for (std::uint32_t k = 0; k < have; ++k)
            buffer[i + k] = y[k] * outputGain;
        state.pendingCount = have;
    }
    // After a partial group these are still the values before it, which finishing it needs.
    state.x1 = x1;
    state.x2 = x2;
    state.y1 = y1;
    state.y2 = y2;
}

} // namespace qel
