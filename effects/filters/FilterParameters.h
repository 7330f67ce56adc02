#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <initializer_list>

namespace qel
{

/** Ids of the three parameters most filter effects share: "Freq" (20 to 20000 Hz, shown with the
    nearest note), "Q" (shown as "Resonance", 0 to 1 in percent) and "KeyTracking" (shown as
    "Key Tracking", 0 to 1 in percent). Program importers and the route loader refer to them too. */
struct FilterParameterIds
{
    std::uint32_t freq = 0;
    std::uint32_t q = 0;
    std::uint32_t keyTracking = 0;
};

/** Registers the three shared descriptions once per process (during static initialisation, at
    the latest by the first call) and returns their ids. Any thread. */
const FilterParameterIds& RegisterFilterParameters();

/** Registers an effect's own named int parameter ("Mode", "Type", "Slope"): a range 0 to the
    last name, shown by name (not read back from the name), default flags; the display name is the
    name unless one is given; a help text when given. Message thread, at static initialisation. */
std::uint32_t RegisterNamedIntParameter(const char* name, int defaultValue, std::initializer_list<const char*> names,
                                        const char* displayName = nullptr, const char* help = nullptr);

/** The key-tracked cut-off: freq x 2^(keyTracking x (note - 60) / 12), note 60 being C3. */
[[nodiscard]] float KeyTrackedFrequency(float freq, float keyTracking, float note) noexcept;

} // namespace qel
