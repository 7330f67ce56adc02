#include "vfs/LightCrypt.h"

namespace qel
{

void LightCrypt::SetKey(const std::string& key)
{
    const std::size_t n = key.size();
    std::size_t size = 1;
    std::int32_t newShift = 32;
    while (size < n)
    {
        size *= 2;
        --newShift;
    }

    table.assign(size, 0);
    for (std::size_t i = 0; i < size; ++i)
    {
        // An empty key reads as zero bytes, so it gives the same one-entry 0xFF table as any
        // one-byte key.
        const auto a = n == 0 ? std::uint8_t { 0 } : static_cast<std::uint8_t>(key[i % n]);
        const auto b = n == 0 ? std::uint8_t { 0 } : static_cast<std::uint8_t>(key[(size / 2 + i) % n]);
        table[i] = static_cast<std::uint8_t>(a ^ static_cast<std::uint8_t>(~b));
    }
    shift = newShift;
}

bool LightCrypt::Apply(void* destination, const void* source, std::uint32_t blockCount) const noexcept
{
    if (blockCount == 0)
        return true;
    if (table.empty())
        return false; // not keyed: nothing sensible to XOR with

    auto* out = static_cast<std::uint8_t*>(destination);
    const auto* in = static_cast<const std::uint8_t*>(source);
    const std::size_t count = std::size_t { blockCount } * 8;
    std::uint32_t x = 0;
    for (std::size_t j = 0; j < count; ++j)
    {
        // Shifting the widened state by 32 gives index 0 for a one-entry table.
        const auto index = static_cast<std::size_t>(std::uint64_t { x } >> shift);
        out[j] = static_cast<std::uint8_t>(in[j] ^ table[index]);
        x = x * multiplier + addend;
    }
    return true;
}

bool LightCrypt::Encrypt(void* destination, const void* source, std::uint32_t blockCount,
                         std::uint64_t /*position*/) const noexcept
{
    return Apply(destination, source, blockCount);
}

bool LightCrypt::Decrypt(void* destination, const void* source, std::uint32_t blockCount,
                         std::uint64_t /*position*/) const noexcept
{
    return Apply(destination, source, blockCount);
}

} // namespace qel
