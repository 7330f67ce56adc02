/*
 * Element-by-element arithmetic, fills and copies over plain buffers, with no state between calls.
 * Most two-buffer loops are marked as independent, so their buffers must be separate or identical;
 * the two affine multiplies instead test for an offset overlap and then run in element order. Raw
 * copies go through the C library behind guards for empty and identical buffers. The position of
 * the count and of the destination differs between functions, so check each signature before
 * calling.
 */
#include "foundation/VectorOps.h"

#include "foundation/TargetClones.h"
#include "foundation/VectorLoop.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE__)
    #include <xmmintrin.h>
#elif defined(__ARM_NEON) && defined(__aarch64__)
    #include <arm_neon.h>
#endif

// The loops are written plainly for the compiler's vectoriser (release builds vectorise them).
// Index arithmetic uses std::size_t so that addresses stay affine for counts up to 2^32 - 1.

namespace qel
{

namespace
{

// Compares half-open byte ranges as integers, since ordering pointers into different arrays is
// unspecified. With addresses 100 and 108, two floats only touch and do not overlap, while three
// do.
bool Overlap(const float* a, const float* b, std::uint32_t n) noexcept
{
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = std::uintptr_t { n } * sizeof(float);
    return x < y + bytes && y < x + bytes;
}

// The fused multiply-add rounds once. The in-order twin uses the same expression, so both give the
// same values for buffers that do not overlap.
QEL_CLONES_FMA void MulAffineSeparate(float* dst, const float* src, std::size_t n, float scale,
                                      float offset) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = dst[i] * std::fma(src[i], scale, offset);
}

// Carries no independence mark: with dst one element after src, each product written is the source
// of the next element, and that order must be kept.
void MulAffineInOrder(float* dst, const float* src, std::size_t n, float scale, float offset) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = dst[i] * std::fma(src[i], scale, offset);
}

// The shift comes before the scale: x 1, shift 2, scale 3 and offset 4 give 13. Product and sum
// are written as separate operations, unlike the fused form above.
float ShiftedAffine(float x, float scale, float offset, float shift) noexcept
{
    const float shifted = x + shift;
    const float scaled = shifted * scale;
    return scaled + offset;
}

// x - trunc(x) with arithmetic and bit selections only, which the vectoriser accepts: the
// library's truncf has no vector form on the base x86-64 instruction set. Adding and removing
// 2^23 rounds a magnitude below 2^23 to an integer; one is taken off when that rounded up.
// Magnitudes from 2^23 up (and infinities and NaN) are integers already or propagate.
float Frac(float x) noexcept
{
    constexpr float twoPow23 = 8388608.0f;
    const float magnitude = std::fabs(x);
    // For 2.7 this gives 3, which is above 2.7, so 1 comes off and the whole part is 2.
    // Optimisation that reorders float arithmetic would cancel the two constants and break the
    // rounding.
    const float nearest = (magnitude + twoPow23) - twoPow23;
    const std::uint32_t roundedUp = nearest > magnitude ? ~0u : 0u;
    const float truncated = nearest - std::bit_cast<float>(roundedUp & std::bit_cast<std::uint32_t>(1.0f));
    // From 2^23 up the rounding trick no longer holds, so the mask selects the magnitude itself as
    // the whole part. A NaN fails the comparison and takes the same path.
    const std::uint32_t small = magnitude < twoPow23 ? ~0u : 0u;
    const float whole = std::bit_cast<float>((small & std::bit_cast<std::uint32_t>(truncated))
                                             | (~small & std::bit_cast<std::uint32_t>(magnitude)));
    // The whole part gets the sign of x back, so -2.7 gives -0.7. An infinity minus itself gives
    // NaN.
    return x - std::copysign(whole, x);
}

// One voice's gain stages and mix: each factor is applied only where the caller has one, in the
// order the separate passes would apply them.
template <bool scaleFirst, bool perFrame, bool scaleLast>
[[gnu::always_inline]] inline void GainAndAdd(std::size_t n, float* x, float a, const float* gains, float s,
                                              float* dst) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
    {
        float v = x[i];
        // Decided at compile time, so the loop body has no branch to hinder vectorising.
        if constexpr (scaleFirst)
            v = v * a;
        if constexpr (perFrame)
            v = v * gains[i];
        if constexpr (scaleLast)
            v = v * s;
        // The gained value is stored back as well as mixed, so x holds the processed signal
        // afterwards.
        x[i] = v;
        dst[i] = dst[i] + v;
    }
}

} // namespace

// With a single buffer there is no second pointer to overlap, so the loop needs no independence
// mark.
QEL_CLONES_AVX2 void VecScale(std::uint32_t n, float* data, float s) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        data[i] = data[i] * s;
}

QEL_CLONES_AVX2 void VecScaleCopy(std::uint32_t n, const float* src, float* dst, float s) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = src[i] * s;
}

// Accumulates into dst, which must hold valid samples beforehand; VecScaleCopy overwrites instead.
QEL_CLONES_AVX2 void VecScaleAdd(float* dst, const float* src, std::uint32_t n, float s) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = dst[i] + src[i] * s;
}

// Crossfades dst towards src: t 0 keeps dst and t 1 gives src. With dst 4, src 8 and t 0.25 the
// result is 3 + 2 = 5.
void VecMix(std::uint32_t n, const float* src, float* dst, float t) noexcept
{
    // One pass gives the same values as scaling dst first and adding src * t afterwards.
    const float keep = 1.0f - t;
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = dst[i] * keep + src[i] * t;
}

// At t 0 this gives a for finite inputs; at t 1 rounding in the difference can leave it slightly
// off b. t is not clamped, so values outside 0 to 1 extrapolate.
void VecInterpolate(std::uint32_t n, const float* a, const float* b, float* out, float t) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] + t * (b[i] - a[i]);
}

void VecAddScalar(std::uint32_t n, float* data, float s) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        data[i] = data[i] + s;
}

QEL_CLONES_AVX2 void VecAdd(std::uint32_t n, const float* src, float* dst) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = dst[i] + src[i];
}

void VecAddCopy(std::uint32_t n, const float* a, const float* b, float* out) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] + b[i];
}

// Subtracts src from what dst holds, not the other way round.
void VecSub(std::uint32_t n, const float* src, float* dst) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = dst[i] - src[i];
}

// The first source is subtracted from the second: a 2 and b 5 give 3. This matches VecSub with a
// as src and b as dst.
void VecSubCopy(std::uint32_t n, const float* a, const float* b, float* out) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        out[i] = b[i] - a[i];
}

QEL_CLONES_AVX2 void VecMul(std::uint32_t n, const float* src, float* dst) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = dst[i] * src[i];
}

QEL_CLONES_AVX2 void VecMulCopy(std::uint32_t n, const float* a, const float* b, float* out) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] * b[i];
}

// Adds the product to dst, so dst is an input too.
QEL_CLONES_AVX2 void VecMulAdd(std::uint32_t n, const float* a, const float* b, float* dst) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = a[i] * b[i] + dst[i];
}

QEL_CLONES_AVX2 void VecGainAndAdd(std::uint32_t n, float* x, float a, const float* gains, float s,
                                   float* dst) noexcept
{
    // One bit per stage: 4 for a, 2 for gains, 1 for s. A gain of 0.5 with no gains array and s 1
    // gives form 4. A null gains array is never read, because only forms with bit 2 touch it.
    const unsigned form = (a != 1.0f ? 4u : 0u) | (gains != nullptr ? 2u : 0u) | (s != 1.0f ? 1u : 0u);
    switch (form)
    {
        case 0: GainAndAdd<false, false, false>(n, x, a, gains, s, dst); break;
        case 1: GainAndAdd<false, false, true>(n, x, a, gains, s, dst); break;
        case 2: GainAndAdd<false, true, false>(n, x, a, gains, s, dst); break;
        case 3: GainAndAdd<false, true, true>(n, x, a, gains, s, dst); break;
        case 4: GainAndAdd<true, false, false>(n, x, a, gains, s, dst); break;
        case 5: GainAndAdd<true, false, true>(n, x, a, gains, s, dst); break;
        case 6: GainAndAdd<true, true, false>(n, x, a, gains, s, dst); break;
        // Stands for form 7, all three stages; the three bits allow nothing higher.
        default: GainAndAdd<true, true, true>(n, x, a, gains, s, dst); break;
    }
}

void VecMulAffine(float* dst, const float* src, std::uint32_t n, float scale, float offset) noexcept
{
    // Identical pointers may take the independent loop, since each element then reads only itself.
    // Only an overlap at an offset makes an element depend on an earlier write.
    if (dst != src && Overlap(dst, src, n))
        MulAffineInOrder(dst, src, n, scale, offset);
    else
        MulAffineSeparate(dst, src, n, scale, offset);
}

void VecMulShiftedAffine(float* dst, const float* src, std::uint32_t n, float scale, float offset,
                         float shift) noexcept
{
    if (dst != src && Overlap(dst, src, n))
    {
        // Without the independence mark the compiler must keep the effect of running in order,
        // where later elements may read results already written.
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = dst[i] * ShiftedAffine(src[i], scale, offset, shift);
        return;
    }

    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = dst[i] * ShiftedAffine(src[i], scale, offset, shift);
}

void VecFill(std::uint32_t n, float* dst, float v) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = v;
}

void VecFillDouble(std::uint32_t n, double* dst, double v) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = v;
}

// The byte counts below are formed in std::size_t, so counts of a billion elements and more are
// copied whole rather than wrapping at 4 GiB.

void VecClear(std::uint32_t n, float* data) noexcept
{
    // The C library requires valid pointers even for zero bytes, so this check is what lets an
    // empty call pass null.
    if (n != 0)
        std::memset(data, 0, std::size_t { n } * sizeof(float));
}

void VecClearDouble(std::uint32_t n, double* data) noexcept
{
    if (n != 0)
        std::memset(data, 0, std::size_t { n } * sizeof(double));
}

void ClearInt16(std::uint32_t n, std::int16_t* data) noexcept
{
    if (n != 0)
        std::memset(data, 0, std::size_t { n } * sizeof(std::int16_t));
}

void VecCopy(std::uint32_t n, const float* src, float* dst) noexcept
{
    // memcpy does not allow overlap, and identical pointers count as overlap. Buffers that overlap
    // at an offset need VecMove.
    if (n != 0 && src != dst)
        std::memcpy(dst, src, std::size_t { n } * sizeof(float));
}

void VecMove(std::uint32_t n, const float* src, float* dst) noexcept
{
    // memmove copes with overlap in either direction, so no pointer comparison is needed.
    if (n != 0)
        std::memmove(dst, src, std::size_t { n } * sizeof(float));
}

// n counts bytes here, not elements.
void CopyBytes(std::uint32_t n, const void* src, void* dst) noexcept
{
    if (n != 0 && src != dst)
        std::memcpy(dst, src, n);
}

void CopyInt16(std::uint32_t n, const std::int16_t* src, std::int16_t* dst) noexcept
{
    if (n != 0 && src != dst)
        std::memcpy(dst, src, std::size_t { n } * sizeof(std::int16_t));
}

// Same rule as VecCopy: the buffers are separate or identical, never partly overlapping.
void CopyDoubles(std::uint32_t n, const double* src, double* dst) noexcept
{
    if (n != 0 && src != dst)
        std::memcpy(dst, src, std::size_t { n } * sizeof(double));
}

void VecSqrt(float* data, std::uint32_t n) noexcept
{
    // The library sqrtf must set errno for negative inputs, which keeps the compiler from
    // vectorising it; the vector square root instruction gives the same values (NaN below 0).
    std::size_t i = 0;
#if defined(__SSE__)
    // Two registers of four floats per round, with unaligned access, so data needs no special
    // alignment. i is a std::size_t, so i + 8 does not wrap for large n on 64-bit targets.
    for (; i + 8 <= n; i += 8)
    {
        _mm_storeu_ps(data + i, _mm_sqrt_ps(_mm_loadu_ps(data + i)));
        _mm_storeu_ps(data + i + 4, _mm_sqrt_ps(_mm_loadu_ps(data + i + 4)));
    }
#elif defined(__ARM_NEON) && defined(__aarch64__)
    for (; i + 8 <= n; i += 8)
    {
        vst1q_f32(data + i, vsqrtq_f32(vld1q_f32(data + i)));
        vst1q_f32(data + i + 4, vsqrtq_f32(vld1q_f32(data + i + 4)));
    }
#endif
    // Finishes what is left after the groups of eight, 3 of 19 elements for example, and does all
    // the work where neither instruction set is available.
    for (; i < n; ++i)
        data[i] = std::sqrt(data[i]);
}

// Expects linear gains: 1 gives 0 dB and 0.5 about -6.02 dB. A gain of 0 gives minus infinity and
// a negative one NaN, so callers needing a floor must apply it themselves.
void VecGainToDecibels(float* data, std::uint32_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        data[i] = 20.0f * std::log10(data[i]);
}

void VecAbs(float* data, std::uint32_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        data[i] = std::fabs(data[i]);
}

void VecAbsCopy(const float* src, float* dst, std::uint32_t n) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = std::fabs(src[i]);
}

// The result goes to b. A comparison with NaN is false, so b is kept: a NaN in a is dropped, while
// one already in b stays.
void VecMax(const float* a, float* b, std::uint32_t n) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        b[i] = a[i] > b[i] ? a[i] : b[i];
}

void VecFrac(const float* src, float* dst, std::uint32_t n) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = Frac(src[i]);
}

// A NaN fails the comparison and passes through unchanged.
void VecClampAbove(std::uint32_t n, float* data, float limit) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        data[i] = data[i] > limit ? limit : data[i];
}

void VecClip(std::uint32_t n, float* data, const float* range) noexcept
{
    // The bounds are read once before the loop, so writes to data cannot change them midway.
    const float low = range[0];
    const float high = range[1];
    for (std::size_t i = 0; i < n; ++i)
    {
        const float x = data[i];
        // The low bound is tested first. NaN fails both tests and is left as it is, so clipping
        // does not remove it.
        data[i] = x < low ? low : (x > high ? high : x);
    }
}

bool VecAllFinite(std::uint32_t n, const float* data) noexcept
{
    // An exponent of all ones is an infinity or a NaN.
    constexpr std::uint32_t exponent = 0x7f800000u;
    std::uint32_t nonFinite = 0;
    // Gathers the result without leaving early, which keeps the loop free of branches. 1.0 has the
    // bits 0x3f800000 and does not match the mask. An empty buffer counts as finite.
    for (std::size_t i = 0; i < n; ++i)
        nonFinite |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(data[i]) & exponent) == exponent);
    return nonFinite == 0;
}

// Each value is computed from its index rather than from the previous one, so rounding errors do
// not add up. step is the change per element: start 1 and step 0.25 give 1, 1.25, 1.5.
void VecRamp(float* data, std::uint32_t n, float start, float step) noexcept
{
    // A 32-bit index converts to float in vector registers; a 64-bit one would not.
    for (std::uint32_t i = 0; i < n; ++i)
        data[i] = start + static_cast<float>(i) * step;
}

} // namespace qel
