#include "foundation/OutputStream.h"

#include <algorithm>
#include <vector>

namespace qel
{
namespace
{
// Write takes a 32-bit count; larger blocks go out in pieces of this many bytes (a multiple of
// every value size).
constexpr std::uint64_t maxWriteBytes = 0x7ffffff8;

inline std::uint16_t Reversed(std::uint16_t v) noexcept { return __builtin_bswap16(v); }
inline std::uint32_t Reversed(std::uint32_t v) noexcept { return __builtin_bswap32(v); }
} // namespace

bool OutputStream::WriteBlock(const void* bytes, std::uint64_t size)
{
    if (size == 0)
        return true;
    const auto* p = static_cast<const unsigned char*>(bytes);
    do
    {
        const std::uint64_t n = std::min(size, maxWriteBytes);
        if (! Write(p, static_cast<std::int32_t>(n)))
            return false;
        p += n;
        size -= n;
    } while (size > 0);
    return true;
}

bool OutputStream::WriteInt16(const std::int16_t* values, std::uint32_t count)
{
    return WriteBlock(values, std::uint64_t { count } * sizeof(std::int16_t));
}

bool OutputStream::WriteInt32(const std::int32_t* values, std::uint32_t count)
{
    return WriteBlock(values, std::uint64_t { count } * sizeof(std::int32_t));
}

template <typename T>
bool OutputStream::WriteSwapped(const T* values, std::uint32_t count)
{
    if (count == 0)
        return true;
    using Unsigned = std::make_unsigned_t<T>;
    constexpr std::uint32_t maxValues = static_cast<std::uint32_t>(maxWriteBytes / sizeof(T));

    // One copy of the whole block (in pieces only beyond the 32-bit write size), reversed in a
    // plain loop the compiler turns into vector byte shuffles.
    std::vector<Unsigned> copy(std::min(count, maxValues));
    std::uint32_t done = 0;
    do
    {
        const std::uint32_t n = std::min(count - done, maxValues);
        std::memcpy(copy.data(), values + done, n * sizeof(T));
        for (std::uint32_t i = 0; i < n; ++i)
            copy[i] = Reversed(copy[i]);
        if (! Write(copy.data(), static_cast<std::int32_t>(n * sizeof(T))))
            return false;
        done += n;
    } while (done < count);
    return true;
}

bool OutputStream::WriteInt16Swapped(const std::int16_t* values, std::uint32_t count)
{
    return WriteSwapped(values, count);
}

bool OutputStream::WriteInt32Swapped(const std::int32_t* values, std::uint32_t count)
{
    return WriteSwapped(values, count);
}

} // namespace qel
