#pragma once

#include <cstdint>

#include "foundation/String.h"

namespace qel
{

class ProcessingElement;

/** The engine source a legacy modulation source code names: "$Keygroup/…" and "$Program/…" name
    the envelopes and LFOs the legacy conversions create, "@…" the synth tree's implicit sources
    (code 10: "@MIDI CC <controller>", code 13: the modulation wheel). Empty above 20. */
[[nodiscard]] String LegacyModulationSource(std::uint32_t code, std::int32_t controller);

/** True for the codes whose LFO depth follows the modulation wheel (11, 12, 18, 19). */
[[nodiscard]] bool LegacyModulationFollowsWheel(std::uint32_t code) noexcept;

/** Adds the routing to the element's parameter: a saved modulation connection of that name from
    the code's source with ratio amount and, for the wheel codes, an unnamed connection from
    controller 1 onto that connection's Ratio. A code above 20 names no source: nothing is added
    and the routing is logged. While the element is being built (no lock is taken). */
void ConnectLegacyModulation(ProcessingElement& element, std::uint32_t code, const String& name,
                             std::uint32_t parameterId, std::int32_t controller, float amount);

/** The legacy preset form of the map: codes 0 to 20 as ConnectLegacyModulation, and 21 (controller
    34), 22 (poly aftertouch), 24-27 (the LFOs with their depth on channel aftertouch), 28 and 29
    (velocity). 23 and codes above 29 name no source: nothing is added and the routing is logged. */
void ConnectPresetModulation(ProcessingElement& element, std::uint32_t code, const String& name,
                             std::uint32_t parameterId, std::int32_t controller, float amount);

} // namespace qel
