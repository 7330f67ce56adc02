#include "engine/oscillators/synth/NoiseChannelGenerator.h"

#include "foundation/VectorOps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

// The fused attractor steps: GCC on x86-64 (the target pragma below is GCC's).
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
#define QEL_NOISE_FUSED_STEPS 1
#include <immintrin.h>
#else
#define QEL_NOISE_FUSED_STEPS 0
#endif

namespace qel
{

namespace
{

constexpr int eulerSteps = 16;
constexpr float lorenzScale = 0.05107f;
constexpr float rosslerScale = 0.05757f;
/** Rossler runs 2.91 times faster than Lorenz at the same frequency. */
constexpr float rosslerSpeed = 2.91f;
/** Pink's scale: the level of a sum of five rows and a white value at 0.25, kept for the sum of
    all the rows and a white value (the same power). */
const float pinkScale = 0.25f * std::sqrt(6.0f / (NoiseChannelGenerator::pinkRowCount + 1));

/** Longest sample step (eulerSteps x the Euler step, in the flow's time) the two-stage step
    takes in place of the Euler steps; beyond it the Euler steps run, which stay stable at every
    audio frequency. Up to these (Lorenz about 1.2 kHz, Rossler about 1.3 kHz at 48 kHz) the two
    trajectories part only as chaos parts any two integrations. */
constexpr float lorenzMatchedStepLimit = 0.025f;
constexpr float rosslerMatchedStepLimit = 0.08f;

/* Both flows below take two-stage steps matched to the Euler steps they replace rather than to
   the exact flow: N Euler steps of h give u + T f + (1 - 1/N) T^2/2 f' f + O(T^3) with T = N h,
   and so does u + T ((1 - b) f(u) + b f(u + T f(u))) with b = (1 - 1/N) / 2. A step of one
   sample (N = eulerSteps) follows the Euler steps to third order in the sample step, at an
   eighth of the cost.

   Where a step of two samples (N = 2 eulerSteps) stays within the limit above, the flow takes
   those: the chain of states moves two samples a step, and the sample between two of its states
   is a one-sample step off the first, computed beside the chain's own step. A sample then waits
   for the sample before only every other sample, and both stay on the Euler trajectory to third
   order in their step.

   The step is written out with its constants folded (in double precision, once a block): the
   two stages as one chain is twice as long, and every sample waits for the one before. Each new
   coordinate is then a polynomial of degree two or less in (x, y, z), plus at most one product
   of a linear and a quadratic part. Each new value is the old one plus its increment, as in the
   stepwise form, so the folded step rounds no worse; the two part only as chaos parts any two
   roundings. */
/** The weight b of the second stage for a step of the given samples. */
constexpr double MatchedWeight(int samples) noexcept
{
    return 0.5 * (1.0 - 1.0 / (samples * eulerSteps));
}

/** The folded step of the Lorenz flow, its constants from one attractor's step and parameters. */
struct LorenzFold
{
    /** The step over samples (1 or 2) samples. */
    explicit LorenzFold(const NoiseAttractor& a, int samples = 1) noexcept
    {
        const double t = static_cast<double>(static_cast<float>(samples * eulerSteps) * a.step);
        const double weight = MatchedWeight(samples);
        const double first = t * (1.0 - weight);
        const double second = t * weight;
        const double sigma = a.p1;
        const double rho = a.p2;
        const double beta = a.p3;
        const auto f = [](double v) { return static_cast<float>(v); };
        r = a.p2;
        tf = f(t);
        kx = f(sigma * (second * (t * rho - 1.0 + t * sigma) - first));
        ky = f(sigma * (first + second * (1.0 - t - t * sigma)));
        kxz = f(second * sigma * t);
        ly = f(-first - second * (1.0 - t));
        lxw = f(first - second * t);
        sx = f(second * (1.0 - t * sigma));
        sy = f(second * t * sigma);
        kappa = f(1.0 - t * beta);
        y2y = f(1.0 - t);
        mz = f(-beta * (first + second * (1.0 - t * beta)));
        mxy = f(first - second * beta * t);
        lxwRho = f((first - second * t) * rho);
        tfRho = f(t * rho);
    }

    void Step(float& x, float& y, float& z) const noexcept
    {
        const float w = r - z;
        const float tx = tf * x;
        const float sx2 = sx * x + sy * y;
        const float w2 = (r - kappa * z) - tx * y;
        const float y2 = y2y * y + tx * w;
        const float nx = x + ((kx * x + ky * y) - (kxz * x) * z);
        const float ny = (y + (ly * y + (lxw * x) * w)) + sx2 * w2;
        const float nz = (z + (mz * z + (mxy * x) * y)) + sx2 * y2;
        x = nx;
        y = ny;
        z = nz;
    }

    float r = 0.0f;
    float tf = 0.0f;
    // x' = x + kx x + ky y - kxz x z
    float kx = 0.0f;
    float ky = 0.0f;
    float kxz = 0.0f;
    // y' = y + ly y + lxw x (rho - z) + (s x2) (rho - z2)
    float ly = 0.0f;
    float lxw = 0.0f;
    // s x2 = sx x + sy y; rho - z2 = (rho - kappa z) - t x y; y2 = y2y y + t x (rho - z)
    float sx = 0.0f;
    float sy = 0.0f;
    float kappa = 0.0f;
    float y2y = 0.0f;
    // z' = z + mz z + mxy x y + (s x2) y2
    float mz = 0.0f;
    float mxy = 0.0f;
    // lxw rho and t rho, for the step in lanes
    float lxwRho = 0.0f;
    float tfRho = 0.0f;
};

/** The folded step of the Rossler flow. */
struct RosslerFold
{
    /** The step over samples (1 or 2) samples. */
    explicit RosslerFold(const NoiseAttractor& a, int samples = 1) noexcept
    {
        const double t = static_cast<double>(static_cast<float>(samples * eulerSteps) * a.step);
        const double weight = MatchedWeight(samples);
        const double first = t * (1.0 - weight);
        const double second = t * weight;
        const double pa = a.p1;
        const double pb = a.p2;
        const double pc = a.p3;
        const auto f = [](double v) { return static_cast<float>(v); };
        xb = f(second * t * pb);
        kxy = f(first + second * (1.0 + t * pa));
        kxz = f(first + second * (1.0 - t * pc));
        st = f(second * t);
        lx = f(first + second * (1.0 + pa * t));
        ly = f(first * pa + second * (pa + pa * pa * t - t));
        zb = f((first + second) * pb);
        zc = f(first * pc);
        fz = f(first);
        z2z = f(1.0 - t * pc);
        z2b = f(t * pb);
        tf = f(t);
        sf = f(second);
        sc = f(second * pc);
    }

    void Step(float& x, float& y, float& z) const noexcept
    {
        const float nx = (x - xb) - ((kxy * y + kxz * z) + (st * x) * (1.0f + z));
        const float ny = y + ((lx * x - st * z) + ly * y);
        const float z2 = (z2z * z + z2b) + (tf * x) * z;
        const float s2 = (sf * x - sc) - st * (y + z);
        const float nz = ((z + (zb - zc * z)) + (fz * x) * z) + z2 * s2;
        x = nx;
        y = ny;
        z = nz;
    }

    // x' = (x - xb) - ((kxy y + kxz z) + st x (1 + z))
    float xb = 0.0f;
    float kxy = 0.0f;
    float kxz = 0.0f;
    float st = 0.0f;
    // y' = y + ((lx x - st z) + ly y)
    float lx = 0.0f;
    float ly = 0.0f;
    // z' = (z + (zb - zc z)) + first x z + z2 s (x2 - c); z2 = (z2z z + z2b) + t x z;
    // s (x2 - c) = (sf x - sc) - st (y + z)
    float zb = 0.0f;
    float zc = 0.0f;
    float fz = 0.0f;
    float z2z = 0.0f;
    float z2b = 0.0f;
    float tf = 0.0f;
    float sf = 0.0f;
    float sc = 0.0f;
};

/** The flows of one or two channels at one step, in the order given, to be rendered side by side:
    each sample waits for its own channel's last one only, so the chains of operations overlap. */
template <std::size_t channels> using Flows = NoiseAttractor* const (&)[channels];
template <std::size_t channels> using FlowOutputs = float* const (&)[channels];

/** n samples of each flow (alike in step and parameters), written scaled to its output; each
    product and sum rounded on its own. */
template <typename Fold, std::size_t channels>
void MatchedSteps(Flows<channels> flows, FlowOutputs<channels> outs, int n, float scale) noexcept
{
    const Fold k(*flows[0]);
    std::array<float, channels> x{}, y{}, z{};
    for (std::size_t c = 0; c < channels; ++c)
    {
        x[c] = flows[c]->x;
        y[c] = flows[c]->y;
        z[c] = flows[c]->z;
    }
    for (int i = 0; i < n; ++i)
        for (std::size_t c = 0; c < channels; ++c)
        {
            k.Step(x[c], y[c], z[c]);
            outs[c][i] = x[c] * scale;
        }
    for (std::size_t c = 0; c < channels; ++c)
    {
        flows[c]->x = x[c];
        flows[c]->y = y[c];
        flows[c]->z = z[c];
    }
}

/** The same, two samples a step (see the folds), the flows standing at the same place of their
    steps. */
template <typename Fold, std::size_t channels>
void MatchedDoubleSteps(Flows<channels> flows, FlowOutputs<channels> outs, int n, float scale) noexcept
{
    const Fold one(*flows[0], 1);
    const Fold two(*flows[0], 2);
    std::array<float, channels> x{}, y{}, z{};
    for (std::size_t c = 0; c < channels; ++c)
    {
        x[c] = flows[c]->x;
        y[c] = flows[c]->y;
        z[c] = flows[c]->z;
    }
    int i = 0;
    if (flows[0]->between && n > 0)
    {
        for (std::size_t c = 0; c < channels; ++c)
        {
            two.Step(x[c], y[c], z[c]);
            outs[c][i] = x[c] * scale;
        }
        ++i;
    }
    for (; i + 2 <= n; i += 2)
        for (std::size_t c = 0; c < channels; ++c)
        {
            float bx = x[c];
            float by = y[c];
            float bz = z[c];
            one.Step(bx, by, bz);
            two.Step(x[c], y[c], z[c]);
            outs[c][i] = bx * scale;
            outs[c][i + 1] = x[c] * scale;
        }
    for (std::size_t c = 0; c < channels; ++c)
    {
        NoiseAttractor& a = *flows[c];
        if (i < n)
        {
            a.betweenX = x[c];
            a.betweenY = y[c];
            a.betweenZ = z[c];
            one.Step(a.betweenX, a.betweenY, a.betweenZ);
            outs[c][i] = a.betweenX * scale;
        }
        if (n > 0)
            a.between = i < n;
        a.x = x[c];
        a.y = y[c];
        a.z = z[c];
    }
}

} // namespace

#if QEL_NOISE_FUSED_STEPS
#pragma GCC push_options
#pragma GCC target("fma")
namespace
{
/* The same folded steps with fused multiply-adds, the three coordinates in the lanes of one
   register: each operation below serves all three, so a step takes about half the operations of
   the scalar chain and the processor's arithmetic ports are no longer what a sample waits for.
   Every lane's new value has the form s t + u, with s, t and u each a multiply-add of a lane
   permutation and a coefficient vector, so a sample waits for three multiply-adds and one
   permutation. A product and its sum round once, unlike the plain steps (the two part as chaos
   parts any two roundings), so a render depends on whether the processor has them.

   The two channels of a stereo voice take the two 128-bit halves of one 256-bit register: the
   permutations stay within each half, and each half computes exactly what the 128-bit step does
   for that channel alone. */
inline __m128 Fma(__m128 a, __m128 b, __m128 c) noexcept
{
    return _mm_fmadd_ps(a, b, c);
}
inline __m256 Fma(__m256 a, __m256 b, __m256 c) noexcept
{
    return _mm256_fmadd_ps(a, b, c);
}
inline __m128 Mul(__m128 a, __m128 b) noexcept
{
    return _mm_mul_ps(a, b);
}
inline __m256 Mul(__m256 a, __m256 b) noexcept
{
    return _mm256_mul_ps(a, b);
}
inline __m128 Add(__m128 a, __m128 b) noexcept
{
    return _mm_add_ps(a, b);
}
inline __m256 Add(__m256 a, __m256 b) noexcept
{
    return _mm256_add_ps(a, b);
}
/** Lanes (l0, l1, l2, l3) of each 128-bit half: lane i of the result is lane li of v. */
template <int l0, int l1, int l2, int l3> inline __m128 Lanes(__m128 v) noexcept
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(l3, l2, l1, l0));
}
template <int l0, int l1, int l2, int l3> inline __m256 Lanes(__m256 v) noexcept
{
    return _mm256_shuffle_ps(v, v, _MM_SHUFFLE(l3, l2, l1, l0));
}
/** Registers of one channel's lanes (4) or two channels' (8). */
template <int width> struct LaneRegister;
template <> struct LaneRegister<4>
{
    using V = __m128;
    static constexpr std::size_t channels = 1;
    /** The four values in the register. */
    static V Set(float a, float b, float c, float d) noexcept { return _mm_setr_ps(a, b, c, d); }
    /** (x, y, z, fourth) of the flow. */
    static V Load(Flows<1> flows, float fourth) noexcept
    {
        return _mm_setr_ps(flows[0]->x, flows[0]->y, flows[0]->z, fourth);
    }
    /** x, scaled, as sample i. */
    static void Write(V v, FlowOutputs<1> outs, int i, float scale) noexcept { outs[0][i] = _mm_cvtss_f32(v) * scale; }
    static void Spill(V v, float* lanes) noexcept { _mm_store_ps(lanes, v); }
};
template <> struct LaneRegister<8>
{
    using V = __m256;
    static constexpr std::size_t channels = 2;
    /** The four values in each 128-bit half. */
    static V Set(float a, float b, float c, float d) noexcept { return _mm256_setr_ps(a, b, c, d, a, b, c, d); }
    /** (x, y, z, fourth) of each flow, in its half. */
    static V Load(Flows<2> flows, float fourth) noexcept
    {
        return _mm256_setr_ps(flows[0]->x, flows[0]->y, flows[0]->z, fourth, flows[1]->x, flows[1]->y, flows[1]->z,
                              fourth);
    }
    static void Write(V v, FlowOutputs<2> outs, int i, float scale) noexcept
    {
        outs[0][i] = _mm256_cvtss_f32(v) * scale;
        outs[1][i] = _mm_cvtss_f32(_mm256_extractf128_ps(v, 1)) * scale;
    }
    static void Spill(V v, float* lanes) noexcept { _mm256_store_ps(lanes, v); }
};

/** The Lorenz step on (x, y, z, 0):
        u = x (-kxz z, lxw (rho - z), mxy y) + (x + kx x, y + ly y, z + mz z)
        t = x (0, -tf y, tf (rho - z)) + (1, rho - kappa z, y2y y)     = (1, rho - z2, y2)
        s = (ky, sy, sy) y + (0, sx, sx) x                              = (ky y, s x2, s x2)
    and the new (x, y, z) is s t + u; the fourth lane stays 0. */
template <int width> struct LorenzLanes
{
    using R = LaneRegister<width>;
    using V = typename R::V;
    static constexpr float fourth = 0.0f;

    explicit LorenzLanes(const LorenzFold& k) noexcept
        : uScale(R::Set(k.kx, k.ly, k.mz, 0.0f)), uFactor(R::Set(-k.kxz, -k.lxw, k.mxy, 0.0f)),
          uOffset(R::Set(0.0f, k.lxwRho, 0.0f, 0.0f)), tFactor(R::Set(0.0f, -k.tf, -k.tf, 0.0f)),
          tOffset(R::Set(0.0f, 0.0f, k.tfRho, 0.0f)), tBaseFactor(R::Set(0.0f, -k.kappa, k.y2y, 0.0f)),
          tBase(R::Set(1.0f, k.r, 0.0f, 0.0f)), sFromY(R::Set(k.ky, k.sy, k.sy, 0.0f)),
          sFromX(R::Set(0.0f, k.sx, k.sx, 0.0f))
    {
    }

    [[nodiscard]] V Step(V v) const noexcept
    {
        const V zzy = Lanes<2, 2, 1, 3>(v);
        const V xs = Lanes<0, 0, 0, 0>(v);
        const V ys = Lanes<1, 1, 1, 1>(v);
        const V u = Fma(xs, Fma(uFactor, zzy, uOffset), Fma(uScale, v, v));
        const V t = Fma(xs, Fma(tFactor, v, tOffset), Fma(tBaseFactor, zzy, tBase));
        const V s = Fma(sFromX, xs, Mul(sFromY, ys));
        return Fma(s, t, u);
    }

    V uScale, uFactor, uOffset, tFactor, tOffset, tBaseFactor, tBase, sFromY, sFromX;
};

/** The Rossler step on (x, y, z, 1), with q = (z, x, x):
        u = (x, y, z) ((kxy - st) - st z, ly, fz x - zc) + (x, y, z + zb)
        t = z (0, -st, tf x + z2z) + (1, lx x, z2b)                     = (1, lx x - st z, z2)
        s = (-kxy, 0, -st) (x + y, 2 y, y + z) + (-kxz z - xb, 1, sf x - sc)
    and the new (x, y, z) is s t + u (the first lane's kxy x terms cancel); the fourth lane stays
    1. */
template <int width> struct RosslerLanes
{
    using R = LaneRegister<width>;
    using V = typename R::V;
    static constexpr float fourth = 1.0f;

    explicit RosslerLanes(const RosslerFold& k) noexcept
        : uFactor(R::Set(-k.st, 0.0f, k.fz, 0.0f)), uOffset(R::Set(k.kxy - k.st, k.ly, -k.zc, 0.0f)),
          uShift(R::Set(0.0f, 0.0f, k.zb, 0.0f)), tFactor(R::Set(0.0f, 0.0f, k.tf, 0.0f)),
          tOffset(R::Set(0.0f, -k.st, k.z2z, 0.0f)), tBaseFactor(R::Set(0.0f, k.lx, 0.0f, 0.0f)),
          tBase(R::Set(1.0f, 0.0f, k.z2b, 0.0f)), sFactor(R::Set(-k.kxy, 0.0f, -k.st, 0.0f)),
          sBaseFactor(R::Set(-k.kxz, 0.0f, k.sf, 0.0f)), sBase(R::Set(-k.xb, 1.0f, -k.sc, 0.0f))
    {
    }

    [[nodiscard]] V Step(V v) const noexcept
    {
        const V q = Lanes<2, 0, 0, 3>(v);
        const V ys = Lanes<1, 1, 1, 1>(v);
        const V zs = Lanes<2, 2, 2, 2>(v);
        const V u = Fma(v, Fma(uFactor, q, uOffset), Add(v, uShift));
        const V t = Fma(zs, Fma(tFactor, q, tOffset), Fma(tBaseFactor, q, tBase));
        const V s = Fma(sFactor, Add(ys, v), Fma(sBaseFactor, q, sBase));
        return Fma(s, t, u);
    }

    V uFactor, uOffset, uShift, tFactor, tOffset, tBaseFactor, tBase, sFactor, sBaseFactor, sBase;
};

template <typename Fold> struct FoldLanes;
template <> struct FoldLanes<LorenzFold>
{
    template <int width> using Type = LorenzLanes<width>;
};
template <> struct FoldLanes<RosslerFold>
{
    template <int width> using Type = RosslerLanes<width>;
};

/* The loops of MatchedSteps and MatchedDoubleSteps with the steps in lanes, one channel's in a
   128-bit register or two channels' in the halves of a 256-bit one, everything inlined into these
   functions, which carry the target. Two samples a step, the sample between two states of the
   chain is the one-sample step's, taken beside the chain's two-sample step from the same
   register, so only the chain's step waits for the one before. */

/** The lanes of v back into the flows: (x, y, z), or the state at the sample between. */
template <int width> void StoreLanes(typename LaneRegister<width>::V v, Flows<width / 4> flows, bool between) noexcept
{
    alignas(32) float lanes[width];
    LaneRegister<width>::Spill(v, lanes);
    for (std::size_t c = 0; c < LaneRegister<width>::channels; ++c)
    {
        NoiseAttractor& a = *flows[c];
        (between ? a.betweenX : a.x) = lanes[4 * c];
        (between ? a.betweenY : a.y) = lanes[4 * c + 1];
        (between ? a.betweenZ : a.z) = lanes[4 * c + 2];
    }
}

template <typename Fold, int width>
[[gnu::flatten]] void FusedMatchedSteps(Flows<width / 4> flows, FlowOutputs<width / 4> outs, int n,
                                        float scale) noexcept
{
    using L = typename FoldLanes<Fold>::template Type<width>;
    using R = LaneRegister<width>;
    const L k{Fold(*flows[0])};
    auto v = R::Load(flows, L::fourth);
    for (int i = 0; i < n; ++i)
    {
        v = k.Step(v);
        R::Write(v, outs, i, scale);
    }
    StoreLanes<width>(v, flows, false);
}

template <typename Fold, int width>
[[gnu::flatten]] void FusedMatchedDoubleSteps(Flows<width / 4> flows, FlowOutputs<width / 4> outs, int n,
                                              float scale) noexcept
{
    using L = typename FoldLanes<Fold>::template Type<width>;
    using R = LaneRegister<width>;
    const L one{Fold(*flows[0], 1)};
    const L two{Fold(*flows[0], 2)};
    auto v = R::Load(flows, L::fourth);
    int i = 0;
    if (flows[0]->between && n > 0)
    {
        v = two.Step(v);
        R::Write(v, outs, i++, scale);
    }
    for (; i + 2 <= n; i += 2)
    {
        const auto half = one.Step(v);
        v = two.Step(v);
        R::Write(half, outs, i, scale);
        R::Write(v, outs, i + 1, scale);
    }
    if (i < n)
    {
        const auto half = one.Step(v);
        R::Write(half, outs, i, scale);
        StoreLanes<width>(half, flows, true);
    }
    if (n > 0)
        for (NoiseAttractor* a : flows)
            a->between = i < n;
    StoreLanes<width>(v, flows, false);
}
} // namespace
#pragma GCC pop_options
#endif

namespace
{

#if QEL_NOISE_FUSED_STEPS
/** Read once at start: whether this processor has fused multiply-adds. */
bool DetectFusedNoiseSteps() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
}
const bool noiseFusedSteps = DetectFusedNoiseSteps();
#else
constexpr bool noiseFusedSteps = false;
#endif

/** Whether the flow steps two samples at a time: its two-sample step within the limit. */
bool TakesDoubleSteps(const NoiseAttractor& a, float limit) noexcept
{
    return 2 * eulerSteps * a.step <= limit;
}

/** After steps of two samples that ended between two states of the chain: the state moves on
    to the sample last given, so that steps of one sample can follow. */
void SettleBetween(NoiseAttractor& a) noexcept
{
    if (! a.between)
        return;
    a.between = false;
    a.x = a.betweenX;
    a.y = a.betweenY;
    a.z = a.betweenZ;
}

/** n samples of each flow by the kernel (alike in step and parameters, standing at the same place of
    their steps), two samples a step or one. */
template <typename Fold, std::size_t channels>
void RenderFlows(NoiseStepKernel kernel, Flows<channels> flows, FlowOutputs<channels> outs, int n, float scale,
                 bool twice) noexcept
{
#if QEL_NOISE_FUSED_STEPS
    if (noiseFusedSteps && kernel == NoiseStepKernel::automatic)
    {
        if (twice)
            FusedMatchedDoubleSteps<Fold, 4 * channels>(flows, outs, n, scale);
        else
            FusedMatchedSteps<Fold, 4 * channels>(flows, outs, n, scale);
        return;
    }
#endif
    (void)kernel;
    if (twice)
        MatchedDoubleSteps<Fold>(flows, outs, n, scale);
    else
        MatchedSteps<Fold>(flows, outs, n, scale);
}

/** n samples of one flow by the kernel, two samples a step where that step stays within limit.
    Out of line: once a block, and Render's other loops keep their places. */
template <typename Fold>
[[gnu::noinline]] void RenderMatchedSteps(NoiseStepKernel kernel, NoiseAttractor& a, int n, float* out, float scale,
                                          float limit) noexcept
{
    const bool twice = TakesDoubleSteps(a, limit);
    if (! twice)
        SettleBetween(a);
    NoiseAttractor* const flows[] = {&a};
    float* const outs[] = {out};
    RenderFlows<Fold>(kernel, flows, outs, n, scale, twice);
}

/** Two channels of one flow by the kernel, side by side where they stand alike. */
template <typename Fold>
void RenderMatchedStepPairs(NoiseStepKernel kernel, NoiseAttractor& a, NoiseAttractor& b, int n, float* outA,
                            float* outB, float scale, float limit) noexcept
{
    const bool twice = TakesDoubleSteps(a, limit);
    if (twice && a.between != b.between)
    {
        RenderMatchedSteps<Fold>(kernel, a, n, outA, scale, limit);
        RenderMatchedSteps<Fold>(kernel, b, n, outB, scale, limit);
        return;
    }
    if (! twice)
    {
        SettleBetween(a);
        SettleBetween(b);
    }
    NoiseAttractor* const flows[] = {&a, &b};
    float* const outs[] = {outA, outB};
    RenderFlows<Fold>(kernel, flows, outs, n, scale, twice);
}

/** Whether two attractors step alike: the same step and parameters. */
bool SameFlow(const NoiseAttractor& a, const NoiseAttractor& b) noexcept
{
    return a.step == b.step && a.p1 == b.p1 && a.p2 == b.p2 && a.p3 == b.p3;
}

/** The two-word white generator (the generator's s0 and s1): the output is s1 as a signed value
    times 2^-32, in [-0.5, 0.5); then s0 ^= s1, s1 += s0. Rendering works on a copy of the words in
    locals, which the stores to out cannot touch in between. */
struct WhiteWords
{
    WhiteWords(std::uint32_t first, std::uint32_t second) noexcept : s0(first), s1(second) {}
    [[nodiscard]] float Next() noexcept
    {
        const float w = static_cast<float>(static_cast<std::int32_t>(s1)) * 0x1.0p-32f;
        s0 ^= s1;
        s1 += s0;
        return w;
    }
    void StoreTo(std::uint32_t& first, std::uint32_t& second) const noexcept
    {
        first = s0;
        second = s1;
    }

    std::uint32_t s0;
    std::uint32_t s1;
};

float CrackleParameter(float value) noexcept
{
    return 2.0f - 1.5f * value;
}

/** One value of the Crackle map, |p y1 - y2 - 0.05| - 0.5; y1 and y2 move on. y2 + 0.05 is known a
    sample ahead: only the product and one difference wait for the sample before. */
inline float CrackleStep(float p, float& y1, float& y2) noexcept
{
    const float y0 = std::abs(p * y1 - (y2 + 0.05f));
    y2 = y1;
    y1 = y0;
    return y0 - 0.5f;
}

/** condition ? a : b, by masking bits. */
inline float SelectBits(bool condition, float a, float b) noexcept
{
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(condition);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) | (std::bit_cast<std::uint32_t>(b) & ~mask));
}

double BandQ(float value) noexcept
{
    // One octave at 0 down to 1/64 octave at 1.
    return 0.5 / std::sinh(std::numbers::ln2 / 2.0 * (1.0 - 0.984375 * static_cast<double>(value)));
}

} // namespace

void NoiseBandPass::Design() noexcept
{
    const double ratio = sampleRate > 0.0f ? std::min(static_cast<double>(centre) / sampleRate, 0.5) : 0.0;
    const double w0 = 2.0 * std::numbers::pi * ratio;
    const double sine = std::sin(w0);
    const double alpha = sine / (2.0 * static_cast<double>(q));
    const double a0 = 1.0 + alpha;
    b0 = static_cast<float>(0.5 * sine / a0);
    b1 = 0.0f;
    b2 = static_cast<float>(-0.5 * sine / a0);
    a1 = static_cast<float>(-2.0 * std::cos(w0) / a0);
    a2 = static_cast<float>((1.0 - alpha) / a0);
}

NoiseChannelGenerator::NoiseChannelGenerator() noexcept
{
    lorenz.frequency = 440.0f;
    lorenz.step = 440.0f / 44100.0f;
    lorenz.p1 = 10.0f;
    lorenz.p2 = 28.0f;
    lorenz.p3 = 2.666f;
    rossler.frequency = 440.0f;
    rossler.step = rosslerSpeed * 440.0f / 44100.0f;
    rossler.p1 = 0.15f;
    rossler.p2 = 0.2f;
    rossler.p3 = 10.0f;
}

void NoiseChannelGenerator::SetSampleRate(float rate) noexcept
{
    sampleRate = rate;
    bandPass.sampleRate = rate;
    lorenz.timeBase = 16.0f * rate;
    rossler.timeBase = 16.0f * rate;
    lorenz.step = rate > 0.0f ? lorenz.frequency * 0.0625f / rate : 0.0f;
    rossler.step = rate > 0.0f ? rossler.frequency * (rosslerSpeed / 16.0f) / rate : 0.0f;
}

void NoiseChannelGenerator::UpdateHoldAndDensity() noexcept
{
    // 50 ms at 0 down to 50 us at 1; never below one sample.
    const double seconds = std::exp(std::log(0.05) + std::log(0.001) * static_cast<double>(value));
    holdPeriod = static_cast<float>(std::max(1.0, std::floor(static_cast<double>(sampleRate) * seconds + 0.5)));
    density = sampleRate > 0.0f
                  ? static_cast<float>(std::exp(std::log(20000.0) * static_cast<double>(value)) / sampleRate)
                  : 1.0f;
}

void NoiseChannelGenerator::SetValue(float v) noexcept
{
    value = v;
    bandPass.q = static_cast<float>(BandQ(v));
    bandPass.Design();
    UpdateHoldAndDensity();
}

void NoiseChannelGenerator::SetFrequency(float f) noexcept
{
    lorenz.step = lorenz.timeBase > 0.0f ? f / lorenz.timeBase : 0.0f;
    lorenz.frequency = f;
    bandPass.centre = f;
    rossler.step = rossler.timeBase > 0.0f ? rosslerSpeed * f / rossler.timeBase : 0.0f;
    rossler.frequency = f;
    bandPass.q = static_cast<float>(BandQ(value));
    bandPass.Design();
}

void NoiseChannelGenerator::Reset(VoiceRandom& random) noexcept
{
    previous = 0.0f;
    s0 = random.NextU32();
    s1 = random.NextU32();
    brownSum = 0.0f;
    std::fill(std::begin(pinkRows), std::end(pinkRows), 0.0f);
    pinkSum = 0.0f;
    pinkCounter = 1;

    // Three 31-bit draws: starting points of the attractors and of the maps.
    const std::uint32_t r1 = random.NextU32() >> 1;
    const std::uint32_t r2 = random.NextU32() >> 1;
    const std::uint32_t r3 = random.NextU32() >> 1;
    const float u1 = static_cast<float>(r1) * 0x1.0p-31f;
    const float u2 = static_cast<float>(r2) * 0x1.0p-31f;
    const float u3 = static_cast<float>(r3) * 0x1.0p-31f;

    UpdateHoldAndDensity();
    held = 0.0f;
    countdown = 0.0f;

    const float half = static_cast<float>(r1) * 0x1.0p-32f; // [0, 0.5)
    mapY1 = type == static_cast<std::int32_t>(NoiseType::crackle)    ? 0.3f
            : type == static_cast<std::int32_t>(NoiseType::logistic) ? 0.5f + 0.1f * half
                                                                     : 0.0f;
    mapY2 = 0.6f * half;

    for (NoiseAttractor* a : {&lorenz, &rossler})
    {
        a->x = u1;
        a->y = u2;
        a->z = u3;
        a->between = false;
    }
    uniform.Seed(random.NextU64());
}

void NoiseChannelGenerator::RenderPink(float* out, int n, bool differenced) noexcept
{
    // One row is redrawn each sample: row k every 2^(k+1) samples (the last row takes every
    // count with at least that many trailing zeros). White values lie in [-0.5, 0.5): the sum of
    // the rows stays within +-8 without a redraw.
    static_assert(pinkRowCount * 0.5f < 8.0f);
    constexpr int lastRow = pinkRowCount - 1;
    // The sum, the rows and the generator words in locals: the stores to out cannot then touch
    // them in between.
    float rows[pinkRowCount];
    std::copy(std::begin(pinkRows), std::end(pinkRows), rows);
    float sum = pinkSum;
    float last = previous;
    WhiteWords white(s0, s1);
    for (int i = 0; i < n; ++i)
    {
        const std::uint32_t counter = pinkCounter + static_cast<std::uint32_t>(i);
        const int row = counter == 0 ? lastRow : std::min(std::countr_zero(counter), lastRow);
        const float drawn = white.Next();
        sum += drawn - rows[row];
        rows[row] = drawn;
        const float p = (sum + white.Next()) * pinkScale;
        if (differenced)
        {
            out[i] = p - last;
            last = p;
        }
        else
        {
            out[i] = p;
        }
    }
    std::copy(rows, rows + pinkRowCount, std::begin(pinkRows));
    pinkSum = sum;
    previous = last;
    white.StoreTo(s0, s1);
    pinkCounter += static_cast<std::uint32_t>(n);
}

void NoiseChannelGenerator::Render(float* out, int n) noexcept
{
    switch (static_cast<NoiseType>(type))
    {
        case NoiseType::sampleAndHold:
        {
            WhiteWords white(s0, s1);
            float hold = held;
            float left = countdown;
            for (int i = 0; i < n; ++i)
            {
                if (left <= 0.0f)
                {
                    hold = white.Next();
                    left += holdPeriod;
                }
                out[i] = hold;
                left -= 1.0f;
            }
            white.StoreTo(s0, s1);
            held = hold;
            countdown = left;
            break;
        }

        case NoiseType::staticOne:
        case NoiseType::staticTwo:
        {
            const bool exponential = type == static_cast<std::int32_t>(NoiseType::staticTwo);
            const float perSample = density;
            WhiteWords white(s0, s1);
            VoiceRandom r = uniform;
            float left = countdown;
            for (int i = 0; i < n; ++i)
            {
                if (left > 0.0f)
                {
                    out[i] = 0.0f;
                }
                else
                {
                    const float u = r.NextUnit();
                    // -log(1 - u) for the exponential gaps: u may be 0, 1 - u never is.
                    const float gap = exponential ? -std::log(1.0f - u) / perSample : 2.0f * u / perSample;
                    left += std::max(gap, 1.0f);
                    out[i] = white.Next();
                }
                left -= 1.0f;
            }
            white.StoreTo(s0, s1);
            uniform = r;
            countdown = left;
            break;
        }

        case NoiseType::violet:
        {
            WhiteWords white(s0, s1);
            float last = previous;
            for (int i = 0; i < n; ++i)
            {
                const float w = white.Next();
                out[i] = w - last;
                last = w;
            }
            white.StoreTo(s0, s1);
            previous = last;
            break;
        }

        case NoiseType::blue:
            RenderPink(out, n, true);
            break;

        case NoiseType::white:
        {
            WhiteWords white(s0, s1);
            for (int i = 0; i < n; ++i)
                out[i] = white.Next();
            white.StoreTo(s0, s1);
            break;
        }

        case NoiseType::pink:
            RenderPink(out, n, false);
            break;

        case NoiseType::brown:
        {
            WhiteWords white(s0, s1);
            float sum = brownSum;
            for (int i = 0; i < n; ++i)
            {
                float candidate = sum + white.Next();
                while (candidate < -16.0f || candidate > 16.0f)
                    candidate = sum + white.Next();
                sum = candidate;
                out[i] = candidate * 0.0625f;
            }
            white.StoreTo(s0, s1);
            brownSum = sum;
            break;
        }

        case NoiseType::lorenz:
        {
            // Worked on a copy: the stores to out cannot then touch the state in between.
            NoiseAttractor a = lorenz;
            if (eulerSteps * a.step <= lorenzMatchedStepLimit)
            {
                RenderMatchedSteps<LorenzFold>(stepKernel, a, n, out, lorenzScale, lorenzMatchedStepLimit);
                lorenz = a;
                break;
            }
            SettleBetween(a);
            for (int i = 0; i < n; ++i)
            {
                for (int step = 0; step < eulerSteps; ++step)
                {
                    a.dx = a.p1 * (a.y - a.x);
                    a.dy = a.x * (a.p2 - a.z) - a.y;
                    a.dz = a.x * a.y - a.p3 * a.z;
                    a.x += a.step * a.dx;
                    a.y += a.step * a.dy;
                    a.z += a.step * a.dz;
                }
                out[i] = a.x * lorenzScale;
            }
            lorenz = a;
            break;
        }

        case NoiseType::rossler:
        {
            NoiseAttractor a = rossler;
            if (eulerSteps * a.step <= rosslerMatchedStepLimit)
            {
                RenderMatchedSteps<RosslerFold>(stepKernel, a, n, out, rosslerScale, rosslerMatchedStepLimit);
                rossler = a;
                break;
            }
            SettleBetween(a);
            for (int i = 0; i < n; ++i)
            {
                for (int step = 0; step < eulerSteps; ++step)
                {
                    a.dx = -(a.y + a.z);
                    a.dy = a.x + a.p1 * a.y;
                    a.dz = a.p2 + a.z * (a.x - a.p3);
                    a.x += a.step * a.dx;
                    a.y += a.step * a.dy;
                    a.z += a.step * a.dz;
                }
                out[i] = a.x * rosslerScale;
            }
            rossler = a;
            break;
        }

        case NoiseType::crackle:
        {
            // The map in locals: the stores to out cannot then touch it.
            const float p = CrackleParameter(value);
            float y1 = mapY1;
            float y2 = mapY2;
            for (int i = 0; i < n; ++i)
                out[i] = CrackleStep(p, y1, y2);
            mapY1 = y1;
            mapY2 = y2;
            break;
        }

        case NoiseType::logistic:
        {
            const float r = value + 3.0f;
            const float period = sampleRate / bandPass.centre;
            float y = mapY1;
            float left = countdown;
            for (int i = 0; i < n; ++i)
            {
                if (left <= 0.0f)
                {
                    y = r * y * (1.0f - y);
                    left += period;
                }
                out[i] = y;
                left -= 1.0f;
            }
            mapY1 = y;
            countdown = left;
            break;
        }

        case NoiseType::dust:
        {
            // Events at random: selected by masks, not by branches the processor would miss.
            const float d = std::max(value * value, 0.0001f);
            VoiceRandom r = uniform;
            for (int i = 0; i < n; ++i)
            {
                const float u = r.NextUnit();
                out[i] = SelectBits(u < d, 2.0f * u / d - 1.0f, 0.0f);
            }
            uniform = r;
            break;
        }

        case NoiseType::velvet:
        {
            const float d = value * value;
            VoiceRandom r = uniform;
            for (int i = 0; i < n; ++i)
            {
                const float u = r.NextUnit();
                out[i] = SelectBits(u < 0.5f * d, -1.0f, SelectBits(u < d, 1.0f, 0.0f));
            }
            uniform = r;
            break;
        }

        case NoiseType::band:
        default:
        {
            NoiseBandPass filter = bandPass;
            WhiteWords white(s0, s1);
            for (int i = 0; i < n; ++i)
                out[i] = filter.Process(white.Next());
            white.StoreTo(s0, s1);
            bandPass = filter;
            break;
        }
    }
}

bool NoiseChannelGenerator::HasFusedSteps() noexcept
{
    return noiseFusedSteps;
}

void NoiseChannelGenerator::RenderPair(NoiseChannelGenerator& a, NoiseChannelGenerator& b, float* outA, float* outB,
                                       int n, float gain) noexcept
{
    if (a.type == b.type && a.stepKernel == b.stepKernel)
    {
        switch (static_cast<NoiseType>(a.type))
        {
            case NoiseType::lorenz:
                if (SameFlow(a.lorenz, b.lorenz) && eulerSteps * a.lorenz.step <= lorenzMatchedStepLimit)
                {
                    RenderMatchedStepPairs<LorenzFold>(a.stepKernel, a.lorenz, b.lorenz, n, outA, outB,
                                                       lorenzScale * gain, lorenzMatchedStepLimit);
                    return;
                }
                break;
            case NoiseType::rossler:
                if (SameFlow(a.rossler, b.rossler) && eulerSteps * a.rossler.step <= rosslerMatchedStepLimit)
                {
                    RenderMatchedStepPairs<RosslerFold>(a.stepKernel, a.rossler, b.rossler, n, outA, outB,
                                                        rosslerScale * gain, rosslerMatchedStepLimit);
                    return;
                }
                break;
            case NoiseType::crackle:
                if (a.value == b.value)
                {
                    const float p = CrackleParameter(a.value);
                    float a1 = a.mapY1;
                    float a2 = a.mapY2;
                    float b1 = b.mapY1;
                    float b2 = b.mapY2;
                    for (int i = 0; i < n; ++i)
                    {
                        outA[i] = CrackleStep(p, a1, a2) * gain;
                        outB[i] = CrackleStep(p, b1, b2) * gain;
                    }
                    a.mapY1 = a1;
                    a.mapY2 = a2;
                    b.mapY1 = b1;
                    b.mapY2 = b2;
                    return;
                }
                break;
            default:
                break;
        }
    }
    a.Render(outA, n);
    b.Render(outB, n);
    if (gain != 1.0f)
    {
        VecScale(static_cast<std::uint32_t>(n), outA, gain);
        VecScale(static_cast<std::uint32_t>(n), outB, gain);
    }
}

} // namespace qel
