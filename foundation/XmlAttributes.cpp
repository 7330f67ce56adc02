/*
 * Reads numbers from attribute text in layers. A lookup yields the raw text or null, a parser for
 * the wanted number type turns that into an optional, and the public functions substitute a
 * fallback, test the range or pass the optional on. Missing and unparsable attributes both become
 * an empty optional in the parsers, so callers cannot tell them apart.
 */
#include "foundation/XmlAttributes.h"

#include <cstdio>

namespace qel
{
namespace
{
// The returned pointer refers to text held by the attribute, so it must be used before the
// document changes; the parsers read it at once and keep just the number.
const char* TextOf(const tinyxml2::XMLElement* element, const char* name) noexcept
{
    if (element == nullptr || name == nullptr)
        return nullptr;
    const tinyxml2::XMLAttribute* attribute = element->FindAttribute(name);
    return attribute != nullptr ? attribute->Value() : nullptr;
}

// tinyxml2's integer query would read "0x10" as hexadecimal 16; attribute integers are plain
// "%d" decimal (giving 0 there), so the text is parsed here.
std::optional<int> ParseInt(const tinyxml2::XMLElement* element, const char* name) noexcept
{
    const char* text = TextOf(element, name);
    int value = 0;
    // sscanf returns 0 when the text starts with something else and EOF when it is empty or blank;
    // comparing with 1 rejects both.
    if (text == nullptr || std::sscanf(text, "%d", &value) != 1)
        return std::nullopt;
    return value;
}

std::optional<float> ParseFloat(const tinyxml2::XMLElement* element, const char* name) noexcept
{
    const char* text = TextOf(element, name);
    float value = 0;
    if (text == nullptr || std::sscanf(text, "%f", &value) != 1)
        return std::nullopt;
    return value;
}

std::optional<double> ParseDouble(const tinyxml2::XMLElement* element, const char* name) noexcept
{
    const char* text = TextOf(element, name);
    double value = 0;
    // The target is a double, so the format needs "%lf"; "%f" would make sscanf store a float
    // there.
    if (text == nullptr || std::sscanf(text, "%lf", &value) != 1)
        return std::nullopt;
    return value;
}
} // namespace

double XmlGetDouble(const tinyxml2::XMLElement* element, const char* name, double fallback)
{
    return ParseDouble(element, name).value_or(fallback);
}

float XmlGetFloat(const tinyxml2::XMLElement* element, const char* name, float fallback)
{
    return ParseFloat(element, name).value_or(fallback);
}

std::int32_t XmlGetInt(const tinyxml2::XMLElement* element, const char* name, std::int32_t fallback)
{
    return ParseInt(element, name).value_or(fallback);
}

std::int32_t XmlGetPositiveInt(const tinyxml2::XMLElement* element, const char* name, std::int32_t fallback)
{
    const auto value = ParseInt(element, name);
    // "0" and "-3" both give fallback, which is itself returned without a range test.
    return value && *value > 0 ? *value : fallback;
}

bool XmlGetBool(const tinyxml2::XMLElement* element, const char* name, bool fallback)
{
    const auto value = ParseInt(element, name);
    // A parsed 0 is false even when fallback is true; "-1" is true.
    return value ? *value != 0 : fallback;
}

std::optional<double> XmlGetOptionalDouble(const tinyxml2::XMLElement* element, const char* name)
{
    return ParseDouble(element, name);
}

std::optional<float> XmlGetOptionalFloat(const tinyxml2::XMLElement* element, const char* name)
{
    return ParseFloat(element, name);
}

std::optional<std::int32_t> XmlGetOptionalInt(const tinyxml2::XMLElement* element, const char* name)
{
    return ParseInt(element, name);
}

std::optional<std::uint32_t> XmlGetOptionalUnsigned(const tinyxml2::XMLElement* element, const char* name)
{
    const auto value = ParseInt(element, name);
    // Negatives must be rejected before the cast, which would turn -1 into 4294967295.
    if (! value || *value < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

} // namespace qel
