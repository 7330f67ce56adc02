#pragma once

#include "vfs/Crypter.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The published Blowfish cipher (64-bit blocks, 16 rounds) in ECB mode; the position is ignored.

    Block layout quirk kept for stored containers: bytes 0-3 of a block are the left half and
    bytes 4-7 the right half, each read as a little-endian 32-bit number. The published test
    vectors are big-endian, so each of their 32-bit halves reads byte-swapped here.

    The key is used cyclically over the 18 P-array words, so only its first 72 bytes matter; an
    empty key acts as the single byte 0.

    Thread safety: see Crypter.
*/
class BlowFish final : public Crypter
{
public:
    /** The tables stay unset until SetKey. */
    BlowFish() noexcept = default;

    void SetKey(const std::string& key) override;
    bool Encrypt(void* destination, const void* source, std::uint32_t blockCount,
                 std::uint64_t position) const noexcept override;
    bool Decrypt(void* destination, const void* source, std::uint32_t blockCount,
                 std::uint64_t position) const noexcept override;

private:
    [[nodiscard]] std::uint32_t Round(std::uint32_t x) const noexcept;
    void EncipherHalves(std::uint32_t& left, std::uint32_t& right) const noexcept;
    void DecipherHalves(std::uint32_t& left, std::uint32_t& right) const noexcept;

    std::array<std::uint32_t, 18> p {};
    std::array<std::array<std::uint32_t, 256>, 4> s {};
};

} // namespace qel
