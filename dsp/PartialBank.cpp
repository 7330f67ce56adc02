#include "dsp/PartialBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QEL_PARTIAL_EIGHT_WIDE 1
#include <immintrin.h>
#else
#define QEL_PARTIAL_EIGHT_WIDE 0
#endif

namespace qel
{

namespace
{

constexpr double partialTwoPi = 2.0 * std::numbers::pi;

/** phase in [0, 2 pi), however many turns it made: taking off 2 pi once would let it grow
    whenever the samples since the last wrap cover more than one cycle. */
double WrapPartialPhase(double phase) noexcept
{
    double p = phase - partialTwoPi * std::floor(phase * (1.0 / partialTwoPi));
    if (p < 0.0)
        p += partialTwoPi;
    if (p >= partialTwoPi)
        p -= partialTwoPi;
    return p;
}

/** cos(x) for |x| below 2^50 to within 2e-9, well inside the float the recursions keep: the
    nearest quarter turn is taken off and the rest, at most pi / 4, goes to a short series. A
    resync restarts every partial, which this keeps cheap. */
double PartialCos(double x) noexcept
{
    constexpr double halfPi = 0.5 * std::numbers::pi;
    constexpr double roundingShift = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to integers
    const double quarters = (x * (1.0 / halfPi) + roundingShift) - roundingShift;
    const double r = x - quarters * halfPi;
    const double z = r * r;
    const double sine =
        r * (1.0 + z * (-1.0 / 6.0 + z * (1.0 / 120.0 + z * (-1.0 / 5040.0 + z * (1.0 / 362880.0)))));
    const double cosine =
        1.0 + z * (-0.5 + z * (1.0 / 24.0 + z * (-1.0 / 720.0 + z * (1.0 / 40320.0 + z * (-1.0 / 3628800.0)))));
    switch (static_cast<std::int64_t>(quarters) & 3)
    {
        case 0:
            return cosine;
        case 1:
            return -sine;
        case 2:
            return -cosine;
        default:
            return sine;
    }
}

using PartialDouble2 = double __attribute__((vector_size(16)));

/** PartialCos of two values at once, its quarter-turn choice made with lane masks. */
inline PartialDouble2 PartialCos2(PartialDouble2 x) noexcept
{
    constexpr double halfPi = 0.5 * std::numbers::pi;
    constexpr double shift = 6755399441055744.0;
    const PartialDouble2 one = {1.0, 1.0};
    const PartialDouble2 zero = {0.0, 0.0};
    const PartialDouble2 quarters = (x * (1.0 / halfPi) + shift) - shift;
    const PartialDouble2 r = x - quarters * halfPi;
    const PartialDouble2 z = r * r;
    const PartialDouble2 sine =
        r * (1.0 + z * (-1.0 / 6.0 + z * (1.0 / 120.0 + z * (-1.0 / 5040.0 + z * (1.0 / 362880.0)))));
    const PartialDouble2 cosine =
        1.0 + z * (-0.5 + z * (1.0 / 24.0 + z * (-1.0 / 720.0 + z * (1.0 / 40320.0 + z * (-1.0 / 3628800.0)))));
    // Quarter turns 0 to 3 give cos, -sin, -cos, sin.
    const PartialDouble2 fourths = quarters * 0.25;
    const PartialDouble2 nearest = (fourths + shift) - shift;
    const PartialDouble2 quadrant = quarters - 4.0 * (nearest - (nearest > fourths ? one : zero));
    const PartialDouble2 odd = (quadrant - 2.0) * (quadrant - 2.0);           // 1 for quadrants 1 and 3
    const PartialDouble2 negative = (quadrant - 1.5) * (quadrant - 1.5);      // 0.25 for 1 and 2
    const PartialDouble2 value = odd == one ? sine : cosine;
    return negative == 0.25 ? -value : value;
}

/** The arrays a render runs over, the first count entries of each. */
struct PartialLanes
{
    const float* coefficient;
    float* y1;
    float* y2;
    float* amplitude;
    const float* step;
    std::uint32_t count;
};

/** One pass's partials: the bank's own arrays when the pass is full, otherwise copies padded
    with zeros (silent lanes whose recursions stay at rest), written back by Finish. */
template <std::uint32_t Lanes>
struct PartialGroup
{
    PartialGroup(const PartialLanes& p, std::uint32_t k0, std::uint32_t m) noexcept
    {
        if (m == Lanes)
        {
            c = p.coefficient + k0;
            y1 = p.y1 + k0;
            y2 = p.y2 + k0;
            a = p.amplitude + k0;
            step = p.step + k0;
            return;
        }
        std::fill_n(padC, Lanes, 0.0f);
        std::fill_n(pad1, Lanes, 0.0f);
        std::fill_n(pad2, Lanes, 0.0f);
        std::fill_n(padA, Lanes, 0.0f);
        std::fill_n(padStep, Lanes, 0.0f);
        std::copy_n(p.coefficient + k0, m, padC);
        std::copy_n(p.y1 + k0, m, pad1);
        std::copy_n(p.y2 + k0, m, pad2);
        std::copy_n(p.amplitude + k0, m, padA);
        std::copy_n(p.step + k0, m, padStep);
    }

    void Finish(const PartialLanes& p, std::uint32_t k0, std::uint32_t m) const noexcept
    {
        if (m == Lanes)
            return;
        std::copy_n(pad1, m, p.y1 + k0);
        std::copy_n(pad2, m, p.y2 + k0);
        std::copy_n(padA, m, p.amplitude + k0);
    }

    float padC[Lanes], pad1[Lanes], pad2[Lanes], padA[Lanes], padStep[Lanes];
    const float* c = padC;
    float* y1 = pad1;
    float* y2 = pad2;
    float* a = padA;
    const float* step = padStep;
};

/** Sixteen partials a pass, four to a register: the recursions run four partials to an
    instruction, and their products go into four sums a sample (partial k0 + 4 g + l into sum l)
    kept in a tile across the passes. Each sample's sums meet once, at the end of the tile, as
    (0 + 1) + (2 + 3). */
template <bool Gliding>
void RenderPartialsFourWide(const PartialLanes& p, float* buffer, std::uint32_t n) noexcept
{
    using Float4 = float __attribute__((vector_size(16)));
    constexpr std::uint32_t width = 4;
    constexpr std::uint32_t groups = 4;
    constexpr std::uint32_t lanes = width * groups;
    constexpr std::uint32_t tileFrames = 64;
    Float4 tile[tileFrames];
    for (std::uint32_t i0 = 0; i0 < n; i0 += tileFrames)
    {
        const std::uint32_t frames = std::min(tileFrames, n - i0);
        for (std::uint32_t i = 0; i < frames; ++i)
            tile[i] = Float4{};
        for (std::uint32_t k0 = 0; k0 < p.count; k0 += lanes)
        {
            const std::uint32_t m = std::min(lanes, p.count - k0);
            PartialGroup<lanes> group(p, k0, m);
            Float4 c[groups], z1[groups], z2[groups], a[groups], da[groups];
            for (std::uint32_t g = 0; g < groups; ++g)
            {
                std::memcpy(&c[g], group.c + g * width, sizeof(Float4));
                std::memcpy(&z1[g], group.y1 + g * width, sizeof(Float4));
                std::memcpy(&z2[g], group.y2 + g * width, sizeof(Float4));
                std::memcpy(&a[g], group.a + g * width, sizeof(Float4));
                std::memcpy(&da[g], group.step + g * width, sizeof(Float4));
            }
            for (std::uint32_t i = 0; i < frames; ++i)
            {
                Float4 v[groups];
                for (std::uint32_t g = 0; g < groups; ++g)
                {
                    const Float4 y = c[g] * z1[g] - z2[g];
                    z2[g] = z1[g];
                    z1[g] = y;
                    v[g] = a[g] * y;
                    if constexpr (Gliding)
                        a[g] += da[g];
                }
                tile[i] += (v[0] + v[1]) + (v[2] + v[3]);
            }
            for (std::uint32_t g = 0; g < groups; ++g)
            {
                std::memcpy(group.y1 + g * width, &z1[g], sizeof(Float4));
                std::memcpy(group.y2 + g * width, &z2[g], sizeof(Float4));
                std::memcpy(group.a + g * width, &a[g], sizeof(Float4));
            }
            group.Finish(p, k0, m);
        }
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer[i0 + i] = (tile[i][0] + tile[i][1]) + (tile[i][2] + tile[i][3]);
    }
}

#if QEL_PARTIAL_EIGHT_WIDE
/** The four-wide render with eight lanes a register, the recursion fused into one
    multiply-subtract and each product into a multiply-add onto the sample's sums (group after
    group, which leaves two operations per partial and sample): 32 partials a pass, eight sums a
    sample. Only where the processor has AVX2 and FMA; the results differ from the four-wide ones
    by rounding. */
template <bool Gliding>
__attribute__((target("avx2,fma"))) void RenderPartialsEightWide(const PartialLanes& p, float* buffer,
                                                                   std::uint32_t n) noexcept
{
    constexpr std::uint32_t width = 8;
    constexpr std::uint32_t groups = 4;
    constexpr std::uint32_t lanes = width * groups;
    constexpr std::uint32_t tileFrames = 64;
    __m256 tile[tileFrames];
    for (std::uint32_t i0 = 0; i0 < n; i0 += tileFrames)
    {
        const std::uint32_t frames = std::min(tileFrames, n - i0);
        for (std::uint32_t i = 0; i < frames; ++i)
            tile[i] = _mm256_setzero_ps();
        for (std::uint32_t k0 = 0; k0 < p.count; k0 += lanes)
        {
            const std::uint32_t m = std::min(lanes, p.count - k0);
            PartialGroup<lanes> group(p, k0, m);
            __m256 c[groups], z1[groups], z2[groups], a[groups], da[groups];
            for (std::uint32_t g = 0; g < groups; ++g)
            {
                c[g] = _mm256_loadu_ps(group.c + g * width);
                z1[g] = _mm256_loadu_ps(group.y1 + g * width);
                z2[g] = _mm256_loadu_ps(group.y2 + g * width);
                a[g] = _mm256_loadu_ps(group.a + g * width);
                da[g] = _mm256_loadu_ps(group.step + g * width);
            }
            // Two samples a step, each recursion written over its older value, so the states
            // stay in their registers (no values passed along per sample).
            std::uint32_t i = 0;
            for (; i + 2 <= frames; i += 2)
            {
                __m256 first = tile[i];
                __m256 second = tile[i + 1];
                for (std::uint32_t g = 0; g < groups; ++g)
                {
                    z2[g] = _mm256_fmsub_ps(c[g], z1[g], z2[g]);
                    first = _mm256_fmadd_ps(a[g], z2[g], first);
                    if constexpr (Gliding)
                        a[g] = _mm256_add_ps(a[g], da[g]);
                    z1[g] = _mm256_fmsub_ps(c[g], z2[g], z1[g]);
                    second = _mm256_fmadd_ps(a[g], z1[g], second);
                    if constexpr (Gliding)
                        a[g] = _mm256_add_ps(a[g], da[g]);
                }
                tile[i] = first;
                tile[i + 1] = second;
            }
            if (i < frames)
            {
                __m256 sum = tile[i];
                for (std::uint32_t g = 0; g < groups; ++g)
                {
                    const __m256 y = _mm256_fmsub_ps(c[g], z1[g], z2[g]);
                    z2[g] = z1[g];
                    z1[g] = y;
                    sum = _mm256_fmadd_ps(a[g], y, sum);
                    if constexpr (Gliding)
                        a[g] = _mm256_add_ps(a[g], da[g]);
                }
                tile[i] = sum;
            }
            for (std::uint32_t g = 0; g < groups; ++g)
            {
                _mm256_storeu_ps(group.y1 + g * width, z1[g]);
                _mm256_storeu_ps(group.y2 + g * width, z2[g]);
                _mm256_storeu_ps(group.a + g * width, a[g]);
            }
            group.Finish(p, k0, m);
        }
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            // (0 + 1) + (2 + 3) within each half, then the halves.
            const __m128 low = _mm256_castps256_ps128(tile[i]);
            const __m128 high = _mm256_extractf128_ps(tile[i], 1);
            const __m128 pairs = _mm_hadd_ps(low, high);     // l0+l1, l2+l3, h0+h1, h2+h3
            const __m128 halves = _mm_hadd_ps(pairs, pairs); // low sum, high sum
            buffer[i0 + i] = _mm_cvtss_f32(halves) + _mm_cvtss_f32(_mm_shuffle_ps(halves, halves, 1));
        }
    }
}

/** WrapPartialPhase(phase[k] + turns * frequency[k]) for the first count partials, four to a
    register, with the scalar function's operations in its order (so the same results). */
__attribute__((target("avx2"))) void AdvancePartialPhasesFourWide(double* phase, const double* frequency,
                                                                  double turns, std::uint32_t count) noexcept
{
    const __m256d twoPi = _mm256_set1_pd(partialTwoPi);
    const __m256d perTurn = _mm256_set1_pd(1.0 / partialTwoPi);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d t = _mm256_set1_pd(turns);
    std::uint32_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const __m256d x = _mm256_add_pd(_mm256_loadu_pd(phase + k), _mm256_mul_pd(t, _mm256_loadu_pd(frequency + k)));
        const __m256d whole = _mm256_floor_pd(_mm256_mul_pd(x, perTurn));
        __m256d p = _mm256_sub_pd(x, _mm256_mul_pd(twoPi, whole));
        p = _mm256_blendv_pd(p, _mm256_add_pd(p, twoPi), _mm256_cmp_pd(p, zero, _CMP_LT_OQ));
        p = _mm256_blendv_pd(p, _mm256_sub_pd(p, twoPi), _mm256_cmp_pd(p, twoPi, _CMP_GE_OQ));
        _mm256_storeu_pd(phase + k, p);
    }
    for (; k < count; ++k)
        phase[k] = WrapPartialPhase(phase[k] + turns * frequency[k]);
}

/** PartialCos of four values at once, with its operations in its order; the quarter turn picks
    the lanes' sine or cosine and sign. */
__attribute__((target("avx2"))) inline __m256d PartialCos4(__m256d x) noexcept
{
    constexpr double halfPi = 0.5 * std::numbers::pi;
    const __m256d shift = _mm256_set1_pd(6755399441055744.0);
    const __m256d quarters =
        _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(1.0 / halfPi)), shift), shift);
    const __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(quarters, _mm256_set1_pd(halfPi)));
    const __m256d z = _mm256_mul_pd(r, r);
    // The scalar series from the innermost term out.
    constexpr double sineTerms[4] = {-1.0 / 5040.0, 1.0 / 120.0, -1.0 / 6.0, 1.0};
    constexpr double cosineTerms[5] = {1.0 / 40320.0, -1.0 / 720.0, 1.0 / 24.0, -0.5, 1.0};
    __m256d sine = _mm256_set1_pd(1.0 / 362880.0);
    for (const double term : sineTerms)
        sine = _mm256_add_pd(_mm256_set1_pd(term), _mm256_mul_pd(z, sine));
    sine = _mm256_mul_pd(r, sine);
    __m256d cosine = _mm256_set1_pd(-1.0 / 3628800.0);
    for (const double term : cosineTerms)
        cosine = _mm256_add_pd(_mm256_set1_pd(term), _mm256_mul_pd(z, cosine));
    // Quarter turns 0 to 3 give cos, -sin, -cos, sin.
    const __m128i quadrant = _mm_and_si128(_mm256_cvtpd_epi32(quarters), _mm_set1_epi32(3));
    const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(quadrant, _mm_set1_epi32(1)), _mm_set1_epi32(1));
    const __m128i negative =
        _mm_cmpeq_epi32(_mm_and_si128(_mm_add_epi32(quadrant, _mm_set1_epi32(1)), _mm_set1_epi32(2)),
                        _mm_set1_epi32(2));
    const __m256d value = _mm256_blendv_pd(cosine, sine, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(odd)));
    const __m256d flipped = _mm256_sub_pd(_mm256_setzero_pd(), value);
    return _mm256_blendv_pd(value, flipped, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(negative)));
}

/** Resync's start values four partials at a time; returns how many it did (a multiple of 4). */
__attribute__((target("avx2"))) std::uint32_t ResyncPartialsFourWide(const double* phase, const double* frequency,
                                                                     float* y1, float* y2,
                                                                     std::uint32_t count) noexcept
{
    const __m256d twoPi = _mm256_set1_pd(partialTwoPi);
    std::uint32_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const __m256d p = _mm256_loadu_pd(phase + k);
        const __m256d w = _mm256_mul_pd(twoPi, _mm256_loadu_pd(frequency + k));
        _mm_storeu_ps(y1 + k, _mm256_cvtpd_ps(PartialCos4(p)));
        _mm_storeu_ps(y2 + k, _mm256_cvtpd_ps(PartialCos4(_mm256_sub_pd(p, w))));
    }
    return k;
}

/** Read once at start: whether this processor runs the eight-wide render. */
bool PartialEightWideSupported() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
const bool partialEightWide = PartialEightWideSupported();
#else
constexpr bool partialEightWide = false;
#endif

} // namespace

void PartialBank::Reset() noexcept
{
    glideRemaining = 0;
    count = 0;
    unadvancedSamples = 0;
    frequency.fill(0.0);
    target.fill(0.0);
    phase.fill(0.0);
    y1.fill(0.0f);
    y2.fill(0.0f);
    coefficient.fill(2.0f); // 2 cos(w) of frequency 0, as Restart keeps it
    amplitude.fill(0.0f);
    step.fill(0.0f);
}

void PartialBank::AdvancePhases() noexcept
{
    if (unadvancedSamples == 0)
        return;
    const double turns = partialTwoPi * double(unadvancedSamples);
#if QEL_PARTIAL_EIGHT_WIDE
    if (partialEightWide && kernel == Kernel::Automatic)
    {
        AdvancePartialPhasesFourWide(phase.data(), frequency.data(), turns, count);
        unadvancedSamples = 0;
        return;
    }
#endif
    for (std::uint32_t k = 0; k < count; ++k)
        phase[k] = WrapPartialPhase(phase[k] + turns * frequency[k]);
    unadvancedSamples = 0;
}

double PartialBank::GetPhase(std::uint32_t index) const noexcept
{
    if (unadvancedSamples == 0 || index >= count)
        return phase[index];
    return WrapPartialPhase(phase[index] + partialTwoPi * double(unadvancedSamples) * frequency[index]);
}

void PartialBank::SetPartialCount(std::uint32_t n) noexcept
{
    AdvancePhases();
    n = std::min(n, kMaxPartials);
    for (std::uint32_t k = count; k < n; ++k)
    {
        amplitude[k] = 0.0f;
        phase[k] = -0.5 * std::numbers::pi;
    }
    for (std::uint32_t k = n; k < count; ++k)
        target[k] = 0.0;
    count = n;
}

void PartialBank::Restart(std::uint32_t k, double f, double fromPhase) noexcept
{
    const double w = 2.0 * std::numbers::pi * f;
    y1[k] = float(PartialCos(fromPhase));
    y2[k] = float(PartialCos(fromPhase - w));
    coefficient[k] = float(2.0 * std::cos(w));
}

void PartialBank::SetPartialFrequency(std::uint32_t k, double f, double a, double p) noexcept
{
    if (k >= kMaxPartials)
        return;
    AdvancePhases();
    if (f != frequency[k])
        Restart(k, f, p);
    frequency[k] = f;
    target[k] = a;
    phase[k] = p;
    amplitude[k] = float(a);
    step[k] = 0.0f;
}

void PartialBank::SetPartial(std::uint32_t k, double a, double f) noexcept
{
    if (k >= kMaxPartials)
        return;
    AdvancePhases();
    if (f != frequency[k])
        Restart(k, f, phase[k]);
    frequency[k] = f;
    target[k] = a;
    if (glideRemaining > 0)
    {
        step[k] = float((a - amplitude[k]) / glideRemaining);
    }
    else
    {
        amplitude[k] = float(a);
        step[k] = 0.0f;
        phase[k] = double(float(phase[k]));
    }
}

void PartialBank::Resync() noexcept
{
    AdvancePhases();
    // The coefficients stay: each is already that of its partial's frequency.
    std::uint32_t k = 0;
#if QEL_PARTIAL_EIGHT_WIDE
    if (partialEightWide && kernel == Kernel::Automatic)
        k = ResyncPartialsFourWide(phase.data(), frequency.data(), y1.data(), y2.data(), count);
#endif
    for (; k + 2 <= count; k += 2)
    {
        const PartialDouble2 p = {phase[k], phase[k + 1]};
        const PartialDouble2 w = {partialTwoPi * frequency[k], partialTwoPi * frequency[k + 1]};
        const PartialDouble2 c1 = PartialCos2(p);
        const PartialDouble2 c2 = PartialCos2(p - w);
        y1[k] = float(c1[0]);
        y1[k + 1] = float(c1[1]);
        y2[k] = float(c2[0]);
        y2[k + 1] = float(c2[1]);
    }
    for (; k < count; ++k)
    {
        const double w = partialTwoPi * frequency[k];
        y1[k] = float(PartialCos(phase[k]));
        y2[k] = float(PartialCos(phase[k] - w));
    }
}

bool PartialBank::HasEightWideKernel() noexcept
{
    return partialEightWide;
}

template <bool Gliding>
void PartialBank::RenderRange(float* buffer, std::uint32_t n) noexcept
{
    const PartialLanes lanes{coefficient.data(), y1.data(), y2.data(), amplitude.data(), step.data(), count};
#if QEL_PARTIAL_EIGHT_WIDE
    if (partialEightWide && kernel == Kernel::Automatic)
    {
        RenderPartialsEightWide<Gliding>(lanes, buffer, n);
        return;
    }
#endif
    RenderPartialsFourWide<Gliding>(lanes, buffer, n);
}

void PartialBank::Render(float* buffer, std::uint32_t n) noexcept
{
    std::uint32_t done = 0;
    if (glideRemaining > 0)
    {
        done = std::min(n, std::uint32_t(glideRemaining));
        RenderRange<true>(buffer, done);
        glideRemaining -= int(done);
        if (glideRemaining == 0)
            for (std::uint32_t k = 0; k < count; ++k)
            {
                // Lands exactly on the target, whatever rounding the steps collected.
                amplitude[k] = float(target[k]);
                step[k] = 0.0f;
            }
    }
    if (done < n)
        RenderRange<false>(buffer + done, n - done);
    unadvancedSamples += n;
}

} // namespace qel
