#pragma once

#include <cstdint>
#include <vector>

namespace qel::fs1
{

/** An allocation bitmap of a version-1 container: a set bit is in use, bits numbered least
    significant first. Searches start at a hint below which no bit is clear.

    Thread safety: used under the owning file system's lock. */
class Bitmap
{
public:
    explicit Bitmap(std::size_t bytes) : data(bytes, 0) {}

    [[nodiscard]] std::vector<std::uint8_t>& Bytes() noexcept { return data; }
    [[nodiscard]] std::uint64_t GetNumBits() const noexcept { return data.size() * 8; }
    [[nodiscard]] bool IsSet(std::uint64_t bit) const noexcept
    {
        return bit < GetNumBits() && (data[bit / 8] & (1u << (bit % 8))) != 0;
    }

    /** Finds count clear bits from the hint upward and sets them. Without partialAllowed nothing
        is set unless all were found. True when bits were set as asked. */
    bool Allocate(std::uint64_t count, std::vector<std::uint64_t>& found, bool partialAllowed);

    /** Clears a bit and lowers the hint; false for a bit outside the map. */
    bool Free(std::uint64_t bit) noexcept;

    bool dirty = false;

private:
    std::vector<std::uint8_t> data;
    std::uint64_t hint = 0;
};

} // namespace qel::fs1
