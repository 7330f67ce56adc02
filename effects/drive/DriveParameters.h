#pragma once

#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterUnit.h"

#include <cstdint>
#include <initializer_list>

namespace qel
{

/** Registers an "Oversampling" description: an element-level, unmodulated int 0..4 shown as
    "None", "2x", "4x", "8x", "16x". Each drive type registers its own. Static initialisation. */
std::uint32_t RegisterOversamplingParameter();

/** Registers a named int parameter ("Mode"): range 0 to the last name, shown by name, style
    word 4; an element-level one is not modulated. Static initialisation. */
std::uint32_t RegisterNamedDriveInt(const char* name, int defaultValue, std::initializer_list<const char*> names,
                                    ParameterScope scope = ParameterScope::State);

/** Registers a float with the linear mapper and the default flags (saved, modulated); a display
    name when one is given. Static initialisation. */
std::uint32_t RegisterDriveFloat(const char* name, const char* displayName, float min, float max, ParameterUnit unit,
                                 float defaultValue);

} // namespace qel
