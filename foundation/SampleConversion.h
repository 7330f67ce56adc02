#pragma once

#include <cstdint>

/** Sample-format conversions and channel interleaving.

    Stateless and allocation-free: any thread. A count of 0 touches nothing. Source and
    destination buffers must be separate. Channel buffers are given as an array of nch pointers;
    interleaving and deinterleaving move 32-bit words without arithmetic, so every bit pattern
    (NaN payloads included) arrives unchanged.
*/
namespace qel
{

/** dst[i] = src[i] / 2^bits. 2^bits is a 32-bit shift by bits mod 32; with bits 15 the full
    16-bit range maps to [-1, 1). */
void Int16ToFloat(std::uint32_t n, const std::int16_t* src, float* dst, std::uint32_t bits) noexcept;

/** dst[i] = src[i] * 2^-15. Note: count last. */
void Int16ToFloatUnit(const std::int16_t* src, float* dst, std::uint32_t n) noexcept;

/** Widening copy. */
void FloatToDouble(std::uint32_t n, const float* src, double* dst) noexcept;

/** Narrowing copy, rounding to nearest. */
void DoubleToFloat(std::uint32_t n, const double* src, float* dst) noexcept;

/** dst[i * nch + c] = chans[c][i] for c < nch, i < n. */
void InterleaveChannels(std::uint32_t nch, std::uint32_t n, const float* const* chans, float* dst) noexcept;

/** chans[c][i] = src[i * nch + c] for c < nch, i < n. */
void DeinterleaveChannels(std::uint32_t nch, std::uint32_t n, const float* src, float* const* chans) noexcept;

/** out[2i] = a[i], out[2i + 1] = b[i]. */
void InterleaveInt16Pair(std::uint32_t n, const std::int16_t* a, const std::int16_t* b, std::int16_t* out) noexcept;

/** chans[c][i] = src[i * nch + c] * 2^-15 for every channel. Note: count last. */
void DeinterleaveInt16ToFloat(const std::int16_t* src, float* const* chans, std::uint32_t nch,
                              std::uint32_t n) noexcept;

} // namespace qel
