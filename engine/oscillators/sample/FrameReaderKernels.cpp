/*
 * Plans which source frames a block of output needs, then reads them with nearest, linear or cubic
 * interpolation. A planner fills the offsets, and for the interpolating modes the fractions,
 * relative to the plan's first frame; the read functions then apply that plan to a base pointer at
 * the same frame. Where AVX2 is present and the caller passes vector as true, a vector kernel
 * handles the leading frames and returns how many it did, and the scalar loop finishes from there.
 * Both paths use the same operations in the same order, so the values do not depend on where the
 * split falls.
 */
#include "engine/oscillators/sample/FrameReaderKernels.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // The target attribute enables AVX2 for single functions, so the rest of the file runs on
    // processors without it. Those functions may be entered only after HasVectorKernels has
    // returned true.
    #define QEL_FRAME_READER_AVX2 1
    #include <immintrin.h>
    // Plain AVX2 without FMA: a fused multiply-add would round differently from the scalar twin.
    #define QEL_AVX2 __attribute__((target("avx2")))
#else
    // Other targets build the scalar loops alone, and HasVectorKernels is then false.
    #define QEL_FRAME_READER_AVX2 0
#endif

namespace qel::frame_kernels
{

namespace
{

// 16-bit values read as v x 2^-15.
constexpr float int16Scale = 1.0f / 32768.0f;

inline float Value(std::int16_t v) noexcept
{
    // -32768 gives -1.0 and 16384 gives 0.5. Both steps are exact: 16 bits fit a float's mantissa
    // and the scale is a power of two.
    return static_cast<float>(v) * int16Scale;
}

// Lets the templates below treat both element types alike.
inline float Value(float v) noexcept
{
    return v;
}

template <typename T>
inline float At(const T* base, std::size_t stride, std::int32_t offset) noexcept
{
    // Signed arithmetic, because offsets run negative when reading backwards and the cubic read
    // looks one frame back: offset -1 at stride 2 is element -2.
    return Value(base[static_cast<std::ptrdiff_t>(offset) * static_cast<std::ptrdiff_t>(stride)]);
}

inline float Linear(float x0, float x1, float f) noexcept
{
    // Linear4 and LinearVec repeat this form step for step. The algebraically equal x0 * (1 - f) +
    // x1 * f would round differently and break the match.
    return x0 + (x1 - x0) * f;
}

// Four-point Catmull-Rom spline between b and c; t = 0 gives b.
inline float Cubic(float a, float b, float c, float d, float t) noexcept
{
    // For a, b, c, d = 0, 1, 2, 3 and t = 0.5: c1 = 1, c2 = 0 - 2.5 + 4 - 1.5 = 0, c3 = 1.5 - 1.5
    // = 0, giving 1.5, halfway between b and c. CubicVec must keep the same grouping of terms.
    const float c1 = 0.5f * (c - a);
    const float c2 = a - 2.5f * b + 2.0f * c - 0.5f * d;
    const float c3 = 0.5f * (d - a) + 1.5f * (b - c);
    return ((c3 * t + c2) * t + c1) * t + b;
}

//==================================================================================================
// Scalar twins, from frame k on. They read the tails of the vector kernels.

template <typename T>
void NearestFrom(std::uint32_t k, const T* base, std::size_t stride, const FramePlan& plan, std::uint32_t n,
                 float* out) noexcept
{
    // k is where a vector kernel stopped, or 0 when none ran; with k equal to n the loop does
    // nothing.
    for (; k < n; ++k)
        out[k] = At(base, stride, plan.offsets[k]);
}

template <typename T>
void LinearFrom(std::uint32_t k, const T* base, std::size_t stride, const FramePlan& plan, std::uint32_t n,
                float* out) noexcept
{
    for (; k < n; ++k)
    {
        const std::int32_t i = plan.offsets[k];
        // Frame i + 1 is loaded even where the fraction is 0, so it has to be readable after the
        // last frame too.
        out[k] = Linear(At(base, stride, i), At(base, stride, i + 1), plan.fractions[k]);
    }
}

template <typename T>
void CubicFrom(std::uint32_t k, const T* base, std::size_t stride, const FramePlan& plan, std::uint32_t n,
               float* out) noexcept
{
    for (; k < n; ++k)
    {
        const std::int32_t i = plan.offsets[k];
        // All four taps are loaded whatever the fraction, hence the need for one readable frame
        // before and two after.
        out[k] = Cubic(At(base, stride, i - 1), At(base, stride, i), At(base, stride, i + 1), At(base, stride, i + 2),
                       plan.fractions[k]);
    }
}

//==================================================================================================
// Gathering kernels for any stride: eight frames per step, by element offset = frame offset x
// stride. Only the four-point read gains from them; nearest and linear run faster scalar.
// 16-bit elements are gathered as 32-bit words at 2-byte granularity: the wanted element is the
// low half of the word that starts at it, or the high half of the word that starts one element
// before it. Every word stays within the frames the scalar twin reads (one before, two after).

#if QEL_FRAME_READER_AVX2

QEL_AVX2 inline __m256i ElementOffsets(const FramePlan& plan, std::uint32_t k, __m256i stride) noexcept
{
    // An aligned load: the offsets array must sit on a 32-byte boundary and k must be a multiple
    // of 8.
    const __m256i offsets = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.offsets + k));
    // Keeps only the low 32 bits of each product, so the element offsets are right only for plans
    // that passed FitsVectorOffsets.
    return _mm256_mullo_epi32(offsets, stride);
}

QEL_AVX2 inline __m256i Words(const std::int16_t* base, __m256i elements) noexcept
{
    // A scale of 2 bytes lets the indices count 16-bit elements although each lane loads 4 bytes.
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), elements, 2);
}

QEL_AVX2 inline __m256 LowHalf(__m256i words) noexcept
{
    // Shifting up and arithmetically back down sign-extends the low half: the word 0x0001FFFF
    // gives -1 here and 1 in HighHalf.
    const __m256i v = _mm256_srai_epi32(_mm256_slli_epi32(words, 16), 16);
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(int16Scale));
}

QEL_AVX2 inline __m256 HighHalf(__m256i words) noexcept
{
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(words, 16)), _mm256_set1_ps(int16Scale));
}

QEL_AVX2 inline __m256 Floats(const float* base, __m256i elements) noexcept
{
    return _mm256_i32gather_ps(base, elements, 4);
}

// Eight-lane twin of Cubic. Each line keeps the scalar order of operations, since regrouping the
// sums would change the last bits.
QEL_AVX2 inline __m256 CubicVec(__m256 a, __m256 b, __m256 c, __m256 d, __m256 t) noexcept
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 c1 = _mm256_mul_ps(half, _mm256_sub_ps(c, a));
    __m256 c2 = _mm256_sub_ps(a, _mm256_mul_ps(_mm256_set1_ps(2.5f), b));
    c2 = _mm256_add_ps(c2, _mm256_mul_ps(_mm256_set1_ps(2.0f), c));
    c2 = _mm256_sub_ps(c2, _mm256_mul_ps(half, d));
    const __m256 c3 = _mm256_add_ps(_mm256_mul_ps(half, _mm256_sub_ps(d, a)),
                                    _mm256_mul_ps(_mm256_set1_ps(1.5f), _mm256_sub_ps(b, c)));
    __m256 y = _mm256_add_ps(_mm256_mul_ps(c3, t), c2);
    y = _mm256_add_ps(_mm256_mul_ps(y, t), c1);
    return _mm256_add_ps(_mm256_mul_ps(y, t), b);
}

QEL_AVX2 std::uint32_t CubicAvx2(const std::int16_t* base, std::size_t stride, const FramePlan& plan,
                                 std::uint32_t n, float* out) noexcept
{
    const __m256i s = _mm256_set1_epi32(static_cast<int>(stride));
    const __m256i one = _mm256_set1_epi32(1);
    std::uint32_t k = 0;
    // Distance from the first channel element of one frame to the element just before the same
    // channel in the next frame.
    const __m256i nextMinusOne = _mm256_sub_epi32(s, one);
    for (; k + 8 <= n; k += 8)
    {
        const __m256i e = ElementOffsets(plan, k, s);
        // With stride 3 and offset 4, e is 12: a is the low half of the word at 9 and b that of
        // the word at 12. The word at 14 has element 15, frame 5, in its high half, and the word
        // at 17 has element 18, frame 6.
        const __m256 a = LowHalf(Words(base, _mm256_sub_epi32(e, s)));
        const __m256 b = LowHalf(Words(base, e));
        const __m256i eC = _mm256_add_epi32(e, nextMinusOne);
        const __m256 c = HighHalf(Words(base, eC));
        const __m256 d = HighHalf(Words(base, _mm256_add_epi32(eC, s)));
        // The plan's fractions are loaded aligned; out may start anywhere in the caller's buffer,
        // so it is stored unaligned.
        _mm256_storeu_ps(out + k, CubicVec(a, b, c, d, _mm256_load_ps(plan.fractions + k)));
    }
    // Frames left over, fewer than eight, are for the scalar loop.
    return k;
}

// A float fills its gather lane, so each tap is loaded directly at its own element without the
// half-word step.
QEL_AVX2 std::uint32_t CubicAvx2(const float* base, std::size_t stride, const FramePlan& plan, std::uint32_t n,
                                 float* out) noexcept
{
    const __m256i s = _mm256_set1_epi32(static_cast<int>(stride));
    std::uint32_t k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const __m256i e = ElementOffsets(plan, k, s);
        const __m256 a = Floats(base, _mm256_sub_epi32(e, s));
        const __m256 b = Floats(base, e);
        const __m256i eC = _mm256_add_epi32(e, s);
        const __m256 c = Floats(base, eC);
        const __m256 d = Floats(base, _mm256_add_epi32(eC, s));
        _mm256_storeu_ps(out + k, CubicVec(a, b, c, d, _mm256_load_ps(plan.fractions + k)));
    }
    return k;
}

// Mono and stereo: one or two plain loads per frame instead of gathers (which are slow on many
// processors), transposed into one vector per tap and channel.

QEL_AVX2 inline const float* FrameAt(const float* base, std::size_t channels, std::int32_t offset) noexcept
{
    return base + static_cast<std::ptrdiff_t>(offset) * static_cast<std::ptrdiff_t>(channels);
}

QEL_AVX2 inline const std::int16_t* FrameAt(const std::int16_t* base, std::size_t channels, std::int32_t offset) noexcept
{
    return base + static_cast<std::ptrdiff_t>(offset) * static_cast<std::ptrdiff_t>(channels);
}

// Two adjacent 16-bit values as one 32-bit word, two floats as one 64-bit lane.
QEL_AVX2 inline int Pair(const std::int16_t* p) noexcept
{
    int word = 0;
    // Copying the bytes puts no alignment demand on p, which may point at an odd element, and
    // avoids reading the shorts through an int pointer.
    std::memcpy(&word, p, sizeof(word));
    return word;
}

QEL_AVX2 inline __m128 PairLow(const float* p) noexcept
{
    // An unaligned 64-bit load (_mm_load_sd would claim double alignment).
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Four-lane form of LowHalf: the element at the lower address of each pair, which is tap x_i in
// mono and the left channel in stereo.
QEL_AVX2 inline __m128 LowHalf4(__m128i words) noexcept
{
    const __m128i v = _mm_srai_epi32(_mm_slli_epi32(words, 16), 16);
    return _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(int16Scale));
}

QEL_AVX2 inline __m128 HighHalf4(__m128i words) noexcept
{
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(words, 16)), _mm_set1_ps(int16Scale));
}

// Four-lane twin of Linear, with the same order of subtraction, product and sum.
QEL_AVX2 inline __m128 Linear4(__m128 x0, __m128 x1, __m128 f) noexcept
{
    return _mm_add_ps(x0, _mm_mul_ps(_mm_sub_ps(x1, x0), f));
}

// Mono linear: the pair [x_i, x_i+1] per frame (four values from x_i would pass the guard frames).
QEL_AVX2 std::uint32_t LinearMono(const std::int16_t* base, const FramePlan& plan, std::uint32_t n, float* out) noexcept
{
    std::uint32_t k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const __m128i w = _mm_setr_epi32(Pair(FrameAt(base, 1, plan.offsets[k])), Pair(FrameAt(base, 1, plan.offsets[k + 1])),
                                         Pair(FrameAt(base, 1, plan.offsets[k + 2])), Pair(FrameAt(base, 1, plan.offsets[k + 3])));
        // One word per frame carries both taps, x_i in the low half and x_i+1 in the high half, so
        // four words supply the whole step.
        _mm_storeu_ps(out + k, Linear4(LowHalf4(w), HighHalf4(w), _mm_load_ps(plan.fractions + k)));
    }
    return k;
}

QEL_AVX2 std::uint32_t LinearMono(const float* base, const FramePlan& plan, std::uint32_t n, float* out) noexcept
{
    std::uint32_t k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const __m128 v01 = _mm_movelh_ps(PairLow(FrameAt(base, 1, plan.offsets[k])), PairLow(FrameAt(base, 1, plan.offsets[k + 1])));
        const __m128 v23 = _mm_movelh_ps(PairLow(FrameAt(base, 1, plan.offsets[k + 2])), PairLow(FrameAt(base, 1, plan.offsets[k + 3])));
        // v01 holds x_i, x_i+1 of two frames and v23 those of the next two. The even lanes gather
        // the four first taps and the odd lanes the four second taps, in output order.
        const __m128 x0 = _mm_shuffle_ps(v01, v23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 x1 = _mm_shuffle_ps(v01, v23, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(out + k, Linear4(x0, x1, _mm_load_ps(plan.fractions + k)));
    }
    return k;
}

// Stereo: both channels of each frame from one load.
QEL_AVX2 std::uint32_t NearestStereo(const std::int16_t* base, const FramePlan& plan, std::uint32_t n, float* left,
                                     float* right) noexcept
{
    std::uint32_t k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const __m128i w = _mm_setr_epi32(Pair(FrameAt(base, 2, plan.offsets[k])), Pair(FrameAt(base, 2, plan.offsets[k + 1])),
                                         Pair(FrameAt(base, 2, plan.offsets[k + 2])), Pair(FrameAt(base, 2, plan.offsets[k + 3])));
        // A stereo frame is exactly one word, so the halves are the two channels and nothing
        // beyond the frame is touched.
        _mm_storeu_ps(left + k, LowHalf4(w));
        _mm_storeu_ps(right + k, HighHalf4(w));
    }
    return k;
}

QEL_AVX2 std::uint32_t NearestStereo(const float* base, const FramePlan& plan, std::uint32_t n, float* left,
                                     float* right) noexcept
{
    std::uint32_t k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const __m128 v01 = _mm_movelh_ps(PairLow(FrameAt(base, 2, plan.offsets[k])), PairLow(FrameAt(base, 2, plan.offsets[k + 1])));
        const __m128 v23 = _mm_movelh_ps(PairLow(FrameAt(base, 2, plan.offsets[k + 2])), PairLow(FrameAt(base, 2, plan.offsets[k + 3])));
        // The lanes alternate left and right here, so even lanes go to the left output and odd
        // lanes to the right.
        _mm_storeu_ps(left + k, _mm_shuffle_ps(v01, v23, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + k, _mm_shuffle_ps(v01, v23, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return k;
}

// Eight frames per step for the interpolating mono and stereo reads: four elements from each
// frame's first tap on, two frames per vector (frames 0-3 in the low half, 4-7 in the high half),
// transposed within the halves into one vector per element.

QEL_AVX2 inline __m256 TwoFours(const std::int16_t* low, const std::int16_t* high) noexcept
{
    // Loads just 8 bytes from each address, then sign-extends the eight shorts to 32 bits before
    // scaling.
    const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(low)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(high)));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v)), _mm256_set1_ps(int16Scale));
}

QEL_AVX2 inline __m256 TwoFours(const float* low, const float* high) noexcept
{
    // The low half comes from one frame and the high half from another, matching the layout of the
    // 16-bit overload.
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

// Row r of the result holds element r of frames f[0] .. f[7], in that order.
template <typename T>
QEL_AVX2 inline void Rows(const T* const* f, __m256& r0, __m256& r1, __m256& r2, __m256& r3) noexcept
{
    // Frames are paired four apart because the unpack instructions work within each 128-bit half.
    // With 0-3 below and 4-7 above, the rows come out in order without a cross-half permute.
    const __m256 a = TwoFours(f[0], f[4]);
    const __m256 b = TwoFours(f[1], f[5]);
    const __m256 c = TwoFours(f[2], f[6]);
    const __m256 d = TwoFours(f[3], f[7]);
    // ab0 is a0 b0 a1 b1 in each half and cd0 the same for c and d. Joining their 64-bit parts
    // gives a0 b0 c0 d0 as r0 and a1 b1 c1 d1 as r1. The casts to double only relabel the bits.
    const __m256d ab0 = _mm256_castps_pd(_mm256_unpacklo_ps(a, b));
    const __m256d cd0 = _mm256_castps_pd(_mm256_unpacklo_ps(c, d));
    const __m256d ab1 = _mm256_castps_pd(_mm256_unpackhi_ps(a, b));
    const __m256d cd1 = _mm256_castps_pd(_mm256_unpackhi_ps(c, d));
    r0 = _mm256_castpd_ps(_mm256_unpacklo_pd(ab0, cd0));
    r1 = _mm256_castpd_ps(_mm256_unpackhi_pd(ab0, cd0));
    r2 = _mm256_castpd_ps(_mm256_unpacklo_pd(ab1, cd1));
    r3 = _mm256_castpd_ps(_mm256_unpackhi_pd(ab1, cd1));
}

// Eight-lane twin of Linear.
QEL_AVX2 inline __m256 LinearVec(__m256 x0, __m256 x1, __m256 f) noexcept
{
    return _mm256_add_ps(x0, _mm256_mul_ps(_mm256_sub_ps(x1, x0), f));
}

// In mono, four elements from frame i - 1 are exactly the four taps, so nothing outside the scalar
// twin's range is loaded. The second output is left unset.
template <typename T>
struct CubicMonoStep
{
    QEL_AVX2 static void Run(const T* base, const std::int32_t* o, __m256 t, __m256& out, __m256&) noexcept
    {
        const T* f[8];
        for (int j = 0; j < 8; ++j)
            f[j] = FrameAt(base, 1, o[j] - 1);
        __m256 a, b, c, d;
        Rows(f, a, b, c, d);
        out = CubicVec(a, b, c, d, t);
    }
};

// Stereo frames: L_i, R_i, L_i+1, R_i+1 from the frame on.
template <typename T>
struct LinearStereoStep
{
    QEL_AVX2 static void Run(const T* base, const std::int32_t* o, __m256 t, __m256& left, __m256& right) noexcept
    {
        const T* f[8];
        // Four elements from frame i cover both taps of both channels and end with frame i + 1.
        for (int j = 0; j < 8; ++j)
            f[j] = FrameAt(base, 2, o[j]);
        __m256 x0L, x0R, x1L, x1R;
        Rows(f, x0L, x0R, x1L, x1R);
        left = LinearVec(x0L, x1L, t);
        right = LinearVec(x0R, x1R, t);
    }
};

template <typename T>
struct CubicStereoStep
{
    // Eight elements per frame are needed, so the transpose runs twice: f covers frames i - 1 and
    // i, g covers i + 1 and i + 2.
    QEL_AVX2 static void Run(const T* base, const std::int32_t* o, __m256 t, __m256& left, __m256& right) noexcept
    {
        const T* f[8];
        const T* g[8];
        for (int j = 0; j < 8; ++j)
        {
            f[j] = FrameAt(base, 2, o[j] - 1);
            // Four elements are two stereo frames.
            g[j] = f[j] + 4;
        }
        __m256 aL, aR, bL, bR, cL, cR, dL, dR;
        Rows(f, aL, aR, bL, bR);
        Rows(g, cL, cR, dL, dR);
        left = CubicVec(aL, bL, cL, dL, t);
        right = CubicVec(aR, bR, cR, dR, t);
    }
};

// Runs Step over the plan's first n frames, eight per step, then four more where they remain (as
// a step whose upper four frames repeat the lower four; their results are not stored). Returns
// the frames done. right is only written when Channels is 2.
template <typename Step, int Channels, typename T>
QEL_AVX2 std::uint32_t EightFrameSteps(const T* base, const FramePlan& plan, std::uint32_t n, float* left,
                                       float* right) noexcept
{
    std::uint32_t k = 0;
    // A mono step leaves r unset, so each use of it sits behind the Channels test.
    __m256 l;
    __m256 r;
    for (; k + 8 <= n; k += 8)
    {
        Step::Run(base, plan.offsets + k, _mm256_load_ps(plan.fractions + k), l, r);
        _mm256_storeu_ps(left + k, l);
        if constexpr (Channels == 2)
            _mm256_storeu_ps(right + k, r);
    }
    // A single test is enough, since fewer than eight frames remain. For n = 22 the loop does 16
    // frames, this block 4, and the caller's scalar loop the last 2.
    if (k + 4 <= n)
    {
        alignas(32) std::int32_t offsets[8];
        const __m128i o = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.offsets + k));
        // Repeating the lower four offsets makes the upper lanes load frames that are needed
        // anyway, instead of following plan entries past n.
        _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), _mm256_set_m128i(o, o));
        Step::Run(base, offsets, _mm256_broadcast_ps(reinterpret_cast<const __m128*>(plan.fractions + k)), l, r);
        _mm_storeu_ps(left + k, _mm256_castps256_ps128(l));
        if constexpr (Channels == 2)
            _mm_storeu_ps(right + k, _mm256_castps256_ps128(r));
        k += 4;
    }
    return k;
}

template <typename T>
QEL_AVX2 std::uint32_t CubicMono(const T* base, const FramePlan& plan, std::uint32_t n, float* out) noexcept
{
    // The null right pointer is not touched, as the stores to it are compiled out for one channel.
    return EightFrameSteps<CubicMonoStep<T>, 1>(base, plan, n, out, nullptr);
}

template <typename T>
QEL_AVX2 std::uint32_t LinearStereo(const T* base, const FramePlan& plan, std::uint32_t n, float* left,
                                    float* right) noexcept
{
    return EightFrameSteps<LinearStereoStep<T>, 2>(base, plan, n, left, right);
}

template <typename T>
QEL_AVX2 std::uint32_t CubicStereo(const T* base, const FramePlan& plan, std::uint32_t n, float* left,
                                   float* right) noexcept
{
    return EightFrameSteps<CubicStereoStep<T>, 2>(base, plan, n, left, right);
}

// The plan in four lanes of doubles. A running sum p += rate whose values all stay within one
// binade [2^E, 2^(E+1)) rounds every step the same way: each sum lands on the binade's grid
// g = 2^(E-52), so p_k = p_0 + k x step exactly, step being the rate rounded to that grid (unless
// the rate lies exactly halfway between grid points: then each step's rounding depends on p).
// Where that holds the positions are computed independently, and they equal the running sum bit
// for bit; elsewhere (positions below 1, a binade crossed, a halfway rate) the scalar plan runs.
QEL_AVX2 bool PlanAvx2(FramePlan& plan, double& position, double rate, std::uint32_t n, bool nearest) noexcept
{
    // Works on copies and returns false before writing to the plan or the position, so the caller
    // can run the scalar planner from the same start.
    const double p0 = position;
    // Written as a negated range so that a NaN position is refused too. Below 4.0e15 the grid is
    // no coarser than half a frame.
    if (! (p0 >= 1.0 && p0 < 4.0e15))
        return false;
    const std::uint64_t exponentBits = std::bit_cast<std::uint64_t>(p0) & 0x7ff0000000000000ull;
    const double low = std::bit_cast<double>(exponentBits);
    const double high = 2.0 * low;
    // Lowering the exponent field by 52 divides by 2^52; a position of at least 1 keeps the field
    // from running below zero.
    const double grid = std::bit_cast<double>(exponentBits - (std::uint64_t { 52 } << 52));
    const double step = (p0 + rate) - p0;
    const double end = p0 + static_cast<double>(n) * step;
    // The positions move in one direction, so checking both ends covers those between. Position
    // 100 with step 1.5 and n = 4 ends at 106, inside 64 to 128, and is accepted; position 120
    // with n = 64 ends at 216 and is left to the scalar plan. The span limit keeps each offset
    // within 32 bits for the conversion below.
    if (! (end >= low + grid && end < high - grid) || std::fabs(rate - step) == 0.5 * grid
        || ! (std::fabs(end - p0) < 1.0e9))
        return false;

    const double shift = nearest ? 0.5 : 0.0;
    const double first = std::floor(p0 + shift);
    // Uses n - 1, the last frame actually read, whereas end is the position after it. n must
    // therefore be at least 1.
    const double last = std::floor((p0 + static_cast<double>(n - 1) * step) + shift);
    const __m256d start = _mm256_set1_pd(p0);
    const __m256d stepV = _mm256_set1_pd(step);
    const __m256d shiftV = _mm256_set1_pd(shift);
    const __m256d firstV = _mm256_set1_pd(first);
    // The arguments run from the highest lane down, so lane 0 starts with frame 0.
    __m256d k = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    const __m256d four = _mm256_set1_pd(4.0);
    // Whole groups of four are written: n = 22 fills 24 entries. The plan's arrays need room up to
    // the next multiple of four, and the extra entries are not read.
    for (std::uint32_t i = 0; i < n; i += 4)
    {
        const __m256d p = _mm256_add_pd(start, _mm256_mul_pd(k, stepV));
        const __m256d whole = _mm256_floor_pd(nearest ? _mm256_add_pd(p, shiftV) : p);
        // The first frame is subtracted while still in double, so 32 bits suffice however far into
        // the sample the plan lies.
        _mm_store_si128(reinterpret_cast<__m128i*>(plan.offsets + i), _mm256_cvttpd_epi32(_mm256_sub_pd(whole, firstV)));
        // Nearest reads take no fraction and leave the array unwritten. A fraction just below 1
        // may round to 1.0f; the scalar planner narrows the same difference and gets the same
        // result.
        if (! nearest)
            _mm_store_ps(plan.fractions + i, _mm256_cvtpd_ps(_mm256_sub_pd(p, whole)));
        k = _mm256_add_pd(k, four);
    }
    plan.firstFrame = static_cast<std::int64_t>(first);
    plan.lowestFrame = static_cast<std::int64_t>(std::min(first, last));
    plan.highestFrame = static_cast<std::int64_t>(std::max(first, last));
    // Equals the running sum after n additions, so the next plan may take either path.
    position = end;
    return true;
}

#endif

template <typename T>
void NearestImpl(const T* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
                 [[maybe_unused]] bool vector) noexcept
{
    // One load per frame: nothing for vectors to gain.
    NearestFrom(0, base, stride, plan, n, out);
}

template <typename T>
void LinearImpl(const T* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
                [[maybe_unused]] bool vector) noexcept
{
    std::uint32_t k = 0;
#if QEL_FRAME_READER_AVX2
    // Only stride 1, a mono or planar channel, has a vector form here; with k left at 0 the scalar
    // loop reads the entire plan.
    if (vector)
        k = stride == 1 ? LinearMono(base, plan, n, out) : 0; // gathers lose to plain loads here
#endif
    LinearFrom(k, base, stride, plan, n, out);
}

template <typename T>
void CubicImpl(const T* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
               [[maybe_unused]] bool vector) noexcept
{
    std::uint32_t k = 0;
#if QEL_FRAME_READER_AVX2
    // Adjacent taps allow plain loads at stride 1, while wider strides have to gather them one by
    // one.
    if (vector)
        k = stride == 1 ? CubicMono(base, plan, n, out) : CubicAvx2(base, stride, plan, n, out);
#endif
    CubicFrom(k, base, stride, plan, n, out);
}

bool DetectVectorKernels() noexcept
{
#if QEL_FRAME_READER_AVX2
    // Fills the processor data before it is queried, in case the first call comes before the
    // runtime's own constructor has run.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

void FinishPlan(FramePlan& plan, std::int64_t first, std::int64_t last) noexcept
{
    // The first and last frames bound the plan because a constant rate moves one way. Reading
    // backwards from frame 10 to 4 gives firstFrame 10, lowestFrame 4 and highestFrame 10.
    plan.firstFrame = first;
    plan.lowestFrame = std::min(first, last);
    plan.highestFrame = std::max(first, last);
    // A plan spans at most planFrames x |rate| frames; 32-bit offsets hold any playable span.
    assert(plan.highestFrame - plan.lowestFrame < (std::int64_t { 1 } << 31) - 4);
}

} // namespace

//==================================================================================================

double PlanNearest(FramePlan& plan, double p, double rate, std::uint32_t n) noexcept
{
#if QEL_FRAME_READER_AVX2
    // On success p has already been advanced through the reference; on failure it is unchanged and
    // the loop below starts from it.
    if (HasVectorKernels() && PlanAvx2(plan, p, rate, n, true))
        return p;
#endif
    // Position 2.5 at rate 0.75 selects frames 3, 3 and 4 for 2.5, 3.25 and 4.0, stored as offsets
    // 0, 0 and 1. The first offset is always 0.
    const std::int64_t first = FloorToInt(p + 0.5);
    std::int64_t frame = first;
    for (std::uint32_t k = 0; k < n; ++k)
    {
        frame = FloorToInt(p + 0.5);
        plan.offsets[k] = static_cast<std::int32_t>(frame - first);
        // Repeated addition rather than start + k x rate: the rounding of each step is part of the
        // result, and a read cut in two must reproduce it.
        p += rate;
    }
    FinishPlan(plan, first, frame);
    return p;
}

double PlanInterpolated(FramePlan& plan, double p, double rate, std::uint32_t n) noexcept
{
#if QEL_FRAME_READER_AVX2
    if (HasVectorKernels() && PlanAvx2(plan, p, rate, n, false))
        return p;
#endif
    // Position 10.25 at rate -0.5 visits 10.25, 9.75 and 9.25: offsets 0, -1, -1 with fractions
    // 0.25, 0.75, 0.25. Flooring keeps the fraction from going negative when moving backwards.
    const std::int64_t first = FloorToInt(p);
    std::int64_t frame = first;
    for (std::uint32_t k = 0; k < n; ++k)
    {
        frame = FloorToInt(p);
        plan.offsets[k] = static_cast<std::int32_t>(frame - first);
        // The frame is taken off in double before narrowing. Near position 100000000 floats lie 8
        // apart, so converting p first would lose the fraction.
        plan.fractions[k] = static_cast<float>(p - static_cast<double>(frame));
        p += rate;
    }
    FinishPlan(plan, first, frame);
    return p;
}

bool FitsVectorOffsets(const FramePlan& plan, std::size_t stride) noexcept
{
    // The farthest offset from the first frame in either direction, with 3 added to cover the taps
    // around it.
    const std::uint64_t reach =
        static_cast<std::uint64_t>(std::max(plan.firstFrame - plan.lowestFrame, plan.highestFrame - plan.firstFrame)) + 3;
    constexpr std::uint64_t limit = std::uint64_t { 1 } << 31;
    // Compares by division so that reach x stride cannot overflow, with stride 0 ruled out before
    // dividing. At stride 2 the reach must stay below 2^30 frames.
    return stride != 0 && stride < limit && reach < limit / stride;
}

void ReadNearest(const std::int16_t* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
                 bool vector) noexcept
{
    // The overloads give callers plain functions per element type, while the templates stay
    // private to this file.
    NearestImpl(base, stride, plan, n, out, vector);
}

void ReadNearest(const float* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
                 bool vector) noexcept
{
    NearestImpl(base, stride, plan, n, out, vector);
}

void ReadLinear(const std::int16_t* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
                bool vector) noexcept
{
    LinearImpl(base, stride, plan, n, out, vector);
}

void ReadLinear(const float* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
                bool vector) noexcept
{
    LinearImpl(base, stride, plan, n, out, vector);
}

void ReadCubic(const std::int16_t* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
               bool vector) noexcept
{
    CubicImpl(base, stride, plan, n, out, vector);
}

void ReadCubic(const float* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
               bool vector) noexcept
{
    CubicImpl(base, stride, plan, n, out, vector);
}

#if QEL_FRAME_READER_AVX2
    // Yields the number of frames done, the element type of base selecting the overload. It relies
    // on the names base, plan, n, left, right and vector in the function that uses it.
    #define QEL_STEREO_KERNEL(kernel) (vector ? kernel(base, plan, n, left, right) : 0u)
#else
    // Zero frames done sends the whole plan to the scalar loops.
    #define QEL_STEREO_KERNEL(kernel) 0u
#endif

void ReadStereoNearest(const std::int16_t* base, const FramePlan& plan, std::uint32_t n, float* left, float* right,
                       [[maybe_unused]] bool vector) noexcept
{
    // Both channels stop at the same k, so one count serves both tails. The right channel is the
    // same walk at stride 2 from one element further on.
    const std::uint32_t k = QEL_STEREO_KERNEL(NearestStereo);
    NearestFrom(k, base, 2, plan, n, left);
    NearestFrom(k, base + 1, 2, plan, n, right);
}

void ReadStereoNearest(const float* base, const FramePlan& plan, std::uint32_t n, float* left, float* right,
                       [[maybe_unused]] bool vector) noexcept
{
    const std::uint32_t k = QEL_STEREO_KERNEL(NearestStereo);
    NearestFrom(k, base, 2, plan, n, left);
    NearestFrom(k, base + 1, 2, plan, n, right);
}

void ReadStereoLinear(const std::int16_t* base, const FramePlan& plan, std::uint32_t n, float* left, float* right,
                      [[maybe_unused]] bool vector) noexcept
{
    // The vector part leaves at most three frames, since EightFrameSteps adds a half step of four.
    const std::uint32_t k = QEL_STEREO_KERNEL(LinearStereo);
    LinearFrom(k, base, 2, plan, n, left);
    LinearFrom(k, base + 1, 2, plan, n, right);
}

void ReadStereoLinear(const float* base, const FramePlan& plan, std::uint32_t n, float* left, float* right,
                      [[maybe_unused]] bool vector) noexcept
{
    const std::uint32_t k = QEL_STEREO_KERNEL(LinearStereo);
    LinearFrom(k, base, 2, plan, n, left);
    LinearFrom(k, base + 1, 2, plan, n, right);
}

void ReadStereoCubic(const std::int16_t* base, const FramePlan& plan, std::uint32_t n, float* left, float* right,
                     [[maybe_unused]] bool vector) noexcept
{
    // The tails read from frame i - 1 to i + 2, the same range the eight-element loads of the
    // vector step cover.
    const std::uint32_t k = QEL_STEREO_KERNEL(CubicStereo);
    CubicFrom(k, base, 2, plan, n, left);
    CubicFrom(k, base + 1, 2, plan, n, right);
}

void ReadStereoCubic(const float* base, const FramePlan& plan, std::uint32_t n, float* left, float* right,
                     [[maybe_unused]] bool vector) noexcept
{
    const std::uint32_t k = QEL_STEREO_KERNEL(CubicStereo);
    CubicFrom(k, base, 2, plan, n, left);
    CubicFrom(k, base + 1, 2, plan, n, right);
}

#undef QEL_STEREO_KERNEL

bool HasVectorKernels() noexcept
{
    // Probed on the first call and kept for the life of the process; the language makes this
    // initialisation happen once even when several threads arrive together.
    static const bool available = DetectVectorKernels();
    return available;
}

} // namespace qel::frame_kernels
