/*
 * Converts bytes to Base64 text and back, three bytes to four characters at a time. Both
 * directions rest on one alphabet string: the encoder indexes it with six-bit values, and the
 * decoder uses its inverse, a table built at compile time. Neither function reports an error, so
 * malformed text still yields bytes.
 */
#include "vfs/Base64.h"

#include <array>
#include <string>

namespace qel
{
namespace
{

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> Base64DecodingTable()
{
    std::array<std::uint8_t, 256> table {};
    // Characters outside the alphabet, "=" among them, keep 0xFF, whose low six bits are 63.
    for (auto& entry : table)
        entry = 0xFF;
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(base64Alphabet[i])] = i;
    return table;
}

constexpr auto base64Table = Base64DecodingTable();

} // namespace

String Base64Encode(const void* source, std::uint32_t count)
{
    if (count == 0)
        return String("");
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    std::string text;
    text.reserve((count + 2) / 3 * 4);
    for (std::uint32_t i = 0; i < count; i += 3)
    {
        // Only the last group can be short. The single byte 77 gives 19 and 16, written "TQ==",
        // with the absent bytes taken as 0.
        const std::uint32_t real = count - i >= 3 ? 3 : count - i;
        const std::uint8_t b0 = bytes[i];
        const std::uint8_t b1 = real > 1 ? bytes[i + 1] : 0;
        const std::uint8_t b2 = real > 2 ? bytes[i + 2] : 0;
        text += base64Alphabet[b0 >> 2];
        text += base64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        text += real > 1 ? base64Alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        text += real > 2 ? base64Alphabet[b2 & 63] : '=';
    }
    return String(text);
}

void Base64Decode(const String& text, std::vector<std::uint8_t>& output)
{
    const auto view = text.View();
    output.reserve(output.size() + view.size() / 4 * 3);
    for (std::size_t at = 0; at < view.size(); at += 4)
    {
        // Prefilled with "=", so a short last group takes the same path as a padded one.
        char group[4] = { '=', '=', '=', '=' };
        for (std::size_t k = 0; k < 4 && at + k < view.size(); ++k)
            group[k] = view[at + k];
        std::uint8_t s[4];
        for (int k = 0; k < 4; ++k)
            s[k] = base64Table[static_cast<unsigned char>(group[k])];
        // The masks and the narrowing to 8 bits drop the two upper bits of 0xFF entries. "TQ=="
        // gives 76 | 1 = 77 here.
        const auto d0 = static_cast<std::uint8_t>((s[0] << 2) | ((s[1] >> 4) & 3));
        const auto d1 = static_cast<std::uint8_t>((s[1] << 4) | ((s[2] >> 2) & 15));
        const auto d2 = static_cast<std::uint8_t>((s[2] << 6) | (s[3] & 63));
        // Padding is tested on the characters, since the table gives "=" the same value as other
        // outsiders.
        if (group[0] == '=' || group[1] == '=')
            continue;
        output.push_back(d0);
        if (group[2] == '=')
            continue;
        output.push_back(d1);
        if (group[3] == '=')
            continue;
        output.push_back(d2);
    }
}

} // namespace qel
