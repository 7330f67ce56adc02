#include "dsp/PolePairLowpass.h"

#include "foundation/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel
{

namespace
{

using Lanes = PolePairLowpass::Lanes;
using Coefficients = PolePairLowpass::Coefficients;
using Channel = PolePairLowpass::Channel;

constexpr std::uint32_t groupFrames = 4;

// One group: its four outputs from the state at its start and its inputs x[0..3], and v after it.
// Lane k reads the inputs up to frame k only (the shifted copies bring in zeros). One definition
// for whole and split groups, so both round alike. The chains from y and v to the next ones are
// kept short: the inputs' part goes in beside the state's.
struct GroupStep
{
    Lanes out;
    float nextV;
};

[[gnu::always_inline]] inline GroupStep Step(const Coefficients& k, float y, float v, const float* x) noexcept
{
    Lanes x0;
    std::memcpy(&x0, x, sizeof(x0));
    const Lanes zero {};
    const Lanes x1 = __builtin_shufflevector(zero, x0, 0, 4, 5, 6); // lane k: x[k - 1]
    const Lanes x2 = __builtin_shufflevector(zero, x0, 0, 1, 4, 5);
    const Lanes x3 = __builtin_shufflevector(zero, x0, 0, 1, 2, 4);
    const Lanes inputs = (k.impulse[0] * x0 + k.impulse[1] * x1) + (k.impulse[2] * x2 + k.impulse[3] * x3);
    // The inputs' share of v after the group: r2 times the last step of their share of y.
    const float vInputs = k.r2 * (inputs[3] - inputs[2]);
    return { y + (k.fromY * y + (k.fromV * v + inputs)), v + (k.nextFromV * v + (k.nextFromY * y + vInputs)) };
}

// Whole groups of two channels side by side, lanes 0-3 the first's and 4-7 the second's, with y
// and v held in every lane of their half: per value the same operations as Step.
using PairLanes = float __attribute__((vector_size(32)));

struct PairState
{
    PairLanes y;
    PairLanes v;
};

[[gnu::always_inline]] inline void StepPair(const Coefficients& k, const PairLanes& fromY, const PairLanes& fromV,
                                            PairState& state, float* first, float* second) noexcept
{
    Lanes a, b;
    std::memcpy(&a, first, sizeof(a));
    std::memcpy(&b, second, sizeof(b));
    const PairLanes x0 = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
    const PairLanes zero {};
    const PairLanes x1 = __builtin_shufflevector(zero, x0, 0, 8, 9, 10, 0, 12, 13, 14);
    const PairLanes x2 = __builtin_shufflevector(zero, x0, 0, 0, 8, 9, 0, 0, 12, 13);
    const PairLanes x3 = __builtin_shufflevector(zero, x0, 0, 0, 0, 8, 0, 0, 0, 12);
    const PairLanes inputs = (k.impulse[0] * x0 + k.impulse[1] * x1) + (k.impulse[2] * x2 + k.impulse[3] * x3);
    const PairLanes lastStep = __builtin_shufflevector(inputs, inputs, 3, 3, 3, 3, 7, 7, 7, 7)
                               - __builtin_shufflevector(inputs, inputs, 2, 2, 2, 2, 6, 6, 6, 6);
    const PairLanes vInputs = k.r2 * lastStep;
    const PairLanes out = state.y + (fromY * state.y + (fromV * state.v + inputs));
    state.v = state.v + (k.nextFromV * state.v + (k.nextFromY * state.y + vInputs));
    state.y = __builtin_shufflevector(out, out, 3, 3, 3, 3, 7, 7, 7, 7);
    const Lanes low = __builtin_shufflevector(out, out, 0, 1, 2, 3);
    const Lanes high = __builtin_shufflevector(out, out, 4, 5, 6, 7);
    std::memcpy(first, &low, sizeof(low));
    std::memcpy(second, &high, sizeof(high));
}

// Frames phase .. phase + count - 1 of the channel's current group (phase + count <= 4).
[[gnu::always_inline]] inline void ProcessPartGroup(const Coefficients& k, Channel& channel, float* buffer,
                                                     std::uint32_t count) noexcept
{
    const std::uint32_t phase = channel.phase;
    float x[groupFrames] {};
    std::copy(channel.pending, channel.pending + phase, x);
    std::copy(buffer, buffer + count, x + phase);

    const GroupStep step = Step(k, channel.y, channel.v, x);
    for (std::uint32_t i = 0; i < count; ++i)
        buffer[i] = step.out[phase + i];

    if (phase + count == groupFrames)
    {
        channel.v = step.nextV;
        channel.y = step.out[groupFrames - 1];
        channel.phase = 0;
        return;
    }
    std::copy(x + phase, x + phase + count, channel.pending + phase);
    channel.phase = phase + count;
}

// One whole group of a channel at phase 0, y and v held by the caller.
[[gnu::always_inline]] inline void ProcessWholeGroup(const Coefficients& k, float& y, float& v, float* frames) noexcept
{
    const GroupStep step = Step(k, y, v, frames);
    v = step.nextV;
    y = step.out[groupFrames - 1];
    std::memcpy(frames, &step.out, sizeof(step.out));
}

// The frames that finish a group begun in an earlier call; what is left starts on a group.
[[gnu::always_inline]] inline std::uint32_t FinishGroup(const Coefficients& k, Channel& channel, float* buffer,
                                                        std::uint32_t count) noexcept
{
    if (channel.phase == 0 || count == 0)
        return 0;
    const std::uint32_t part = std::min(count, groupFrames - channel.phase);
    ProcessPartGroup(k, channel, buffer, part);
    return part;
}

} // namespace

void PolePairLowpass::Channel::ClearIfNotFinite() noexcept
{
    float sum = y + v;
    for (std::uint32_t i = 0; i < phase; ++i)
        sum += pending[i];
    if (! std::isfinite(sum))
    {
        const std::uint32_t kept = phase;
        Clear();
        phase = kept;
    }
}

PolePairLowpass::Coefficients PolePairLowpass::Design(float g, float r2) noexcept
{
    // State (y, v) after each frame: s' = A s + B x, with A = [1 - g, 1; -r2 g, r2] and
    // B = [g, r2 g]; output k of a group is y of A^(k+1) s + sum over j <= k of A^(k-j) B x_j.
    // The diagonal entries are kept less 1 (y and v are added back whole): with poles near 1
    // they lie close to 1, and their small differences would round away in float.
    struct Matrix
    {
        double a, b, c, d; // [a b; c d]
    };
    const double gd = g;
    const double rd = r2;
    const Matrix step { 1.0 - gd, 1.0, -rd * gd, rd };
    const double input[2] { gd, rd * gd };

    Matrix powers[groupFrames + 1];
    powers[0] = { 1.0, 0.0, 0.0, 1.0 };
    for (std::uint32_t m = 1; m <= groupFrames; ++m)
    {
        const Matrix& p = powers[m - 1];
        powers[m] = { step.a * p.a + step.b * p.c, step.a * p.b + step.b * p.d, step.c * p.a + step.d * p.c,
                      step.c * p.b + step.d * p.d };
    }
    // y of A^m B: the response to an input m frames on.
    const auto applied = [&](std::uint32_t m) {
        const Matrix& p = powers[m];
        return p.a * input[0] + p.b * input[1];
    };

    Coefficients k;
    for (std::uint32_t lane = 0; lane < groupFrames; ++lane)
    {
        k.fromY[lane] = static_cast<float>(powers[lane + 1].a - 1.0);
        k.fromV[lane] = static_cast<float>(powers[lane + 1].b);
        k.impulse[lane] = static_cast<float>(applied(lane));
    }
    k.nextFromY = static_cast<float>(powers[groupFrames].c);
    k.nextFromV = static_cast<float>(powers[groupFrames].d - 1.0);
    k.r2 = r2;
    return k;
}

// AVX2 clones: the same operations, in the three-operand encoding.
QEL_CLONES_AVX2 void PolePairLowpass::Process(const Coefficients& k, Channel& channel, float* buffer,
                                              std::uint32_t count) noexcept
{
    std::uint32_t i = FinishGroup(k, channel, buffer, count);
    float y = channel.y;
    float v = channel.v;
    for (; i + groupFrames <= count; i += groupFrames)
        ProcessWholeGroup(k, y, v, buffer + i);
    channel.y = y;
    channel.v = v;
    if (i < count)
        ProcessPartGroup(k, channel, buffer + i, count - i);
}

QEL_CLONES_AVX2 void PolePairLowpass::ProcessPair(const Coefficients& k, Channel& first, Channel& second,
                                                  float* firstBuffer, float* secondBuffer, std::uint32_t count) noexcept
{
    // Channels that have seen the same frames begin their groups together.
    if (first.phase != second.phase)
    {
        Process(k, first, firstBuffer, count);
        Process(k, second, secondBuffer, count);
        return;
    }
    std::uint32_t i = FinishGroup(k, first, firstBuffer, count);
    FinishGroup(k, second, secondBuffer, count);
    const PairLanes fromY = __builtin_shufflevector(k.fromY, k.fromY, 0, 1, 2, 3, 0, 1, 2, 3);
    const PairLanes fromV = __builtin_shufflevector(k.fromV, k.fromV, 0, 1, 2, 3, 0, 1, 2, 3);
    const Lanes y0 = Lanes {} + first.y, y1 = Lanes {} + second.y;
    const Lanes v0 = Lanes {} + first.v, v1 = Lanes {} + second.v;
    PairState state { __builtin_shufflevector(y0, y1, 0, 1, 2, 3, 4, 5, 6, 7),
                      __builtin_shufflevector(v0, v1, 0, 1, 2, 3, 4, 5, 6, 7) };
    for (; i + groupFrames <= count; i += groupFrames)
        StepPair(k, fromY, fromV, state, firstBuffer + i, secondBuffer + i);
    first.y = state.y[0];
    first.v = state.v[0];
    second.y = state.y[groupFrames];
    second.v = state.v[groupFrames];
    if (i < count)
    {
        ProcessPartGroup(k, first, firstBuffer + i, count - i);
        ProcessPartGroup(k, second, secondBuffer + i, count - i);
    }
}

} // namespace qel
