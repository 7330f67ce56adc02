#pragma once

// Reading the big-endian words of the legacy multi and preset records. A read past the end of the
// data leaves the reader failed and gives zero.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "import/BinaryReader.h"

namespace qel
{

// Named, not anonymous: the import sources are compiled together.
namespace legacy_words
{

inline std::int32_t LegacyInt(BinaryReader& reader)
{
    std::int32_t value = 0;
    reader.ReadI32(value);
    return value;
}

inline float LegacyFloat(BinaryReader& reader)
{
    std::uint32_t bits = 0;
    reader.ReadU32(bits);
    return std::bit_cast<float>(bits);
}

/** Steps over count bytes; a count beyond the data left fails the reader for good. */
inline bool LegacySkip(BinaryReader& reader, std::size_t count)
{
    if (count > reader.GetRemaining())
    {
        reader.Seek(reader.GetSize() + 1); // fails the reader for good
        return false;
    }
    return reader.Seek(reader.GetPosition() + count);
}

} // namespace legacy_words

} // namespace qel
