#pragma once

#include <cstdint>

/** Buffer arithmetic on single-precision samples.

    The audio code never loops over sample buffers by hand for these common operations. Every
    function takes an element count and raw pointers, allocates nothing and keeps no state: any
    thread, audio thread included. A count of 0 is valid everywhere and touches nothing (the
    pointers may then be null).

    Argument orders differ between functions (count first or not, destination first or last):
    read the line of each one. A buffer given twice (for instance the output equal to an input)
    is fine; buffers that overlap at an offset are not, except where a function says so.
*/
namespace qel
{

/** data[i] *= s. */
void VecScale(std::uint32_t n, float* data, float s) noexcept;

/** dst[i] = src[i] * s. */
void VecScaleCopy(std::uint32_t n, const float* src, float* dst, float s) noexcept;

/** dst[i] += src[i] * s. Note the argument order: destination first, count third. */
void VecScaleAdd(float* dst, const float* src, std::uint32_t n, float s) noexcept;

/** Crossfade towards src: dst[i] = dst[i] * (1 - t) + src[i] * t, with 1 - t rounded to float
    and the two products rounded before the sum. */
void VecMix(std::uint32_t n, const float* src, float* dst, float t) noexcept;

/** out[i] = a[i] + t * (b[i] - a[i]). */
void VecInterpolate(std::uint32_t n, const float* a, const float* b, float* out, float t) noexcept;

/** data[i] += s. */
void VecAddScalar(std::uint32_t n, float* data, float s) noexcept;

/** dst[i] += src[i]. */
void VecAdd(std::uint32_t n, const float* src, float* dst) noexcept;

/** out[i] = a[i] + b[i]. */
void VecAddCopy(std::uint32_t n, const float* a, const float* b, float* out) noexcept;

/** dst[i] -= src[i]. */
void VecSub(std::uint32_t n, const float* src, float* dst) noexcept;

/** out[i] = b[i] - a[i]: the first buffer is subtracted from the second. */
void VecSubCopy(std::uint32_t n, const float* a, const float* b, float* out) noexcept;

/** dst[i] *= src[i]. */
void VecMul(std::uint32_t n, const float* src, float* dst) noexcept;

/** out[i] = a[i] * b[i]. */
void VecMulCopy(std::uint32_t n, const float* a, const float* b, float* out) noexcept;

/** dst[i] = a[i] * b[i] + dst[i]. */
void VecMulAdd(std::uint32_t n, const float* a, const float* b, float* dst) noexcept;

/** A voice's gain stages and its mix in one pass: x[i] = ((x[i] * a) * gains[i]) * s, then
    dst[i] += x[i]. A factor is left out (never multiplied by) when a or s is exactly 1 or gains is
    nullptr, so the values are those of VecScale(a), VecMul(gains), VecScale(s) and VecAdd run one
    after the other, each skipped where its factor is left out. x, gains and dst must not overlap. */
void VecGainAndAdd(std::uint32_t n, float* x, float a, const float* gains, float s, float* dst) noexcept;

/** dst[i] *= fma(src[i], scale, offset): the inner term is one fused multiply-add.
    src and dst may overlap in any way; the result is that of element-by-element evaluation in
    increasing index order. */
void VecMulAffine(float* dst, const float* src, std::uint32_t n, float scale, float offset) noexcept;

/** dst[i] *= (src[i] + shift) * scale + offset, each step rounded (no fusing).
    src and dst may overlap in any way, as for VecMulAffine. */
void VecMulShiftedAffine(float* dst, const float* src, std::uint32_t n, float scale, float offset,
                         float shift) noexcept;

/** Every element = v. */
void VecFill(std::uint32_t n, float* dst, float v) noexcept;
void VecFillDouble(std::uint32_t n, double* dst, double v) noexcept;

/** Every element = +0. */
void VecClear(std::uint32_t n, float* data) noexcept;
void VecClearDouble(std::uint32_t n, double* data) noexcept;
void ClearInt16(std::uint32_t n, std::int16_t* data) noexcept;

/** Copies n floats; the buffers must not overlap (unless they are the same buffer). */
void VecCopy(std::uint32_t n, const float* src, float* dst) noexcept;

/** Copies n floats; the buffers may overlap. */
void VecMove(std::uint32_t n, const float* src, float* dst) noexcept;

/** Copies n bytes, 16-bit values or 64-bit values; the buffers must not overlap. */
void CopyBytes(std::uint32_t n, const void* src, void* dst) noexcept;
void CopyInt16(std::uint32_t n, const std::int16_t* src, std::int16_t* dst) noexcept;
void CopyDoubles(std::uint32_t n, const double* src, double* dst) noexcept;

/** data[i] = sqrt(data[i]) in place; negative inputs give NaN. Note: data first, count second. */
void VecSqrt(float* data, std::uint32_t n) noexcept;

/** data[i] = 20 log10(data[i]) in place (amplitude to dB, reference 1). 0 gives -infinity and
    negative inputs NaN; GainToDecibels is the clamped scalar form. */
void VecGainToDecibels(float* data, std::uint32_t n) noexcept;

/** data[i] = |data[i]| in place. */
void VecAbs(float* data, std::uint32_t n) noexcept;

/** dst[i] = |src[i]|. */
void VecAbsCopy(const float* src, float* dst, std::uint32_t n) noexcept;

/** b[i] = a[i] > b[i] ? a[i] : b[i]: the result goes to the second buffer. */
void VecMax(const float* a, float* b, std::uint32_t n) noexcept;

/** dst[i] = src[i] - trunc(src[i]): negative inputs give negative fractions (-1.25 -> -0.25). */
void VecFrac(const float* src, float* dst, std::uint32_t n) noexcept;

/** data[i] = limit wherever data[i] > limit; every other element (NaN included) stays. */
void VecClampAbove(std::uint32_t n, float* data, float limit) noexcept;

/** Clips in place to [range[0], range[1]]: below range[0] gives range[0], else above range[1]
    gives range[1]. NaN stays. */
void VecClip(std::uint32_t n, float* data, const float* range) noexcept;

/** True when no element is an infinity or a NaN. One pass; it vectorises (an or of the exponent
    tests, where a floating-point sum would keep its order). */
[[nodiscard]] bool VecAllFinite(std::uint32_t n, const float* data) noexcept;

/** data[i] = start + i * step, i converted to float. */
void VecRamp(float* data, std::uint32_t n, float start, float step) noexcept;

} // namespace qel
