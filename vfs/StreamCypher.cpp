#include "vfs/StreamCypher.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstring>

namespace qel
{
namespace
{

std::uint64_t ReadWord(const std::uint8_t* bytes) noexcept
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

void WriteWord(std::uint8_t* bytes, std::uint64_t value) noexcept
{
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t OutputXshRs(std::uint64_t x) noexcept
{
    return static_cast<std::uint32_t>((x ^ (x >> 22)) >> (22 + (x >> 61)));
}

} // namespace

std::uint64_t StreamCypher::Mix(std::uint64_t h, std::uint64_t k) noexcept
{
    k *= mixMultiplier;
    k ^= k >> mixShift;
    k *= mixMultiplier;
    return (h ^ k) * mixMultiplier;
}

void StreamCypher::SetKey(const std::string& key)
{
    const juce::SHA256 digest(key.data(), key.size());
    const auto raw = digest.getRawData();
    const auto* bytes = static_cast<const std::uint8_t*>(raw.getData());
    auto newSeed = ReadWord(bytes);
    for (int i = 1; i < 4; ++i)
        newSeed = Mix(newSeed, ReadWord(bytes + 8 * i));
    seed = newSeed;
}

bool StreamCypher::Apply(void* destination, const void* source, std::uint32_t blockCount,
                         std::uint64_t position) const noexcept
{
    if (blockCount == 0)
        return true;
    auto* out = static_cast<std::uint8_t*>(destination);
    const auto* in = static_cast<const std::uint8_t*>(source);
    std::uint64_t state = Mix(seed, position);
    for (std::uint32_t word = 0; word < blockCount; ++word, in += 8, out += 8)
    {
        const std::uint64_t next = state * pcgMultiplier;
        const std::uint64_t keystream = std::uint64_t { OutputXshRs(state) }
                                        | (std::uint64_t { OutputXshRs(next) } << 32);
        WriteWord(out, ReadWord(in) ^ keystream);
        state = next * pcgMultiplier;
    }
    return true;
}

bool StreamCypher::Encrypt(void* destination, const void* source, std::uint32_t blockCount,
                           std::uint64_t position) const noexcept
{
    return Apply(destination, source, blockCount, position);
}

bool StreamCypher::Decrypt(void* destination, const void* source, std::uint32_t blockCount,
                           std::uint64_t position) const noexcept
{
    return Apply(destination, source, blockCount, position);
}

} // namespace qel
