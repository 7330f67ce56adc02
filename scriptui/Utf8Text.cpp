#include "scriptui/Utf8Text.h"

namespace qel::ScriptUI
{

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) noexcept
{
    if (text.size() <= maxBytes)
        return text;
    // Step back over continuation bytes (10xxxxxx) to the lead byte of the code point that the
    // limit splits, and cut before it.
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u)
        --end;
    return text.substr(0, end);
}

} // namespace qel::ScriptUI
