#include "import/BinaryReader.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace qel
{

bool BinaryReader::Seek(std::size_t offset) noexcept
{
    if (offset > data.size())
    {
        position = data.size();
        ok = false;
        return false;
    }
    position = offset;
    return true;
}

bool BinaryReader::ReadBytes(std::uint8_t* destination, std::size_t count) noexcept
{
    const std::size_t available = std::min(count, GetRemaining());
    if (available > 0)
        std::memcpy(destination, data.data() + position, available);
    std::fill(destination + available, destination + count, std::uint8_t{0});
    position += available;
    if (available < count)
        ok = false;
    return available == count;
}

template <typename T>
bool BinaryReader::ReadNumber(T& value) noexcept
{
    std::uint8_t bytes[sizeof(T)];
    const bool read = ReadBytes(bytes, sizeof(T));
    std::make_unsigned_t<T> bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
    {
        const std::size_t at = byteOrder == ByteOrder::BigEndian ? i : sizeof(T) - 1 - i;
        bits = static_cast<std::make_unsigned_t<T>>((bits << 8) | bytes[at]);
    }
    value = static_cast<T>(bits);
    return read;
}

bool BinaryReader::ReadU8(std::uint8_t& value) noexcept
{
    return ReadBytes(&value, 1);
}

bool BinaryReader::ReadI8(std::int8_t& value) noexcept
{
    std::uint8_t byte = 0;
    const bool read = ReadBytes(&byte, 1);
    value = static_cast<std::int8_t>(byte);
    return read;
}

bool BinaryReader::ReadU16(std::uint16_t& value) noexcept
{
    return ReadNumber(value);
}

bool BinaryReader::ReadI16(std::int16_t& value) noexcept
{
    return ReadNumber(value);
}

bool BinaryReader::ReadU32(std::uint32_t& value) noexcept
{
    return ReadNumber(value);
}

bool BinaryReader::ReadI32(std::int32_t& value) noexcept
{
    return ReadNumber(value);
}

bool BinaryReader::ReadText(std::string& text, std::size_t maxBytes, bool& terminated)
{
    text.clear();
    terminated = false;
    for (std::size_t i = 0; i < maxBytes; ++i)
    {
        std::uint8_t byte = 0;
        if (! ReadU8(byte))
            return false;
        if (byte == 0)
        {
            terminated = true;
            return true;
        }
        text += static_cast<char>(byte);
    }
    return true;
}

} // namespace qel
