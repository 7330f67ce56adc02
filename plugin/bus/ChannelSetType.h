#pragma once

#include <cstdint>

#include "foundation/String.h"

namespace qel
{

/** The channel layout of a bus. The numbers are stored and exchanged, so they never change;
    9, 10 and 11 exist without a name, speakers or conversion tables, and a value above 14 is
    read as that many channels. */
enum class ChannelSetType : std::int32_t
{
    Empty = 0,
    Mono = 1,
    Stereo = 2,
    LRS = 3,
    Quad = 4,
    Surround50 = 5,
    Surround51 = 6,
    Surround61 = 7,
    Surround71 = 8,
    Surround102 = 12,
    LCRS = 13,
    BFormat = 14,
};

/** Channels of a layout: 4 for LCRS and B-Format, otherwise the layout's own number (0 for
    Empty, 9 to 11 for the unnamed values, 20 for 20). Any thread. */
[[nodiscard]] constexpr std::uint32_t GetChannelCount(ChannelSetType layout) noexcept
{
    if (layout == ChannelSetType::LCRS || layout == ChannelSetType::BFormat)
        return 4;

    const auto code = static_cast<std::int32_t>(layout);
    return code > 0 ? static_cast<std::uint32_t>(code) : 0;
}

/** The layout's display name ("Empty", "Mono", "Stereo", "LRS", "Quad", "5.0", "5.1", "6.1",
    "7.1", "10.2", "LCRS", "B-Format"); the empty String for 9, 10, 11 and every value outside
    0..14. Any thread. */
[[nodiscard]] String GetChannelSetName(ChannelSetType layout);

} // namespace qel
