#pragma once

#include "engine/parameters/ParameterUnit.h"

#include <tinyxml2.h>

#include <cstdint>
#include <optional>
#include <span>

namespace qel
{

/** An attribute read as a float the way "%f" reads it (leading blanks skipped, an optional sign,
    text after the number ignored), but always with "." as the decimal mark, whatever the
    process locale: nothing when absent or when the text does not start with a number. Any
    thread, for an element no other thread changes. */
[[nodiscard]] std::optional<float> ReadLegacyFloat(const tinyxml2::XMLElement& xml, const char* name);

/** The generic id "Param%1" with %1 = i becomes targets[i] (the element model's generic ids are
    consecutive from base); any other id is returned unchanged. */
[[nodiscard]] std::uint32_t MapGenericParameterId(std::uint32_t parameterId, std::uint32_t base,
                                                  std::span<const std::uint32_t> targets) noexcept;

/** Registers a plain float parameter of the element's state (linear, read-write) and returns its
    id. At start-up, before any audio runs. */
std::uint32_t RegisterStateFloat(const char* name, float min, float max, ParameterUnit unit, float defaultValue);

} // namespace qel
