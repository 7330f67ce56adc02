#pragma once

#include "vfs/Crypter.h"

#include <cstdint>
#include <vector>

namespace qel
{

/** A light XOR scrambler: every byte is XORed with a key-table entry picked by the top bits of a
    32-bit linear congruential generator that restarts at 0 on every call. The position is
    ignored; Decrypt is the same operation as Encrypt.

    The table is as long as the smallest power of two not below the key length (one entry for
    keys of 0 or 1 bytes), entry i = key[i mod n] XOR NOT key[(size / 2 + i) mod n].

    Thread safety: see Crypter.
*/
class LightCrypt final : public Crypter
{
public:
    /** Generator constants: full period modulo 2^32 (multiplier 4k + 1, odd addend). Stored data
        depends on them. */
    static constexpr std::uint32_t multiplier = 1664525u;
    static constexpr std::uint32_t addend = 1013904223u;

    /** An empty table until SetKey. */
    LightCrypt() noexcept = default;

    void SetKey(const std::string& key) override;
    bool Encrypt(void* destination, const void* source, std::uint32_t blockCount,
                 std::uint64_t position) const noexcept override;
    bool Decrypt(void* destination, const void* source, std::uint32_t blockCount,
                 std::uint64_t position) const noexcept override;

    /** The key table and the shift that turns the generator state into a table index. */
    [[nodiscard]] const std::vector<std::uint8_t>& GetTable() const noexcept { return table; }
    [[nodiscard]] std::int32_t GetShift() const noexcept { return shift; }

private:
    bool Apply(void* destination, const void* source, std::uint32_t blockCount) const noexcept;

    std::vector<std::uint8_t> table;
    std::int32_t shift = 0;
};

} // namespace qel
