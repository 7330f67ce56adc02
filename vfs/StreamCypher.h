#pragma once

#include "vfs/Crypter.h"

#include <cstdint>

namespace qel
{

/** A keystream cipher: every little-endian 64-bit word is XORed with output of PCG's 64-bit
    multiplicative generator (XSH RS output, two steps per word, low half first), started from
    a state mixed from the seed and the caller's position value. Decrypt is the same operation.

    The seed is the SHA-256 digest of the key folded into one word with MurmurHash64A's mixing
    step. An unkeyed object uses seed 0.

    Thread safety: see Crypter.
*/
class StreamCypher final : public Crypter
{
public:
    /** MurmurHash64A's multiplier and shift, used by the mixing step. */
    static constexpr std::uint64_t mixMultiplier = 0xC6A4A7935BD1E995ull;
    static constexpr int mixShift = 47;
    /** The default multiplier of PCG's 64-bit generators. */
    static constexpr std::uint64_t pcgMultiplier = 6364136223846793005ull;

    StreamCypher() noexcept = default;

    void SetKey(const std::string& key) override;
    bool Encrypt(void* destination, const void* source, std::uint32_t blockCount,
                 std::uint64_t position) const noexcept override;
    bool Decrypt(void* destination, const void* source, std::uint32_t blockCount,
                 std::uint64_t position) const noexcept override;

    [[nodiscard]] std::uint64_t GetSeed() const noexcept { return seed; }

    /** MurmurHash64A's mixing of k into h. */
    [[nodiscard]] static std::uint64_t Mix(std::uint64_t h, std::uint64_t k) noexcept;

private:
    bool Apply(void* destination, const void* source, std::uint32_t blockCount,
               std::uint64_t position) const noexcept;

    std::uint64_t seed = 0;
};

} // namespace qel
