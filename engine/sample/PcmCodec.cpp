/*
 * Converts PCM bytes to and from interleaved float or 16-bit values. Decoding takes a block copy
 * or the packed 24-bit routine where the layout allows, and otherwise walks frame by frame,
 * stepping over padding. Encoding has no padding to step over and treats its input as a flat run
 * of values. The conversions check nothing themselves, so an encoding should have passed IsValid
 * before it gets here.
 */
#include "engine/sample/PcmCodec.h"

#include "engine/sample/ByteOrder.h"

#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    #define QEL_PCM_AVX2 1
    #include <immintrin.h>
    #define QEL_AVX2 __attribute__((target("avx2")))
#else
    #define QEL_PCM_AVX2 0
#endif

// The memcpy branches of DecodePcm and EncodePcm depend on this; on a big-endian machine they
// would yield swapped bytes.
static_assert(std::endian::native == std::endian::little, "the sample codecs copy little-endian data as it is");

namespace qel
{

namespace
{
// Value i of a frame as a signed integer in the container's full range.
template <std::uint32_t Bytes, bool BigEndian>
inline std::int32_t ReadInt(const std::uint8_t* p) noexcept
{
    if constexpr (Bytes == 2)
        return static_cast<std::int16_t>(BigEndian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8));
    else if constexpr (Bytes == 3)
    {
        // The three bytes go to the top of the word so that the signed shift by 8 copies the sign
        // bit down: little-endian 00 00 80 becomes 0x80000000, then -8388608.
        const std::uint32_t raw = BigEndian ? (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
                                            : (std::uint32_t(p[2]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[0]) << 8);
        return static_cast<std::int32_t>(raw) >> 8;
    }
    else
        return static_cast<std::int32_t>(byteorder::U32(p, BigEndian));
}

template <std::uint32_t Bytes, bool BigEndian, typename Output, typename Convert>
void DecodeInts(const PcmEncoding& e, const std::uint8_t* source, std::size_t frames, Output* out,
                Convert convert) noexcept
{
    // Padding after the last channel: two 3-byte channels in an 8-byte frame leave 2. A frameBytes
    // below the product would wrap round to a huge step, which IsValid rules out.
    const std::size_t skip = e.frameBytes - e.channels * Bytes;
    for (std::size_t f = 0; f < frames; ++f)
    {
        for (std::uint32_t c = 0; c < e.channels; ++c)
        {
            *out++ = convert(ReadInt<Bytes, BigEndian>(source));
            source += Bytes;
        }
        source += skip;
    }
}

template <typename Output, typename Convert8, typename Convert16, typename Convert24, typename Convert32>
void DecodeIntegers(const PcmEncoding& e, const std::uint8_t* source, std::size_t frames, Output* out, Convert8 c8,
                    Convert16 c16, Convert24 c24, Convert32 c32) noexcept
{
    // Size and byte order are settled here once and become template arguments, so the inner loops
    // need not test them for each value. Any other size leaves out unwritten.
    switch (e.bytesPerSample)
    {
        case 1:
        {
            const std::size_t skip = e.frameBytes - e.channels;
            for (std::size_t f = 0; f < frames; ++f)
            {
                for (std::uint32_t c = 0; c < e.channels; ++c)
                {
                    // Both forms end up in -128 to 127: an unsigned byte 0 gives -128, 128 gives 0
                    // and 255 gives 127.
                    const int value = e.isUnsigned ? int(*source) - 128 : int(static_cast<std::int8_t>(*source));
                    *out++ = c8(value);
                    ++source;
                }
                source += skip;
            }
            break;
        }
        case 2:
            e.bigEndian ? DecodeInts<2, true>(e, source, frames, out, c16) : DecodeInts<2, false>(e, source, frames, out, c16);
            break;
        case 3:
            e.bigEndian ? DecodeInts<3, true>(e, source, frames, out, c24) : DecodeInts<3, false>(e, source, frames, out, c24);
            break;
        case 4:
            e.bigEndian ? DecodeInts<4, true>(e, source, frames, out, c32) : DecodeInts<4, false>(e, source, frames, out, c32);
            break;
        default:
            break;
    }
}

// Packed little-endian 24-bit values (no padding between them), what the streaming thread decodes
// for most files: the same integers as ReadInt<3, false>, each scaled by 2^-23 (exact in float),
// eight at a time where the processor has AVX2.
float Int24ToFloat(std::int32_t v) noexcept
{
    return static_cast<float>(v) * 0x1p-23f;
}

#if QEL_PCM_AVX2
bool HasAvx2() noexcept
{
    // The processor is asked once, on the first call; later calls read the stored answer.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Eight values from 24 bytes; the loads reach 4 bytes further, so the caller keeps 28 in reach.
QEL_AVX2 std::size_t DecodePacked24Avx2(const std::uint8_t* source, std::size_t count, float* out) noexcept
{
    // Each value's three bytes into the top of its 32-bit lane; the arithmetic shift sign-extends.
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, //
                                            -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m256 scale = _mm256_set1_ps(0x1p-23f);
    std::size_t i = 0;
    // Ten values are 30 bytes, enough for the 28 that are loaded, while nine would be only 27. For
    // count 20 the loop runs at 0 and 8 and returns 16, leaving four values to the caller.
    for (; i + 10 <= count; i += 8)
    {
        const std::uint8_t* p = source + 3 * i;
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The byte shuffle works within each 128-bit half, so values 4 to 7, which begin at byte
        // 12, need a load of their own for the upper half.
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        const __m256i bytes = _mm256_set_m128i(high, low);
        const __m256i values = _mm256_srai_epi32(_mm256_shuffle_epi8(bytes, spread), 8);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(values), scale));
    }
    return i;
}
#endif

void DecodePacked24(const std::uint8_t* source, std::size_t count, float* out) noexcept
{
    std::size_t i = 0;
#if QEL_PCM_AVX2
    if (HasAvx2())
        i = DecodePacked24Avx2(source, count, out);
#endif
    // Takes up where the vector loop stopped, or does all the values when it did not run.
    for (; i < count; ++i)
        out[i] = Int24ToFloat(ReadInt<3, false>(source + 3 * i));
}

// NaN and infinity in a file (or doubles beyond the float range) must never reach an output, and
// neither must finite values far beyond full scale: they are held to +-maxFloatSample.
float SaneFloat(float value) noexcept
{
    if (! std::isfinite(value))
        return 0.0f;
    return value > maxFloatSample ? maxFloatSample : (value < -maxFloatSample ? -maxFloatSample : value);
}

template <typename Output, typename Convert>
void DecodeFloats(const PcmEncoding& e, const std::uint8_t* source, std::size_t frames, Output* out,
                  Convert convert) noexcept
{
    const std::size_t skip = e.frameBytes - e.channels * e.bytesPerSample;
    for (std::size_t f = 0; f < frames; ++f)
    {
        for (std::uint32_t c = 0; c < e.channels; ++c)
        {
            const float value = e.bytesPerSample == 8 ? static_cast<float>(byteorder::F64(source, e.bigEndian))
                                                      : byteorder::F32(source, e.bigEndian);
            *out++ = convert(SaneFloat(value));
            source += e.bytesPerSample;
        }
        source += skip;
    }
}

std::int16_t ClipToInt16(float value) noexcept
{
    // NaN fails both comparisons below and would reach the integer cast, which is undefined for
    // it.
    if (! (value == value))
        return 0;
    const float scaled = std::nearbyint(value * 32768.0f);
    // Full scale is not symmetric: 1.0 scales to 32768 and is held to 32767, while -1.0 gives
    // exactly -32768.
    return static_cast<std::int16_t>(scaled >= 32767.0f ? 32767.0f : (scaled <= -32768.0f ? -32768.0f : scaled));
}

// Rounds value x 2^(bits - 1) to the nearest integer inside the signed range of bits.
std::int32_t ToInteger(float value, int bits) noexcept
{
    if (! (value == value))
        return 0;
    // Double is needed because float cannot hold 2^31 - 1. For 8 bits the limit is 128, so 1.0
    // gives 127 and -1.0 gives -128.
    const double limit = std::ldexp(1.0, bits - 1);
    const double scaled = std::nearbyint(static_cast<double>(value) * limit);
    if (scaled >= limit - 1.0)
        return static_cast<std::int32_t>(limit - 1.0);
    if (scaled <= -limit)
        return static_cast<std::int32_t>(-limit);
    return static_cast<std::int32_t>(scaled);
}

void PutInteger(std::int32_t value, std::uint32_t bytes, bool bigEndian, std::uint8_t* out) noexcept
{
    const auto raw = static_cast<std::uint32_t>(value);
    for (std::uint32_t i = 0; i < bytes; ++i)
    {
        // Three big-endian bytes use shifts 16, 8 and 0, so 0x123456 is stored as 12 34 56;
        // little-endian runs the other way. Bits above the requested bytes are dropped.
        const std::uint32_t shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        out[i] = static_cast<std::uint8_t>(raw >> shift);
    }
}

void PutFloat(float value, bool bigEndian, std::uint8_t* out) noexcept
{
    PutInteger(std::bit_cast<std::int32_t>(value), 4, bigEndian, out);
}
} // namespace

bool PcmEncoding::IsValid() const noexcept
{
    const bool sizeOk = isFloat ? (bytesPerSample == 4 || bytesPerSample == 8) : (bytesPerSample >= 1 && bytesPerSample <= 4);
    // The product is taken in 64 bits so that a huge channel count cannot wrap and pass. A larger
    // frameBytes is accepted as padding.
    return sizeOk && channels > 0 && static_cast<std::uint64_t>(channels) * bytesPerSample <= frameBytes;
}

void DecodePcm(const PcmEncoding& e, const std::uint8_t* source, std::size_t frames, float* destination) noexcept
{
    if (e.isFloat)
    {
        // Without padding or byte swapping the block is copied whole, then SaneFloat runs over it
        // in place, giving what DecodeFloats would.
        if (e.bytesPerSample == 4 && ! e.bigEndian && e.frameBytes == 4 * e.channels)
        {
            std::memcpy(destination, source, frames * e.frameBytes);
            for (std::size_t i = 0, count = frames * e.channels; i < count; ++i)
                destination[i] = SaneFloat(destination[i]);
        }
        else
            DecodeFloats(e, source, frames, destination, [](float v) { return v; });
        return;
    }
    if (e.bytesPerSample == 3 && ! e.bigEndian && e.frameBytes == 3 * e.channels)
    {
        DecodePacked24(source, frames * e.channels, destination);
        return;
    }
    // Each scale maps the container's lowest value to -1.0: for 8 bits, -128 gives -1.0 and 127
    // gives 0.9921875. Large 32-bit values round in float, so the highest one reads as 1.0.
    DecodeIntegers(
        e, source, frames, destination, [](int v) { return static_cast<float>(v) * 0x1p-7f; },
        [](std::int32_t v) { return static_cast<float>(v) * 0x1p-15f; }, Int24ToFloat,
        [](std::int32_t v) { return static_cast<float>(v) * 0x1p-31f; });
}

bool IsInt16Image(const PcmEncoding& e) noexcept
{
    // DecodePcm copies the bytes unconverted when this holds, so any condition relaxed here
    // changes its output as well.
    return ! e.isFloat && ! e.isUnsigned && e.bytesPerSample == 2 && ! e.bigEndian && e.frameBytes == 2 * e.channels;
}

void DecodePcm(const PcmEncoding& e, const std::uint8_t* source, std::size_t frames, std::int16_t* destination) noexcept
{
    if (e.isFloat)
    {
        // SaneFloat runs before the clip, so 2.0 becomes 32767 but infinity becomes 0.
        DecodeFloats(e, source, frames, destination, ClipToInt16);
        return;
    }
    if (IsInt16Image(e))
    {
        std::memcpy(destination, source, frames * e.frameBytes);
        return;
    }
    // 8-bit values widen exactly, 127 to 32512. The 24- and 32-bit ones are rounded, and their
    // highest values would round to 32768, hence the clip.
    DecodeIntegers(
        e, source, frames, destination, [](int v) { return static_cast<std::int16_t>(v * 256); },
        [](std::int32_t v) { return static_cast<std::int16_t>(v); },
        [](std::int32_t v) { return ClipToInt16(static_cast<float>(v) * 0x1p-23f); },
        [](std::int32_t v) { return ClipToInt16(static_cast<float>(v) * 0x1p-31f); });
}

void EncodePcm(const PcmEncoding& e, const float* source, std::size_t count, std::uint8_t* destination) noexcept
{
    if (e.isFloat)
    {
        if (! e.bigEndian)
            std::memcpy(destination, source, count * 4);
        else
            for (std::size_t i = 0; i < count; ++i)
                PutFloat(source[i], true, destination + 4 * i);
        return;
    }
    const int bits = static_cast<int>(8 * e.bytesPerSample);
    for (std::size_t i = 0; i < count; ++i)
    {
        std::int32_t value = ToInteger(source[i], bits);
        // Moves the signed range to 0 to 255, so silence is stored as 128.
        if (e.bytesPerSample == 1 && e.isUnsigned)
            value += 128;
        PutInteger(value, e.bytesPerSample, e.bigEndian, destination + i * e.bytesPerSample);
    }
}

void EncodePcm(const PcmEncoding& e, const std::int16_t* source, std::size_t count, std::uint8_t* destination) noexcept
{
    // These targets go through the float overload one value at a time. Scaling by 2^-15 is exact,
    // and 8-bit output is rounded rather than cut: 384 becomes 1.5 and is stored as 2.
    if (e.isFloat || e.bytesPerSample < 2)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            const float value = static_cast<float>(source[i]) * 0x1p-15f;
            EncodePcm(e, &value, 1, destination + i * e.bytesPerSample);
        }
        return;
    }
    if (e.bytesPerSample == 2 && ! e.bigEndian)
    {
        std::memcpy(destination, source, count * 2);
        return;
    }
    // Wider containers take the 16 bits at the top, as they were.
    const std::uint32_t shift = 8 * (e.bytesPerSample - 2);
    // In 3 bytes the shift is 8, so 0x1234 becomes 0x123400 and decodes to the same float as
    // before. Shifting as unsigned keeps the bit pattern of negative values. Big-endian 16-bit
    // output also comes here, with shift 0.
    for (std::size_t i = 0; i < count; ++i)
        PutInteger(static_cast<std::int32_t>(static_cast<std::uint32_t>(source[i]) << shift), e.bytesPerSample,
                   e.bigEndian, destination + i * e.bytesPerSample);
}

} // namespace qel
