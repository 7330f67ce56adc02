#include "dsp/PolePairLowpass.h"

#include "foundation/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qel
{

namespace
{

using Coefficients = PolePairLowpass::Coefficients;
using Channel = PolePairLowpass::Channel;

constexpr std::uint32_t groupFrames = PolePairLowpass::groupFrames;
constexpr std::uint32_t halfFrames = groupFrames / 2;

// A group is held as two halves of four frames, one register each: a channel alone in four lanes,
// or two channels side by side in eight (lanes 0-3 the first's, 4-7 the second's). Every shuffle
// stays within a channel's four lanes, so the state's chain has no lane crossing in it.
using Single = float __attribute__((vector_size(16)));
using Pair = float __attribute__((vector_size(32)));

// Lane k of each channel: its lane k - m, or zero before lane 0 (a shuffle within the channel's
// lanes and a mask, which every compiler keeps to two cheap operations).
using SingleBits = std::int32_t __attribute__((vector_size(16)));
using PairBits = std::int32_t __attribute__((vector_size(32)));

// (Eight-lane values go by reference: passed by value, their ABI would differ between clones.)
template <int M>
[[gnu::always_inline]] inline void Shift(const Single& x, Single& out) noexcept
{
    const SingleBits keep { 0 >= M ? -1 : 0, 1 >= M ? -1 : 0, 2 >= M ? -1 : 0, 3 >= M ? -1 : 0 };
    const Single moved = __builtin_shufflevector(x, x, 0, 1 - (M > 1 ? 1 : M), 2 - (M > 2 ? 2 : M), 3 - M);
    out = (Single)((SingleBits)moved & keep);
}

template <int M>
[[gnu::always_inline]] inline void Shift(const Pair& x, Pair& out) noexcept
{
    const PairBits keep { 0 >= M ? -1 : 0, 1 >= M ? -1 : 0, 2 >= M ? -1 : 0, 3 >= M ? -1 : 0,
                          0 >= M ? -1 : 0, 1 >= M ? -1 : 0, 2 >= M ? -1 : 0, 3 >= M ? -1 : 0 };
    const Pair moved = __builtin_shufflevector(x, x, 0, 1 - (M > 1 ? 1 : M), 2 - (M > 2 ? 2 : M), 3 - M, 4,
                                               5 - (M > 1 ? 1 : M), 6 - (M > 2 ? 2 : M), 7 - M);
    out = (Pair)((PairBits)moved & keep);
}

// Each channel's lane 3 (or 2) in all its lanes.
[[gnu::always_inline]] inline void Last(const Single& x, Single& out) noexcept
{
    out = __builtin_shufflevector(x, x, 3, 3, 3, 3);
}
[[gnu::always_inline]] inline void BeforeLast(const Single& x, Single& out) noexcept
{
    out = __builtin_shufflevector(x, x, 2, 2, 2, 2);
}
[[gnu::always_inline]] inline void Last(const Pair& x, Pair& out) noexcept
{
    out = __builtin_shufflevector(x, x, 3, 3, 3, 3, 7, 7, 7, 7);
}
[[gnu::always_inline]] inline void BeforeLast(const Pair& x, Pair& out) noexcept
{
    out = __builtin_shufflevector(x, x, 2, 2, 2, 2, 6, 6, 6, 6);
}

[[gnu::always_inline]] inline void Widen(const float* four, Single& out) noexcept
{
    std::memcpy(&out, four, sizeof(out));
}

[[gnu::always_inline]] inline void Widen(const float* four, Pair& out) noexcept
{
    Single lanes;
    Widen(four, lanes);
    out = __builtin_shufflevector(lanes, lanes, 0, 1, 2, 3, 0, 1, 2, 3);
}

// The step's coefficients as lanes of V.
template <typename V>
struct StepLanes
{
    V fromYLow, fromYHigh, fromVLow, fromVHigh; // output k less y, from y and v: frames 0-3, 4-7
    float impulse[halfFrames];
    float nextFromY, nextFromV, r2;

    explicit StepLanes(const Coefficients& k) noexcept
        : impulse { k.impulse[0], k.impulse[1], k.impulse[2], k.impulse[3] },
          nextFromY(k.nextFromY),
          nextFromV(k.nextFromV),
          r2(k.r2)
    {
        Widen(k.fromY, fromYLow);
        Widen(k.fromY + halfFrames, fromYHigh);
        Widen(k.fromV, fromVLow);
        Widen(k.fromV + halfFrames, fromVHigh);
    }
};

// y and v in every lane of their channel.
template <typename V>
struct State
{
    V y;
    V v;
};

// One half's response from rest to its own four inputs.
template <typename V>
[[gnu::always_inline]] inline void FromRest(const StepLanes<V>& k, const V& x, V& out) noexcept
{
    V x1, x2, x3;
    Shift<1>(x, x1);
    Shift<2>(x, x2);
    Shift<3>(x, x3);
    out = (k.impulse[0] * x + k.impulse[1] * x1) + (k.impulse[2] * x2 + k.impulse[3] * x3);
}

// One group: its outputs from the state at its start and its inputs (frames 0-3 in low, 4-7 in
// high); the state moves on to the group's end. The inputs' part: each half from rest, then the
// first half's y and v after its last frame (v: r2 times the last step of y) carried into the
// second, whose frame k is that state moved on k - 3 frames (the coefficients of frames 0-3).
// Lane k reads the inputs up to frame k only. One definition for every width and for whole and
// split groups, so all round alike. The chains from y and v to the next ones are kept short: the
// inputs' part goes in beside the state's.
template <typename V>
[[gnu::always_inline]] inline void Step(const StepLanes<V>& k, State<V>& state, V& low, V& high) noexcept
{
    V lowInputs, highRest, carriedY, beforeY;
    FromRest(k, low, lowInputs);
    FromRest(k, high, highRest);
    Last(lowInputs, carriedY);
    BeforeLast(lowInputs, beforeY);
    const V carriedV = k.r2 * (carriedY - beforeY);
    const V highInputs = highRest + (carriedY + (k.fromYLow * carriedY + k.fromVLow * carriedV));
    // The inputs' share of v after the group: r2 times the last step of their share of y.
    V lastY, beforeLastY;
    Last(highInputs, lastY);
    BeforeLast(highInputs, beforeLastY);
    const V vInputs = k.r2 * (lastY - beforeLastY);
    low = state.y + (k.fromYLow * state.y + (k.fromVLow * state.v + lowInputs));
    high = state.y + (k.fromYHigh * state.y + (k.fromVHigh * state.v + highInputs));
    state.v = state.v + (k.nextFromV * state.v + (k.nextFromY * state.y + vInputs));
    Last(high, state.y);
}

[[gnu::always_inline]] inline Single Load(const float* x) noexcept
{
    Single lanes;
    std::memcpy(&lanes, x, sizeof(lanes));
    return lanes;
}

[[gnu::always_inline]] inline void Store(float* x, Single lanes) noexcept { std::memcpy(x, &lanes, sizeof(lanes)); }

[[gnu::always_inline]] inline State<Single> Hold(const Channel& channel) noexcept
{
    return { Single {} + channel.y, Single {} + channel.v };
}

// A split group: the group's inputs so far (the channel's and the call's, zeros after them) ...
[[gnu::always_inline]] inline void GatherPart(const Channel& channel, const float* buffer, std::uint32_t count,
                                              float* x) noexcept
{
    std::copy(channel.pending, channel.pending + channel.phase, x);
    std::copy(buffer, buffer + count, x + channel.phase);
    std::fill(x + channel.phase + count, x + groupFrames, 0.0f);
}

// ... and, with the group's outputs worked out, the call's frames of them written and the channel
// moved on (to the next group when this one is whole).
[[gnu::always_inline]] inline void FinishPart(Channel& channel, float y, float v, const float* x, const float* out,
                                              float* buffer, std::uint32_t count) noexcept
{
    const std::uint32_t phase = channel.phase;
    std::copy(out + phase, out + phase + count, buffer);
    if (phase + count == groupFrames)
    {
        channel.y = y;
        channel.v = v;
        channel.phase = 0;
        return;
    }
    std::copy(x + phase, x + phase + count, channel.pending + phase);
    channel.phase = phase + count;
}

// Frames phase .. phase + count - 1 of the channel's current group (phase + count <= 8).
[[gnu::always_inline]] inline void ProcessPartGroup(const StepLanes<Single>& k, Channel& channel, float* buffer,
                                                     std::uint32_t count) noexcept
{
    float x[groupFrames];
    GatherPart(channel, buffer, count, x);
    State<Single> state = Hold(channel);
    Single low = Load(x);
    Single high = Load(x + halfFrames);
    Step(k, state, low, high);
    float out[groupFrames];
    Store(out, low);
    Store(out + halfFrames, high);
    FinishPart(channel, state.y[0], state.v[0], x, out, buffer, count);
}

// The frames that finish a group begun in an earlier call; what is left starts on a group.
[[gnu::always_inline]] inline std::uint32_t FinishGroup(const StepLanes<Single>& k, Channel& channel, float* buffer,
                                                        std::uint32_t count) noexcept
{
    if (channel.phase == 0 || count == 0)
        return 0;
    const std::uint32_t part = std::min(count, groupFrames - channel.phase);
    ProcessPartGroup(k, channel, buffer, part);
    return part;
}

// One channel in place.
[[gnu::always_inline]] inline void ProcessOne(const StepLanes<Single>& k, Channel& channel, float* buffer,
                                              std::uint32_t count) noexcept
{
    std::uint32_t i = FinishGroup(k, channel, buffer, count);
    State<Single> state = Hold(channel);
    for (; i + groupFrames <= count; i += groupFrames)
    {
        Single low = Load(buffer + i);
        Single high = Load(buffer + i + halfFrames);
        Step(k, state, low, high);
        Store(buffer + i, low);
        Store(buffer + i + halfFrames, high);
    }
    channel.y = state.y[0];
    channel.v = state.v[0];
    if (i < count)
        ProcessPartGroup(k, channel, buffer + i, count - i);
}

[[gnu::always_inline]] inline void Join(Single a, Single b, Pair& out) noexcept
{
    out = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}

[[gnu::always_inline]] inline Single FirstOf(const Pair& x) noexcept
{
    return __builtin_shufflevector(x, x, 0, 1, 2, 3);
}
[[gnu::always_inline]] inline Single SecondOf(const Pair& x) noexcept
{
    return __builtin_shufflevector(x, x, 4, 5, 6, 7);
}

[[gnu::always_inline]] inline void HoldPair(const Channel& first, const Channel& second, State<Pair>& state) noexcept
{
    Join(Single {} + first.y, Single {} + second.y, state.y);
    Join(Single {} + first.v, Single {} + second.v, state.v);
}

// The same frames of two channels' current groups at the same phase, side by side.
[[gnu::always_inline]] inline void ProcessPartPair(const StepLanes<Pair>& k, Channel& first, Channel& second,
                                                    float* firstBuffer, float* secondBuffer,
                                                    std::uint32_t count) noexcept
{
    float a[groupFrames], b[groupFrames];
    GatherPart(first, firstBuffer, count, a);
    GatherPart(second, secondBuffer, count, b);
    State<Pair> state;
    HoldPair(first, second, state);
    Pair low, high;
    Join(Load(a), Load(b), low);
    Join(Load(a + halfFrames), Load(b + halfFrames), high);
    Step(k, state, low, high);
    float outA[groupFrames], outB[groupFrames];
    Store(outA, FirstOf(low));
    Store(outA + halfFrames, FirstOf(high));
    Store(outB, SecondOf(low));
    Store(outB + halfFrames, SecondOf(high));
    FinishPart(first, state.y[0], state.v[0], a, outA, firstBuffer, count);
    FinishPart(second, state.y[halfFrames], state.v[halfFrames], b, outB, secondBuffer, count);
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
        if (lane < halfFrames)
            k.impulse[lane] = static_cast<float>(applied(lane));
    }
    k.nextFromY = static_cast<float>(powers[groupFrames].c);
    k.nextFromV = static_cast<float>(powers[groupFrames].d - 1.0);
    k.r2 = r2;
    return k;
}

// AVX2 clones: the same operations, in the three-operand encoding and whole eight-lane registers
// (no fused multiply-add, so every machine rounds alike).
QEL_CLONES_AVX2 void PolePairLowpass::Process(const Coefficients& k, Channel& channel, float* buffer,
                                              std::uint32_t count) noexcept
{
    ProcessOne(StepLanes<Single>(k), channel, buffer, count);
}

QEL_CLONES_AVX2 void PolePairLowpass::ProcessPair(const Coefficients& k, Channel& first, Channel& second,
                                                  float* firstBuffer, float* secondBuffer, std::uint32_t count) noexcept
{
    // Channels that have seen the same frames begin their groups together.
    if (first.phase != second.phase)
    {
        const StepLanes<Single> single(k);
        ProcessOne(single, first, firstBuffer, count);
        ProcessOne(single, second, secondBuffer, count);
        return;
    }
    const StepLanes<Pair> pair(k);
    std::uint32_t i = 0;
    if (first.phase != 0 && count != 0)
    {
        i = std::min(count, groupFrames - first.phase);
        ProcessPartPair(pair, first, second, firstBuffer, secondBuffer, i);
    }
    if (i + groupFrames <= count)
    {
        State<Pair> state;
        HoldPair(first, second, state);
        for (; i + groupFrames <= count; i += groupFrames)
        {
            Pair low, high;
            Join(Load(firstBuffer + i), Load(secondBuffer + i), low);
            Join(Load(firstBuffer + i + halfFrames), Load(secondBuffer + i + halfFrames), high);
            Step(pair, state, low, high);
            Store(firstBuffer + i, FirstOf(low));
            Store(firstBuffer + i + halfFrames, FirstOf(high));
            Store(secondBuffer + i, SecondOf(low));
            Store(secondBuffer + i + halfFrames, SecondOf(high));
        }
        first.y = state.y[0];
        first.v = state.v[0];
        second.y = state.y[halfFrames];
        second.v = state.v[halfFrames];
    }
    if (i < count)
        ProcessPartPair(pair, first, second, firstBuffer + i, secondBuffer + i, count - i);
}

} // namespace qel
