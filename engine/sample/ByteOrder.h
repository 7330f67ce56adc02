#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace qel
{

/** Reading and writing fixed-size values in a chosen byte order, for the sample file formats
    (RIFF little-endian, RIFX, AIFF and CAF big-endian). The readers take a pointer the caller has
    already checked to hold enough bytes.

    Thread safety: stateless functions; a ByteWriter is used by one thread.
*/
namespace byteorder
{

inline std::uint16_t U16(const std::uint8_t* p, bool bigEndian) noexcept
{
    return bigEndian ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t U32(const std::uint8_t* p, bool bigEndian) noexcept
{
    if (bigEndian)
        return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16)
               | (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
    return (static_cast<std::uint32_t>(p[3]) << 24) | (static_cast<std::uint32_t>(p[2]) << 16)
           | (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
}

inline std::uint64_t U64(const std::uint8_t* p, bool bigEndian) noexcept
{
    const std::uint64_t first = U32(p, bigEndian);
    const std::uint64_t second = U32(p + 4, bigEndian);
    return bigEndian ? (first << 32) | second : (second << 32) | first;
}

inline std::int16_t I16(const std::uint8_t* p, bool bigEndian) noexcept
{
    return static_cast<std::int16_t>(U16(p, bigEndian));
}

inline std::int32_t I32(const std::uint8_t* p, bool bigEndian) noexcept
{
    return static_cast<std::int32_t>(U32(p, bigEndian));
}

inline float F32(const std::uint8_t* p, bool bigEndian) noexcept
{
    return std::bit_cast<float>(U32(p, bigEndian));
}

inline double F64(const std::uint8_t* p, bool bigEndian) noexcept
{
    return std::bit_cast<double>(U64(p, bigEndian));
}

inline bool IdIs(const std::uint8_t* p, std::string_view id) noexcept
{
    return id.size() == 4 && std::memcmp(p, id.data(), 4) == 0;
}

/** The 80-bit IEEE extended value of AIFF sample rates (sign, 15-bit exponent, 64-bit mantissa
    with an explicit integer bit), big-endian. Infinities and NaN come back as such. */
double Extended80ToDouble(const std::uint8_t* p) noexcept;
/** The 80-bit form of a finite value; 0 for values that are not finite. */
std::array<std::uint8_t, 10> DoubleToExtended80(double value) noexcept;

/** Builds a byte block of values in one byte order. May allocate. */
class ByteWriter
{
public:
    explicit ByteWriter(bool writeBigEndian) noexcept : bigEndian(writeBigEndian) {}

    /** Four identifier bytes; a shorter identifier is padded with blanks. */
    void Id(std::string_view id)
    {
        for (std::size_t i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(i < id.size() ? id[i] : ' '));
    }
    void U8(std::uint8_t value) { bytes.push_back(value); }
    void U16(std::uint16_t value) { Put(value, 2); }
    void U32(std::uint32_t value) { Put(value, 4); }
    void U64(std::uint64_t value) { Put(value, 8); }
    void F32(float value) { Put(std::bit_cast<std::uint32_t>(value), 4); }
    void Raw(const void* data, std::size_t size)
    {
        const auto* first = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), first, first + size);
    }
    void Zeros(std::size_t count) { bytes.insert(bytes.end(), count, 0); }

    [[nodiscard]] std::vector<std::uint8_t>& Bytes() noexcept { return bytes; }
    [[nodiscard]] std::size_t Size() const noexcept { return bytes.size(); }

private:
    void Put(std::uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
        {
            const int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }

    bool bigEndian;
    std::vector<std::uint8_t> bytes;
};

} // namespace byteorder

} // namespace qel
