#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <vector>

namespace qel
{

/** Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks): 4 * ceil(count / 3)
    characters. Any thread. */
[[nodiscard]] String Base64Encode(const void* bytes, std::uint32_t count);

/** Appends the decoded bytes to output. Groups of four characters; a short last group counts as
    padded. A character outside the alphabet (white space included) decodes as the value 63 in
    its place; a group whose first or second character is "=" adds nothing, one with "=" third
    adds one byte, "=" fourth two. Decoding goes on after a padded group. Any thread. */
void Base64Decode(const String& text, std::vector<std::uint8_t>& output);

} // namespace qel
