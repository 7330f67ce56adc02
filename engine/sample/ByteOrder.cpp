/*
 * Converts between double and the ten-byte big-endian extended float, scaling through ldexp and
 * frexp so that the conversion itself needs no 80-bit type.
 */
#include "engine/sample/ByteOrder.h"

#include <cmath>
#include <limits>

namespace qel::byteorder
{

double Extended80ToDouble(const std::uint8_t* p) noexcept
{
    const bool negative = (p[0] & 0x80) != 0;
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    const std::uint64_t mantissa = U64(p + 2, true);

    double value = 0.0;
    // The left shift drops the explicit integer bit, so infinity is recognised whether that bit is
    // set or clear.
    if (exponent == 0x7FFF)
        value = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
    else if (exponent != 0 || mantissa != 0)
        value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return negative ? -value : value;
}

std::array<std::uint8_t, 10> DoubleToExtended80(double value) noexcept
{
    std::array<std::uint8_t, 10> bytes {};
    if (! std::isfinite(value) || value == 0.0)
        return bytes;

    const bool negative = value < 0.0;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent); // [0.5, 1)
    // The mantissa keeps its integer bit explicitly: fraction x 2^64 fits 64 bits exactly for a
    // double's 53 significant bits.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    // frexp gives a fraction in [0.5, 1) where the format wants [1, 2), hence the minus 1. For
    // 44100 the exponent is 16, biased is 16398 and the bytes begin 40 0E AC 44.
    const int biased = exponent - 1 + 16383;

    bytes[0] = static_cast<std::uint8_t>(((biased >> 8) & 0x7F) | (negative ? 0x80 : 0));
    bytes[1] = static_cast<std::uint8_t>(biased & 0xFF);
    for (int i = 0; i < 8; ++i)
        bytes[2 + i] = static_cast<std::uint8_t>(mantissa >> (56 - 8 * i));
    return bytes;
}

} // namespace qel::byteorder
