#include "dsp/PolePairLowpass.h"

#include "dsp/SvfSection.h"
#include "foundation/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

// The fused kernel: GCC on x86-64 (the target pragma below is GCC's).
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
    #define QEL_POLE_PAIR_FUSED 1
    #include <immintrin.h>
#else
    #define QEL_POLE_PAIR_FUSED 0
#endif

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

// (Eight-lane values go by reference: passed by value, their ABI would differ between clones.)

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

template <typename V>
[[gnu::always_inline]] inline void Spread(float value, V& out) noexcept
{
    out = V {} + value;
}

// The step's coefficients as lanes of V.
template <typename V>
struct StepLanes
{
    V impulse[halfFrames];                      // tap m in the lanes m .. 3 of each channel, zero before
    V fromYLow, fromYHigh, fromVLow, fromVHigh; // output k less y, from y and v: frames 0-3, 4-7
    V fromStepLow;                              // frames 4-7 from the first half's last step of y
    V nextFromY, nextFromV, r2;

    explicit StepLanes(const Coefficients& k) noexcept
    {
        for (std::uint32_t m = 0; m < halfFrames; ++m)
            Widen(k.taps[m], impulse[m]);
        Widen(k.fromY, fromYLow);
        Widen(k.fromY + halfFrames, fromYHigh);
        Widen(k.fromV, fromVLow);
        Widen(k.fromV + halfFrames, fromVHigh);
        Widen(k.fromStep, fromStepLow);
        Spread(k.nextFromY, nextFromY);
        Spread(k.nextFromV, nextFromV);
        Spread(k.r2, r2);
    }
};

// y and v in every lane of their channel.
template <typename V>
struct State
{
    V y;
    V v;
};

[[gnu::always_inline]] inline Single Load(const float* x) noexcept
{
    Single lanes;
    std::memcpy(&lanes, x, sizeof(lanes));
    return lanes;
}

[[gnu::always_inline]] inline void Store(float* x, Single lanes) noexcept
{
    std::memcpy(x, &lanes, sizeof(lanes));
}

[[gnu::always_inline]] inline State<Single> Hold(const Channel& channel) noexcept
{
    return { Single {} + channel.y, Single {} + channel.v };
}

// One to eight floats between distinct places, as at most two overlapping moves of four, two or
// one (a library call for so few would cost more than the step).
[[gnu::always_inline]] inline void MoveFew(const float* from, float* to, std::uint32_t count) noexcept
{
    const auto move = [&](auto width) {
        constexpr std::uint32_t n = decltype(width)::value;
        float head[n], tail[n];
        std::memcpy(head, from, sizeof(head));
        std::memcpy(tail, from + count - n, sizeof(tail));
        std::memcpy(to, head, sizeof(head));
        std::memcpy(to + count - n, tail, sizeof(tail));
    };
    if (count >= 4)
        move(std::integral_constant<std::uint32_t, 4> {});
    else if (count >= 2)
        move(std::integral_constant<std::uint32_t, 2> {});
    else if (count == 1)
        to[0] = from[0];
}

// A split group: the call's frames join the channel's inputs of the group. The lanes after them
// hold older inputs, which reach no lane before their own: their outputs and the state after the
// group are not kept until the group is whole ...
[[gnu::always_inline]] inline void AddToGroup(Channel& channel, const float* buffer, std::uint32_t count) noexcept
{
    MoveFew(buffer, channel.pending + channel.phase, count);
}

// ... and, with the group's outputs worked out, the call's frames of them written and the channel
// moved on (to the next group when this one is whole).
[[gnu::always_inline]] inline void FinishPart(Channel& channel, float y, float v, const float* out, float* buffer,
                                              std::uint32_t count) noexcept
{
    const std::uint32_t phase = channel.phase;
    MoveFew(out + phase, buffer, count);
    if (phase + count == groupFrames)
    {
        channel.y = y;
        channel.v = v;
        channel.phase = 0;
        return;
    }
    channel.phase = phase + count;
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

/** [a b; c d] in double. */
struct PolePairMatrix
{
    double a, b, c, d;
};

[[nodiscard]] PolePairMatrix MultiplyPolePair(const PolePairMatrix& x, const PolePairMatrix& y) noexcept
{
    return { x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c, x.c * y.b + x.d * y.d };
}

[[nodiscard]] PolePairMatrix InvertPolePair(const PolePairMatrix& m) noexcept
{
    const double det = m.a * m.d - m.b * m.c;
    return { m.d / det, -m.b / det, -m.c / det, m.a / det };
}

/** The similarity that takes the recursion's (y, v) under (g, r2) to the states of the
    state-variable form of the same response: the two realisations' observability matrices
    [C; C A], one solved against the other. */
[[nodiscard]] PolePairMatrix PolePairToStateVariable(double g, double r2, double w) noexcept
{
    // The recursion: s' = [1 - g, 1; -r2 g, r2] s + [g, r2 g] x, output y' = (1 - g) y + v + g x.
    const PolePairMatrix recursion { 1.0 - g, 1.0, (1.0 - g) * (1.0 - g) - r2 * g, 1.0 - g + r2 };
    // Its response g / (1 - (1 + r2 - g) z^-1 + r2 z^-2).
    const auto form =
        GetSvfStateSpace(SvfFromBiquad({ .b0 = g, .b1 = 0.0, .b2 = 0.0, .a1 = g - 1.0 - r2, .a2 = r2 }, w));
    const PolePairMatrix observed { form.c1, form.c2, form.c1 * form.a11 + form.c2 * form.a21,
                            form.c1 * form.a12 + form.c2 * form.a22 };
    return MultiplyPolePair(InvertPolePair(observed), recursion);
}

} // namespace

void PolePairLowpass::Carry::Apply(Channel& channel) const noexcept
{
    const double y = channel.y;
    const double v = channel.v;
    channel.y = static_cast<float>(yy * y + yv * v);
    channel.v = static_cast<float>(vy * y + vv * v);
}

PolePairLowpass::Carry PolePairLowpass::DesignCarry(double g, double r2, double w, double newG, double newR2,
                                                    double newW) noexcept
{
    const PolePairMatrix m =
        MultiplyPolePair(InvertPolePair(PolePairToStateVariable(newG, newR2, newW)), PolePairToStateVariable(g, r2, w));
    if (! std::isfinite(m.a + m.b + m.c + m.d))
        return { 0.0, 0.0, 0.0, 0.0 };
    return { m.a, m.b, m.c, m.d };
}

void PolePairLowpass::Channel::ClearIfNotFinite() noexcept
{
    float sum = y + v;
    for (std::uint32_t i = 0; i < phase; ++i)
        sum += pending[i];
    if (! std::isfinite(sum))
    {
        const std::uint32_t kept = phase;
        const bool wasStarted = started;
        Clear();
        phase = kept;
        started = wasStarted;
    }
}

PolePairLowpass::Coefficients PolePairLowpass::Design(float g, float r2) noexcept
{
    // State (y, v) after each frame: s' = A s + B x, with A = [1 - g, 1; -r2 g, r2] and
    // B = [g, r2 g]; output k of a group is y of A^(k+1) s + sum over j <= k of A^(k-j) B x_j.
    // The diagonal entries are kept less 1 (y and v are added back whole): with poles near 1
    // they lie close to 1, and their small differences would round away in float.
    const double gd = g;
    const double rd = r2;
    const PolePairMatrix step { 1.0 - gd, 1.0, -rd * gd, rd };
    const double input[2]{gd, rd * gd};

    PolePairMatrix powers[groupFrames + 1];
    powers[0] = { 1.0, 0.0, 0.0, 1.0 };
    for (std::uint32_t m = 1; m <= groupFrames; ++m)
    {
        powers[m] = MultiplyPolePair(step, powers[m - 1]);
    }
    // y of A^m B: the response to an input m frames on.
    const auto applied = [&](std::uint32_t m)
    {
        const PolePairMatrix& p = powers[m];
        return p.a * input[0] + p.b * input[1];
    };

    Coefficients k;
    for (std::uint32_t lane = 0; lane < groupFrames; ++lane)
    {
        k.fromY[lane] = static_cast<float>(powers[lane + 1].a - 1.0);
        k.fromV[lane] = static_cast<float>(powers[lane + 1].b);
        if (lane < halfFrames)
        {
            for (std::uint32_t m = 0; m <= lane; ++m)
                k.taps[m][lane] = static_cast<float>(applied(m));
            k.fromStep[lane] = static_cast<float>(rd * powers[lane + 1].b);
        }
    }
    k.nextFromY = static_cast<float>(powers[groupFrames].c);
    k.nextFromV = static_cast<float>(powers[groupFrames].d - 1.0);
    k.r2 = r2;
    return k;
}

} // namespace qel

// The step itself, once with every multiply-add rounded twice and once fused.
namespace qel::pole_pair_plain
{
namespace
{
// (A macro rather than a function: an eight-lane return value outside AVX code draws an ABI
// warning, even always inlined.)
#define QEL_POLE_PAIR_MADD(a, b, c) ((a) * (b) + (c))
#include "dsp/PolePairLowpassSteps.inc"
#undef QEL_POLE_PAIR_MADD

// AVX2 clones: the same operations, in the three-operand encoding and whole eight-lane registers
// (no fused multiply-add, so they round as the default code does).
QEL_CLONES_AVX2 void ProcessPlain(const Coefficients& k, Channel& channel, float* buffer, std::uint32_t count) noexcept
{
    ProcessSingle(k, channel, buffer, count);
}

QEL_CLONES_AVX2 void ProcessPairPlain(const Coefficients& k, Channel& first, Channel& second, float* firstBuffer,
                                      float* secondBuffer, std::uint32_t count) noexcept
{
    ProcessBoth(k, first, second, firstBuffer, secondBuffer, count);
}
} // namespace
} // namespace qel::pole_pair_plain

#if QEL_POLE_PAIR_FUSED
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace qel::pole_pair_fused
{
namespace
{
[[gnu::always_inline]] inline Single MultiplyAdd(const Single& a, const Single& b, const Single& c) noexcept
{
    return (Single)_mm_fmadd_ps((__m128)a, (__m128)b, (__m128)c);
}
[[gnu::always_inline]] inline Pair MultiplyAdd(const Pair& a, const Pair& b, const Pair& c) noexcept
{
    return (Pair)_mm256_fmadd_ps((__m256)a, (__m256)b, (__m256)c);
}
#define QEL_POLE_PAIR_MADD(a, b, c) MultiplyAdd(a, b, c)
#include "dsp/PolePairLowpassSteps.inc"
#undef QEL_POLE_PAIR_MADD

void ProcessFused(const Coefficients& k, Channel& channel, float* buffer, std::uint32_t count) noexcept
{
    ProcessSingle(k, channel, buffer, count);
}

void ProcessPairFused(const Coefficients& k, Channel& first, Channel& second, float* firstBuffer, float* secondBuffer,
                      std::uint32_t count) noexcept
{
    ProcessBoth(k, first, second, firstBuffer, secondBuffer, count);
}
} // namespace
} // namespace qel::pole_pair_fused
#pragma GCC pop_options
#endif

namespace qel
{

namespace
{
#if QEL_POLE_PAIR_FUSED
/** Read once at start: whether this processor has the fused kernel's instructions. */
bool PolePairFusedSupported() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
const bool polePairFused = PolePairFusedSupported();
#else
constexpr bool polePairFused = false;
#endif
} // namespace

bool PolePairLowpass::HasFusedKernel() noexcept
{
    return polePairFused;
}

void PolePairLowpass::Process(const Coefficients& k, Channel& channel, float* buffer, std::uint32_t count,
                              Kernel kernel) noexcept
{
#if QEL_POLE_PAIR_FUSED
    if (polePairFused && kernel == Kernel::automatic)
    {
        pole_pair_fused::ProcessFused(k, channel, buffer, count);
        return;
    }
#endif
    (void)kernel;
    pole_pair_plain::ProcessPlain(k, channel, buffer, count);
}

void PolePairLowpass::ProcessPair(const Coefficients& k, Channel& first, Channel& second, float* firstBuffer,
                                  float* secondBuffer, std::uint32_t count, Kernel kernel) noexcept
{
#if QEL_POLE_PAIR_FUSED
    if (polePairFused && kernel == Kernel::automatic)
    {
        pole_pair_fused::ProcessPairFused(k, first, second, firstBuffer, secondBuffer, count);
        return;
    }
#endif
    (void)kernel;
    pole_pair_plain::ProcessPairPlain(k, first, second, firstBuffer, secondBuffer, count);
}

} // namespace qel
