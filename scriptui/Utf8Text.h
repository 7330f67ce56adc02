#pragma once

#include <cstddef>
#include <string_view>

namespace qel::ScriptUI
{

/** The label's text limit: a 1,024-byte buffer holds at most 1,023 bytes and the terminator. */
inline constexpr std::size_t MaxLabelTextBytes = 1023;

/** The longest prefix of text of at most maxBytes bytes that ends on a whole UTF-8 code point, so
    a cut never leaves half a character for the view to show as garbage. Any thread. */
[[nodiscard]] std::string_view CutUtf8(std::string_view text, std::size_t maxBytes = MaxLabelTextBytes) noexcept;

} // namespace qel::ScriptUI
