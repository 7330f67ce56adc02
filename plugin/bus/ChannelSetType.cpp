/*
 * Turns a layout code into its display name by indexing a table whose positions are the enum's
 * numbers.
 */
#include "plugin/bus/ChannelSetType.h"

#include <array>

namespace qel
{

String GetChannelSetName(ChannelSetType layout)
{
    static constexpr std::array<const char*, 15> names { "Empty", "Mono", "Stereo", "LRS",  "Quad",
                                                         "5.0",   "5.1",  "6.1",    "7.1",  "",
                                                         "",      "",     "10.2",   "LCRS", "B-Format" };

    const auto code = static_cast<std::int32_t>(layout);
    // The enum can hold any 32-bit value, so the code is checked before it becomes an index.
    if (code < 0 || code >= static_cast<std::int32_t>(names.size()))
        return {};

    return String(names[static_cast<std::size_t>(code)]);
}

} // namespace qel
