#pragma once

#include "engine/parameters/ParameterUnit.h"

#include <cstdint>
#include <span>
#include <utility>

namespace tinyxml2
{
class XMLElement;
} // namespace tinyxml2

namespace qel
{

class Element;

/** Parameter plumbing the chorus, flanger, cross phaser and analog chorus/flanger share: their
    state-scope floats, the generic "Param%1" ids and the old attributes of version -1 documents.
    Message thread. */
namespace modulation_parameters
{

/** Registers a read-write, state-scope float; displayName (when not null) is shown for it. */
std::uint32_t RegisterFloat(const char* name, const char* displayName, float min, float max, ParameterUnit unit,
                            float defaultValue);

/** True, with the effect's own id in mapped, when parameterId is the i-th generic id and generic
    has an i-th entry. */
[[nodiscard]] bool MapGenericId(std::uint32_t parameterId, std::span<const std::uint32_t> generic,
                                std::uint32_t& mapped) noexcept;

/** The old "WetMix" on mixId: a percent above 1 taken as a fraction, 1 when it is missing. */
void ReadLegacyWetMix(Element& effect, const tinyxml2::XMLElement& xml, std::uint32_t mixId);

/** Each old attribute present in xml, set unchanged on its id. */
void ReadLegacyFloats(Element& effect, const tinyxml2::XMLElement& xml,
                      std::span<const std::pair<const char*, std::uint32_t>> legacy);

} // namespace modulation_parameters

} // namespace qel
