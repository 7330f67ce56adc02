#include "engine/oscillators/synth/PluckStringGroups.h"

#include <algorithm>
#include <cstring>

#include "engine/oscillators/synth/VoiceRandom.h"
#include "foundation/TargetClones.h"

namespace qel
{

namespace
{

// The helpers are worked into each machine-code version of the group loop, so no vector crosses a
// call and the vector-return ABI note of the default build does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
// The helpers are worked into each machine-code version of the group loop.
#define QEL_GROUP_INLINE inline __attribute__((always_inline))

constexpr std::uint32_t width = PluckGroupStage::groupSize;
constexpr std::uint32_t lanes = PluckGroupStage::lanes;
/** String 1's four frames, then string 2's. */
using Float8 = float __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));
using Bits8 = std::uint32_t __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
/** The weights as vectors, read in place: a vector of floats may alias the floats it is read from. */
using UnalignedFloat8 = float __attribute__((vector_size(32), aligned(4)));

QEL_GROUP_INLINE const UnalignedFloat8& Weights(const float* p) noexcept
{
    return *reinterpret_cast<const UnalignedFloat8*>(p);
}

/** Frame k of each string's group in all four of its lanes. */
template <int k>
QEL_GROUP_INLINE Float8 Spread(const Float8& v) noexcept
{
    return __builtin_shufflevector(v, v, k, k, k, k, 4 + k, 4 + k, 4 + k, 4 + k);
}

/** The strings swapped: string 2's frames first. */
QEL_GROUP_INLINE Float8 Swap(const Float8& v) noexcept
{
    return __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
}

QEL_GROUP_INLINE Float8 Join(const Float4& low, const Float4& high) noexcept
{
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}

QEL_GROUP_INLINE Float4 Low(const Float8& v) noexcept
{
    return __builtin_shufflevector(v, v, 0, 1, 2, 3);
}

QEL_GROUP_INLINE Float4 High(const Float8& v) noexcept
{
    return __builtin_shufflevector(v, v, 4, 5, 6, 7);
}

/** Four frames of line from index start on, through the mask where they wrap. */
QEL_GROUP_INLINE Float4 Load(const float* line, std::uint32_t start, std::uint32_t mask) noexcept
{
    start &= mask;
    Float4 v;
    if (start + width <= mask + 1)
    {
        std::memcpy(&v, line + start, sizeof v);
        return v;
    }
    for (std::uint32_t i = 0; i < width; ++i)
        v[i] = line[(start + i) & mask];
    return v;
}

QEL_GROUP_INLINE void Store(float* line, std::uint32_t start, std::uint32_t mask, const Float4& v) noexcept
{
    start &= mask;
    if (start + width <= mask + 1)
    {
        std::memcpy(line + start, &v, sizeof v);
        return;
    }
    for (std::uint32_t i = 0; i < width; ++i)
        line[(start + i) & mask] = v[i];
}

QEL_GROUP_INLINE Float4 Load4(const float* p) noexcept
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

QEL_GROUP_INLINE void Put(float* out, const Float4& v) noexcept
{
    std::memcpy(out, &v, sizeof v);
}

/** A stage's outputs for the inputs u and the carried values (each spread over its string's
    lanes), the carried part last: the rest of the group does not wait for the group before. */
QEL_GROUP_INLINE Float8 Apply(const PluckGroupStage& s, const Float8& u, const Float8& carried1) noexcept
{
    const Float8 even = Weights(s.input[0]) * Spread<0>(u) + Weights(s.input[2]) * Spread<2>(u);
    const Float8 odd = Weights(s.input[1]) * Spread<1>(u) + Weights(s.input[3]) * Spread<3>(u);
    return (even + odd) + Weights(s.carried1) * carried1;
}

QEL_GROUP_INLINE Float8 Pair(float low, float high) noexcept
{
    return Float8{low, low, low, low, high, high, high, high};
}

template <typename Step>
void Respond(Step step, double carried1, double carried2, std::uint32_t impulseAt, float* out) noexcept
{
    double c1 = carried1;
    double c2 = carried2;
    for (std::uint32_t n = 0; n < width; ++n)
        out[n] = static_cast<float>(step(n == impulseAt ? 1.0 : 0.0, c1, c2));
}

/** The first four outputs of a filter (step: input, carried values -> output) for a lone unit
    input at each position and for each carried value alone, into string s's lanes. */
template <typename Step>
void Design(PluckGroupStage& stage, int s, Step step) noexcept
{
    const std::uint32_t offset = s == 0 ? 0 : width;
    for (std::uint32_t k = 0; k < width; ++k)
        Respond(step, 0.0, 0.0, k, stage.input[k] + offset);
    Respond(step, 1.0, 0.0, width, stage.carried1 + offset);
    Respond(step, 0.0, 1.0, width, stage.carried2 + offset);
}

} // namespace

void PluckGroupStage::DesignSection(int s, float b0, float b1, float a1) noexcept
{
    const double b0d = b0, b1d = b1, a1d = a1;
    Design(*this, s,
           [=](double x, double& z, double&)
           {
               const double y = b0d * x + z;
               z = b1d * x - a1d * y;
               return y;
           });
}

void PluckGroupStage::DesignTwoTap(int s) noexcept
{
    Design(*this, s,
           [](double x, double& x1, double&)
           {
               const double y = 0.5 * (x + x1);
               x1 = x;
               return y;
           });
}

void PluckGroupStage::DesignThreeTap(int s, float middle, float outer) noexcept
{
    const double m = middle, e = outer;
    Design(*this, s,
           [=](double x, double& x1, double& x2)
           {
               const double y = m * x1 + e * (x + x2);
               x2 = x1;
               x1 = x;
               return y;
           });
}

void PluckGroupStage::DesignSmoother(int s, float k) noexcept
{
    const double kd = k;
    Design(*this, s,
           [=](double x, double& lp, double&)
           {
               lp += kd * (x - lp);
               return lp;
           });
}

void PluckGroupWeights::Update(int s, int kind, float b0, float b1, float a1, float h, float tuningA,
                               float dispersionA, float dcCoefficient) noexcept
{
    Key key;
    key.kind = kind;
    if (kind == 0)
        key.values[0] = b0, key.values[1] = b1, key.values[2] = a1;
    else if (kind == 2)
        key.values[0] = h;
    if (! (key == loopKey[s]))
    {
        loopKey[s] = key;
        if (kind == 1)
            loop.DesignTwoTap(s);
        else if (kind == 2)
            loop.DesignThreeTap(s, 0.5f * (1.0f + h), 0.25f * (1.0f - h));
        else
            loop.DesignSection(s, b0, b1, a1);
    }
    if (tuningA != tuningKey[s])
    {
        tuningKey[s] = tuningA;
        tuning.DesignSection(s, tuningA, 1.0f, tuningA);
    }
    if (dispersionA != dispersionKey[s])
    {
        dispersionKey[s] = dispersionA;
        dispersion.DesignSection(s, dispersionA, 1.0f, dispersionA);
    }
    if (dcCoefficient != smootherKey[s])
    {
        smootherKey[s] = dcCoefficient;
        smoother.DesignSmoother(s, 1.0f - dcCoefficient);
    }
}

void PluckStretchLanes::Seed(std::uint64_t first, std::uint64_t second) noexcept
{
    for (std::uint32_t k = 0; k < count; ++k)
    {
        const std::uint64_t seed = k < PluckGroupStage::groupSize ? first : second;
        // A xorshift32 state must not be 0.
        const auto s = static_cast<std::uint32_t>(VoiceRandom::Mix(seed ^ VoiceRandom::Mix(k + 1)) >> 32);
        lanes[k] = s != 0 ? s : 0x9E3779B9u + k;
    }
    phase = 0;
}

std::int32_t PluckStretchLanes::Limit(float probability) noexcept
{
    constexpr float full = 16777216.0f; // 2^24: every value's top 24 bits lie under it
    return static_cast<std::int32_t>(std::clamp(probability, 0.0f, 1.0f) * full);
}

namespace
{

/** What every group of a job reads. */
struct Setup
{
    const PluckGroupWeights& weights;
    const PluckGroupJob& job;
    const PluckGroupString& one;
    const PluckGroupString& two;
    Float8 t;
    Float8 tuningA;
    Float8 sine;
    float bridgeNear;
    float bridgeFar;
    Int8 stretchLimit;
};

/** The values the groups carry from one to the next, each string's spread over its lanes. */
struct Carry
{
    Float8 loop1;
    Float8 loop2;
    Float8 tuning;
    Float8 dispersion;
    Float8 dc;
    /** The bridge filter's previous two values in the last two lanes of each string. */
    Float8 bridge;
    /** The stretch generators, lane n the one of the group's frame n (of each string). */
    Bits8 stretch;
};

/** G groups in a row from chunk frame j and line position w, stage by stage, so that a group's
    stage runs as soon as the one before it has handed on its carried values instead of after the
    whole of the group before. (The loop filter and the tuning allpass share a stage: measured
    faster than apart, while the line reads, the coupling or the DC blocker joined to their
    neighbours were slower.) Needs every tap at least G groups back. Contiguous: no read or write
    of the G groups wraps round the end of a line, so none needs the mask. */
template <int G, bool Contiguous, bool Beating, bool Silent>
QEL_GROUP_INLINE void Batch(const Setup& setup, Carry& carry, std::uint32_t j, std::uint32_t w) noexcept
{
    const PluckGroupJob& job = setup.job;
    // Beating: two strings in Beating or Inharmonic coupling through the plain loop filter,
    // without inharmonicity or a harmonic tap (RenderPluckGroups checks), known at compile time;
    // Silent: with silence for excitation (only with Beating).
    static_assert(Beating || ! Silent);
    const int count = Beating ? 2 : job.count;
    const int mode = Beating ? 6 : job.mode;
    const int filter = Beating ? 0 : job.filter;
    const bool harmonicTap = Beating ? false : job.harmonicTap;
    const bool noDispersion = Beating ? true : job.dispersionA == 0.0f;
    const PluckGroupWeights& weights = setup.weights;
    const PluckGroupString& one = setup.one;
    const PluckGroupString& two = setup.two;
    const std::uint32_t mask = job.mask;
    const auto k1 = static_cast<std::uint32_t>(one.k);
    const auto k2 = static_cast<std::uint32_t>(two.k);
    const float g = job.g;
    Float8 x[G];
    Float8 y[G];
    Float8 o[G];
    Float8 m[G];
    const float* const read1 = one.line + ((w - k1) & mask);
    const float* const read2 = two.line + ((w - k2) & mask);
    const float* const tap1 = one.line + ((w - static_cast<std::uint32_t>(one.tap)) & mask);
    const float* const tap2 = two.line + ((w - static_cast<std::uint32_t>(two.tap)) & mask);
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q)
    {
        const std::uint32_t at = w + static_cast<std::uint32_t>(q) * width;
        const std::uint32_t step = static_cast<std::uint32_t>(q) * width;
        Float8 a0;
        Float8 a1;
        if constexpr (Contiguous)
        {
            a0 = Join(Load4(read1 + step), Load4(read2 + step));
            a1 = Join(Load4(read1 + step - 1), Load4(read2 + step - 1));
        }
        else
        {
            a0 = Join(Load(one.line, at - k1, mask), Load(two.line, at - k2, mask));
            a1 = Join(Load(one.line, at - k1 - 1, mask), Load(two.line, at - k2 - 1, mask));
        }
        x[q] = a0 + (a1 - a0) * setup.t;
        if (harmonicTap)
        {
            Float8 tap;
            if constexpr (Contiguous)
                tap = Join(Load4(tap1 + step), Load4(tap2 + step));
            else
                tap = Join(Load(one.line, at - static_cast<std::uint32_t>(one.tap), mask),
                           Load(two.line, at - static_cast<std::uint32_t>(two.tap), mask));
            x[q] = (x[q] + job.damp * tap) / (job.damp + 1.0f);
        }
    }
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q)
    {
        Float8 filtered = Apply(weights.loop, x[q], carry.loop1);
        if (filter == 2)
        {
            filtered += Weights(weights.loop.carried2) * carry.loop2;
            carry.loop2 = Spread<2>(x[q]);
            carry.loop1 = Spread<3>(x[q]);
        }
        else if (filter == 1)
        {
            carry.loop1 = Spread<3>(x[q]);
        }
        else
        {
            carry.loop1 = job.loopB1 * Spread<3>(x[q]) - job.loopA1 * Spread<3>(filtered);
        }
        if (job.stretching)
        {
            // The tap value on stretched frames, the loop gain on every one.
            Bits8 s = carry.stretch;
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            carry.stretch = s;
            filtered = reinterpret_cast<Int8>(s >> 8) < setup.stretchLimit ? x[q] : filtered;
        }
        y[q] = filtered * g;
        const Float8 tuned = Apply(weights.tuning, y[q], carry.tuning);
        carry.tuning = Spread<3>(y[q]) - setup.tuningA * Spread<3>(tuned);
        if (noDispersion)
        {
            // Without inharmonicity the dispersion allpass is a delay of one frame (exactly).
            o[q] = __builtin_shufflevector(tuned, carry.dispersion, 8, 0, 1, 2, 12, 4, 5, 6);
            carry.dispersion = Spread<3>(tuned);
        }
        else
        {
            o[q] = Apply(weights.dispersion, tuned, carry.dispersion);
            carry.dispersion = Spread<3>(tuned) - job.dispersionA * Spread<3>(o[q]);
        }
    }
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q)
    {
        const std::uint32_t at = j + static_cast<std::uint32_t>(q) * width;
        const Float4 e1 = Silent ? Float4{} : Load4(job.in1 + at);
        const Float4 e2 = Silent ? Float4{} : Load4(job.in2 + at);
        m[q] = o[q];
        if (count == 1)
        {
            m[q] = o[q] + Join(e1, e1);
            continue;
        }
        switch (mode)
        {
            case 4:
            {
                const Float4 o1 = Low(o[q]);
                m[q] = Join(o1 + 0.5f * (e1 + e2), High(o[q]) + job.ks * o1);
                break;
            }
            case 5:
            {
                const Float8 b = 0.5f * (o[q] + Swap(o[q]));
                // The values one and two frames back: the previous group's last ones first.
                const Float8 near = __builtin_shufflevector(carry.bridge, b, 3, 8, 9, 10, 7, 12, 13, 14);
                const Float8 far = __builtin_shufflevector(carry.bridge, b, 2, 3, 8, 9, 6, 7, 12, 13);
                const Float8 bridged = b + setup.bridgeNear * near - setup.bridgeFar * (b + far);
                carry.bridge = b;
                m[q] = o[q] - bridged + Join(e1, e2);
                break;
            }
            case 6:
            case 7:
            {
                if constexpr (Silent)
                {
                    m[q] = job.cosTheta * o[q] + setup.sine * Swap(o[q]);
                    break;
                }
                const Float4 sum = 0.5f * (e1 + e2);
                const Float4 difference = 0.5f * (e1 - e2);
                m[q] = job.cosTheta * o[q] + setup.sine * Swap(o[q]) + Join(sum, difference);
                break;
            }
            default:
                break;
        }
    }
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q)
    {
        const std::uint32_t at = w + static_cast<std::uint32_t>(q) * width;
        if constexpr (Contiguous)
        {
            Put(one.line + at, Low(m[q]));
            if (count == 2)
                Put(two.line + at, High(m[q]));
        }
        else
        {
            Store(one.line, at, mask, Low(m[q]));
            if (count == 2)
                Store(two.line, at, mask, High(m[q]));
        }
    }
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q)
    {
        const Float8 low = Apply(weights.smoother, m[q], carry.dc);
        carry.dc = Spread<3>(low);
        const Float8 blocked = m[q] - low;
        const Float4 y1 = Low(blocked);
        const Float4 y2 = High(blocked);
        float* const out0 = job.out0 + j + static_cast<std::uint32_t>(q) * width;
        float* const out1 = job.out1 != nullptr ? job.out1 + j + static_cast<std::uint32_t>(q) * width : nullptr;
        const float c = job.c;
        if (count == 1)
        {
            Put(out0, y1);
            if (out1 != nullptr)
                Put(out1, y1);
        }
        else if (out1 != nullptr)
        {
            if (mode == 4)
            {
                Put(out0, y1 + c * (y2 - y1));
                Put(out1, c * (y1 + y2) - y1);
            }
            else if (mode == 6 || mode == 7)
            {
                Put(out0, y1 + y2);
                Put(out1, y1 - y2);
            }
            else
            {
                Put(out0, y1);
                Put(out1, y2);
            }
        }
        else
        {
            Put(out0, mode == 4 ? y1 + c * (y2 - y1) : 0.5f * (y1 + y2));
        }
    }
}

/** The stretch generator of lane n of a group whose first frame is at phase. */
QEL_GROUP_INLINE std::uint32_t Generator(std::uint32_t phase, std::uint32_t n) noexcept
{
    return (n & width) | ((phase + n) & (width - 1));
}

/** Whether the frames of n groups from line position w are read and written without wrapping
    round the end of a line. */
QEL_GROUP_INLINE bool Contiguous(const PluckGroupJob& job, std::uint32_t w, std::uint32_t n) noexcept
{
    const std::uint32_t frames = n * width;
    const std::uint32_t length = job.mask + 1;
    const auto inside = [&](std::int32_t back, std::uint32_t before)
    {
        const std::uint32_t start = (w - static_cast<std::uint32_t>(back)) & job.mask;
        return start >= before && start + frames <= length;
    };
    const PluckGroupString& two = job.count == 2 ? job.strings[1] : job.strings[0];
    bool fits = w + frames <= length && inside(job.strings[0].k, 1) && inside(two.k, 1);
    if (job.harmonicTap)
        fits = fits && inside(job.strings[0].tap, 0) && inside(two.tap, 0);
    return fits;
}

/** A batch of G groups in the form the job takes. */
template <int G>
QEL_GROUP_INLINE void BatchAt(const Setup& setup, Carry& carry, std::uint32_t j, std::uint32_t w, bool beating,
                              bool silent) noexcept
{
    if (Contiguous(setup.job, w, G))
        silent    ? Batch<G, true, true, true>(setup, carry, j, w)
        : beating ? Batch<G, true, true, false>(setup, carry, j, w)
                  : Batch<G, true, false, false>(setup, carry, j, w);
    else
        silent    ? Batch<G, false, true, true>(setup, carry, j, w)
        : beating ? Batch<G, false, true, false>(setup, carry, j, w)
                  : Batch<G, false, false, false>(setup, carry, j, w);
}

} // namespace

QEL_CLONES_AVX2_FMA
void RenderPluckGroups(const PluckGroupWeights& weights, PluckGroupJob& job) noexcept
{
    // With one string its lanes are doubled; the copy is neither written nor heard.
    const PluckGroupString& one = job.strings[0];
    const PluckGroupString& two = job.count == 2 ? job.strings[1] : job.strings[0];
    const float c = job.c;
    // Beating and Inharmonic: m = cos o + sin o' (o' the other string's), with -sin for string 2.
    const Setup setup{weights,
                      job,
                      one,
                      two,
                      Pair(one.t, two.t),
                      Pair(one.tuningA, two.tuningA),
                      Pair(job.sinTheta, -job.sinTheta),
                      0.5f * (c - 2.0f),
                      0.25f * c,
                      Int8{} + job.stretchLimit};
    Carry carry;
    carry.loop1 = job.filter == 0   ? Pair(one.loopState, two.loopState)
                  : job.filter == 1 ? Pair(one.twoTap, two.twoTap)
                                    : Pair(one.threeTap1, two.threeTap1);
    carry.loop2 = Pair(one.threeTap2, two.threeTap2);
    carry.tuning = Pair(one.tuningS, two.tuningS);
    carry.dispersion = Pair(one.dispersionS, two.dispersionS);
    carry.dc = Pair(one.dcState, two.dcState);
    carry.bridge = Pair(0.0f, 0.0f);
    carry.bridge[2] = carry.bridge[6] = job.bridge2;
    carry.bridge[3] = carry.bridge[7] = job.bridge1;
    // Frame n of a group takes generator (phase + n) mod 4 of its string: every group steps all
    // of them once, so the phase stays where it is.
    carry.stretch = Bits8{};
    if (job.stretching)
        for (std::uint32_t n = 0; n < lanes; ++n)
            carry.stretch[n] = job.stretch->lanes[Generator(job.stretch->phase, n)];

    // How many groups may run in a row: every tap of the last one must lie before the first.
    std::int32_t reach = std::min(one.k, two.k);
    if (job.harmonicTap)
        reach = std::min(reach, std::min(one.tap, two.tap));
    const std::uint32_t run = reach >= static_cast<std::int32_t>(8 * width)   ? 8
                              : reach >= static_cast<std::int32_t>(4 * width) ? 4
                              : reach >= static_cast<std::int32_t>(2 * width) ? 2
                                                                              : 1;
    const bool beating = job.count == 2 && (job.mode == 6 || job.mode == 7) && job.filter == 0 &&
                         ! job.harmonicTap && job.dispersionA == 0.0f;
    const bool silent = beating && job.silentInput;
    // (Plain loops and helpers worked in, no lambdas: a lambda would not share this function's
    // instruction set.)
    auto w = static_cast<std::uint32_t>(job.w);
    std::uint32_t group = 0;
    if (run == 8)
        for (; group + 8 <= job.groups; group += 8, w = (w + 8 * width) & job.mask)
            BatchAt<8>(setup, carry, job.first + group * width, w, beating, silent);
    if (run >= 4)
        for (; group + 4 <= job.groups; group += 4, w = (w + 4 * width) & job.mask)
            BatchAt<4>(setup, carry, job.first + group * width, w, beating, silent);
    if (run >= 2)
        for (; group + 2 <= job.groups; group += 2, w = (w + 2 * width) & job.mask)
            BatchAt<2>(setup, carry, job.first + group * width, w, beating, silent);
    for (; group < job.groups; ++group, w = (w + width) & job.mask)
        BatchAt<1>(setup, carry, job.first + group * width, w, beating, silent);

    job.w = static_cast<std::int32_t>(w);
    if (job.stretching)
        for (std::uint32_t n = 0; n < lanes; ++n)
            job.stretch->lanes[Generator(job.stretch->phase, n)] = carry.stretch[n];
    job.bridge2 = carry.bridge[2];
    job.bridge1 = carry.bridge[3];
    for (int s = 0; s < job.count; ++s)
    {
        PluckGroupString& string = job.strings[s];
        const int lane = s == 0 ? 0 : static_cast<int>(width);
        if (job.filter == 0)
            string.loopState = carry.loop1[lane];
        else if (job.filter == 1)
            string.twoTap = carry.loop1[lane];
        else
        {
            string.threeTap1 = carry.loop1[lane];
            string.threeTap2 = carry.loop2[lane];
        }
        string.tuningS = carry.tuning[lane];
        string.dispersionS = carry.dispersion[lane];
        string.dcState = carry.dc[lane];
    }
}

} // namespace qel
