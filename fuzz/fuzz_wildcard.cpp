// Wildcard patterns come from scripts and path look-ups. The input is the pattern, a zero byte and
// the text; without a zero byte the whole input is the pattern and the text is empty.

#include "foundation/WildcardMatch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(bytes, 0, size);
    const std::size_t split = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : size;

    const std::string pattern(bytes, split);
    const std::string text = split < size ? std::string(bytes + split + 1, size - split - 1) : std::string();

    qel::WildcardMatch(pattern.c_str(), text.c_str());

    // Every byte of the text (up to its first zero) escaped is a pattern that matches it exactly.
    std::string escaped;
    for (const char* t = text.c_str(); *t != 0; ++t)
    {
        escaped += '\\';
        escaped += *t;
    }
    if (! qel::WildcardMatch(escaped.c_str(), text.c_str()))
        std::abort();
    return 0;
}
