#pragma once

#include "engine/parameters/ParameterUnit.h"

#include <cstdint>
#include <initializer_list>

namespace qel
{

/** Registers a float over a range with the log mapper (offset as given) and a host unit code;
    a display name when one is given. Static initialisation. */
std::uint32_t RegisterLogDriveFloat(const char* name, const char* displayName, float min, float max, ParameterUnit unit,
                                    float defaultValue, float mapperOffset, std::int32_t hostUnit);

/** Registers an int over min..max, style word 4, whose value v shows texts[v + textOffset] (an
    empty text outside the table). Static initialisation. */
std::uint32_t RegisterIndexedDriveInt(const char* name, int defaultValue, int min, int max,
                                      std::initializer_list<const char*> texts, int textOffset);

} // namespace qel
