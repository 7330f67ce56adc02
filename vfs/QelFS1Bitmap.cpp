/*
 * Hands out and takes back bits, collecting clear ones before marking any, so that a refused
 * request leaves the map and its hint as they were.
 */
#include "vfs/QelFS1Bitmap.h"

#include <algorithm>

namespace qel::fs1
{

bool Bitmap::Allocate(std::uint64_t count, std::vector<std::uint64_t>& found, bool partialAllowed)
{
    found.clear();
    // Whole bytes are scanned: hint 13 starts at byte 1, and the used bits 8 to 12 are passed
    // over.
    for (std::uint64_t byte = hint / 8; byte < data.size() && found.size() < count; ++byte)
    {
        if (data[byte] == 0xFF)
            continue;
        for (unsigned bit = 0; bit < 8 && found.size() < count; ++bit)
            if ((data[byte] & (1u << bit)) == 0)
                found.push_back(byte * 8 + bit);
    }
    if (found.size() < count && !partialAllowed)
    {
        found.clear();
        return false;
    }
    for (const auto bit : found)
        data[bit / 8] = static_cast<std::uint8_t>(data[bit / 8] | (1u << (bit % 8)));
    if (!found.empty())
    {
        dirty = true;
        hint = found.back();
    }
    // With partialAllowed even an empty result is true, so callers must look at found.
    return true;
}

bool Bitmap::Free(std::uint64_t bit) noexcept
{
    if (bit >= GetNumBits())
        return false;
    data[bit / 8] = static_cast<std::uint8_t>(data[bit / 8] & ~(1u << (bit % 8)));
    dirty = true;
    hint = std::min(hint, bit);
    return true;
}

} // namespace qel::fs1
