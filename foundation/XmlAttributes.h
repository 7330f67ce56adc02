#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <optional>

namespace qel
{

// Typed reads of XML attributes, shared by every reader of the engine's documents.
//
// Each finds the element's first attribute with exactly the given name and reads its text the way
// the C library's sscanf does with "%d", "%f" or "%lf": leading white space is skipped, text after
// the number is ignored, and text that does not start with a number does not parse. So "12abc"
// reads as 12, "0x10" as 0 (not as hexadecimal) and "true" not at all. A null element reads as one
// without the attribute.
//
// Thread safety: any thread, for an element no other thread changes.

/** The value, or fallback when the attribute is absent or does not parse. */
[[nodiscard]] double XmlGetDouble(const tinyxml2::XMLElement* element, const char* name, double fallback);
[[nodiscard]] float XmlGetFloat(const tinyxml2::XMLElement* element, const char* name, float fallback);
[[nodiscard]] std::int32_t XmlGetInt(const tinyxml2::XMLElement* element, const char* name, std::int32_t fallback);

/** The value when it parses and is greater than 0, otherwise fallback. */
[[nodiscard]] std::int32_t XmlGetPositiveInt(const tinyxml2::XMLElement* element, const char* name,
                                             std::int32_t fallback);

/** Read as an int: non-zero is true. "true" and "false" are not numbers and give fallback. */
[[nodiscard]] bool XmlGetBool(const tinyxml2::XMLElement* element, const char* name, bool fallback);

/** The value, or nothing when the attribute is absent or does not parse. */
[[nodiscard]] std::optional<double> XmlGetOptionalDouble(const tinyxml2::XMLElement* element, const char* name);
[[nodiscard]] std::optional<float> XmlGetOptionalFloat(const tinyxml2::XMLElement* element, const char* name);
[[nodiscard]] std::optional<std::int32_t> XmlGetOptionalInt(const tinyxml2::XMLElement* element, const char* name);

/** Read as an int; nothing when absent, unparsable or negative. */
[[nodiscard]] std::optional<std::uint32_t> XmlGetOptionalUnsigned(const tinyxml2::XMLElement* element,
                                                                  const char* name);

} // namespace qel
