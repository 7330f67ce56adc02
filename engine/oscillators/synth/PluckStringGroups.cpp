#include "engine/oscillators/synth/PluckStringGroups.h"

#include <cstring>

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
    return __builtin_shuffle(v, Int8{k, k, k, k, 4 + k, 4 + k, 4 + k, 4 + k});
}

/** The strings swapped: string 2's frames first. */
QEL_GROUP_INLINE Float8 Swap(const Float8& v) noexcept
{
    return __builtin_shuffle(v, Int8{4, 5, 6, 7, 0, 1, 2, 3});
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

QEL_CLONES_FMA
void RenderPluckGroups(const PluckGroupWeights& weights, PluckGroupJob& job) noexcept
{
    // With one string its lanes are doubled; the copy is neither written nor heard.
    PluckGroupString& one = job.strings[0];
    PluckGroupString& two = job.count == 2 ? job.strings[1] : job.strings[0];
    const std::uint32_t mask = job.mask;
    const float c = job.c;
    const float bridgeNear = 0.5f * (c - 2.0f);
    const float bridgeFar = 0.25f * c;
    const Float8 t = Pair(one.t, two.t);
    const Float8 tuningA = Pair(one.tuningA, two.tuningA);
    const float g = job.g;
    const float damp = job.damp;
    const float loopB1 = job.loopB1;
    const float loopA1 = job.loopA1;
    const float dispersionA = job.dispersionA;
    const auto k1 = static_cast<std::uint32_t>(one.k);
    const auto k2 = static_cast<std::uint32_t>(two.k);
    const auto tap1 = static_cast<std::uint32_t>(one.tap);
    const auto tap2 = static_cast<std::uint32_t>(two.tap);
    // Beating and Inharmonic: m = cos o + sin o' (o' the other string's), with -sin for string 2.
    const Float8 sine = Pair(job.sinTheta, -job.sinTheta);

    Float8 loop1 = job.filter == 0 ? Pair(one.loopState, two.loopState)
                   : job.filter == 1 ? Pair(one.twoTap, two.twoTap)
                                     : Pair(one.threeTap1, two.threeTap1);
    Float8 loop2 = Pair(one.threeTap2, two.threeTap2);
    Float8 tuningS = Pair(one.tuningS, two.tuningS);
    Float8 dispersionS = Pair(one.dispersionS, two.dispersionS);
    Float8 dcS = Pair(one.dcState, two.dcState);
    // The bridge filter's previous two values in the last two lanes of each string.
    Float8 bridge = Pair(0.0f, 0.0f);
    bridge[2] = bridge[6] = job.bridge2;
    bridge[3] = bridge[7] = job.bridge1;

    auto w = static_cast<std::uint32_t>(job.w);
    for (std::uint32_t group = 0; group < job.groups; ++group)
    {
        const std::uint32_t j = job.first + group * width;
        const Float8 a0 = Join(Load(one.line, w - k1, mask), Load(two.line, w - k2, mask));
        const Float8 a1 = Join(Load(one.line, w - k1 - 1, mask), Load(two.line, w - k2 - 1, mask));
        Float8 x = a0 + (a1 - a0) * t;
        if (job.harmonicTap)
        {
            const Float8 tap = Join(Load(one.line, w - tap1, mask), Load(two.line, w - tap2, mask));
            x = (x + damp * tap) / (damp + 1.0f);
        }
        Float8 filtered = Apply(weights.loop, x, loop1);
        if (job.filter == 2)
        {
            filtered += Weights(weights.loop.carried2) * loop2;
            loop2 = Spread<2>(x);
            loop1 = Spread<3>(x);
        }
        else if (job.filter == 1)
        {
            loop1 = Spread<3>(x);
        }
        else
        {
            loop1 = loopB1 * Spread<3>(x) - loopA1 * Spread<3>(filtered);
        }
        Float8 y = filtered * g;
        if (job.stretching)
        {
            const Float8 draws = Join(Load4(one.stretchDraws + j), Load4(two.stretchDraws + j));
            y = draws < job.stretchThreshold ? x * g : y;
        }
        const Float8 tuned = Apply(weights.tuning, y, tuningS);
        tuningS = Spread<3>(y) - tuningA * Spread<3>(tuned);
        const Float8 o = Apply(weights.dispersion, tuned, dispersionS);
        dispersionS = Spread<3>(tuned) - dispersionA * Spread<3>(o);

        const Float4 e1 = Load4(job.out0 + j);
        const Float4 e2 = Load4(job.in2 + j);
        Float8 m = o;
        if (job.count == 1)
        {
            m = o + Join(e1, e1);
        }
        else
        {
            switch (job.mode)
            {
                case 4:
                {
                    const Float4 o1 = Low(o);
                    m = Join(o1 + 0.5f * (e1 + e2), High(o) + job.ks * o1);
                    break;
                }
                case 5:
                {
                    const Float8 b = 0.5f * (o + Swap(o));
                    // The values one and two frames back: the previous group's last ones first.
                    const Float8 near = __builtin_shuffle(bridge, b, Int8{3, 8, 9, 10, 7, 12, 13, 14});
                    const Float8 far = __builtin_shuffle(bridge, b, Int8{2, 3, 8, 9, 6, 7, 12, 13});
                    const Float8 q = b + bridgeNear * near - bridgeFar * (b + far);
                    bridge = b;
                    m = o - q + Join(e1, e2);
                    break;
                }
                case 6:
                case 7:
                {
                    const Float4 sum = 0.5f * (e1 + e2);
                    const Float4 difference = 0.5f * (e1 - e2);
                    m = job.cosTheta * o + sine * Swap(o) + Join(sum, difference);
                    break;
                }
                default:
                    break;
            }
        }
        Store(one.line, w, mask, Low(m));
        if (job.count == 2)
            Store(two.line, w, mask, High(m));
        const Float8 low = Apply(weights.smoother, m, dcS);
        dcS = Spread<3>(low);
        const Float8 blocked = m - low;
        const Float4 y1 = Low(blocked);
        const Float4 y2 = High(blocked);
        if (job.count == 1)
        {
            Put(job.out0 + j, y1);
            if (job.out1 != nullptr)
                Put(job.out1 + j, y1);
        }
        else if (job.out1 != nullptr)
        {
            if (job.mode == 4)
            {
                Put(job.out0 + j, y1 + c * (y2 - y1));
                Put(job.out1 + j, c * (y1 + y2) - y1);
            }
            else if (job.mode == 6 || job.mode == 7)
            {
                Put(job.out0 + j, y1 + y2);
                Put(job.out1 + j, y1 - y2);
            }
            else
            {
                Put(job.out0 + j, y1);
                Put(job.out1 + j, y2);
            }
        }
        else
        {
            Put(job.out0 + j, job.mode == 4 ? y1 + c * (y2 - y1) : 0.5f * (y1 + y2));
        }
        w = (w + width) & mask;
    }

    job.w = static_cast<std::int32_t>(w);
    job.bridge2 = bridge[2];
    job.bridge1 = bridge[3];
    for (int s = 0; s < job.count; ++s)
    {
        PluckGroupString& string = job.strings[s];
        const int lane = s == 0 ? 0 : static_cast<int>(width);
        if (job.filter == 0)
            string.loopState = loop1[lane];
        else if (job.filter == 1)
            string.twoTap = loop1[lane];
        else
        {
            string.threeTap1 = loop1[lane];
            string.threeTap2 = loop2[lane];
        }
        string.tuningS = tuningS[lane];
        string.dispersionS = dispersionS[lane];
        string.dcState = dcS[lane];
    }
}

} // namespace qel
