/*
 * Small helpers for effects: reading a float attribute independently of the locale, turning a
 * generic parameter id into an effect's own, and registering a float parameter of the element's
 * state.
 */
#include "effects/dynamics/DynamicsSupport.h"

#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <charconv>
#include <cstring>

namespace qel
{

std::optional<float> ReadLegacyFloat(const tinyxml2::XMLElement& xml, const char* name)
{
    const char* text = xml.Attribute(name);
    if (text == nullptr)
        return std::nullopt;
    // from_chars skips no blanks and accepts no '+', so both are handled by hand first. "  -0.5 x"
    // ends up as 0.5 with negative set, which returns -0.5.
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    if (*text == '+' || *text == '-')
        return std::nullopt; // "%f" takes one sign only; from_chars would take a second '-'
    float value = 0.0f;
    // A number too large for a float also sets ec, so "1e60" yields nothing rather than infinity.
    const auto result = std::from_chars(text, text + std::strlen(text), value, std::chars_format::general);
    if (result.ec != std::errc())
        return std::nullopt;
    return negative ? -value : value;
}

std::uint32_t MapGenericParameterId(std::uint32_t parameterId, std::uint32_t base,
                                    std::span<const std::uint32_t> targets) noexcept
{
    // The first test keeps the unsigned subtraction from wrapping. With base 100 and three
    // targets, 102 gives targets[2], while 99 and 103 come back unchanged.
    if (parameterId >= base && parameterId - base < targets.size())
        return targets[parameterId - base];
    return parameterId;
}

std::uint32_t RegisterStateFloat(const char* name, float min, float max, ParameterUnit unit, float defaultValue)
{
    ParameterDescription<float> description(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                            ParameterScope::State, defaultValue);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

} // namespace qel
