#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace qel
{

/** The toolkit's named colours (the CSS names), looked up without allocating: case and surrounding blanks do not matter. ARGB, or empty for an
    unknown name. Any thread. */
std::optional<std::uint32_t> FindNamedColour(const char* name) noexcept;

struct NamedColour
{
    const char* name; // lower case
    std::uint32_t argb;
};

/** The whole table. */
std::span<const NamedColour> GetNamedColours() noexcept;

} // namespace qel
