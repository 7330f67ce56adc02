/*
 * Shared helpers for modulation effects: one registers a float parameter, one turns a generic id
 * into an effect's own id, and two carry old XML attributes over to parameters. They keep no state
 * of their own. An effect registers first, since the other helpers work on the ids that
 * registration returns.
 */
#include "effects/modulation/ModulationEffectParameters.h"

#include "engine/element/Element.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

namespace qel::modulation_parameters
{

std::uint32_t RegisterFloat(const char* name, const char* displayName, float min, float max, ParameterUnit unit,
                            float defaultValue)
{
    ParameterDescription<float> description(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                            ParameterScope::State, defaultValue);
    if (displayName != nullptr)
        description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

// With base 1000 and four entries, 1003 gives generic[3], while 1004 returns false and leaves
// mapped untouched.
bool MapGenericId(std::uint32_t parameterId, std::span<const std::uint32_t> generic, std::uint32_t& mapped) noexcept
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // The test against base comes first because the unsigned subtraction would wrap for a smaller
    // id.
    if (parameterId < base || parameterId - base >= generic.size())
        return false;
    mapped = generic[parameterId - base];
    return true;
}

void ReadLegacyWetMix(Element& effect, const tinyxml2::XMLElement& xml, std::uint32_t mixId)
{
    float m = 1.0f;
    if (xml.QueryFloatAttribute("WetMix", &m) == tinyxml2::XML_SUCCESS)
    {
        // 35 becomes 0.35, while 0.5 and exactly 1 are kept as fractions.
        if (m > 1.0f)
            m *= 0.01f;
    }
    else
        m = 1.0f;
    // Set even when the attribute is missing or unreadable, unlike in ReadLegacyFloats, so an old
    // document ends fully wet by default.
    effect.SetFloatParameter(mixId, m);
}

void ReadLegacyFloats(Element& effect, const tinyxml2::XMLElement& xml,
                      std::span<const std::pair<const char*, std::uint32_t>> legacy)
{
    for (const auto& [name, id] : legacy)
    {
        float value = 0.0f;
        // A missing or unparsable attribute leaves the parameter at the value it already has.
        if (xml.QueryFloatAttribute(name, &value) == tinyxml2::XML_SUCCESS)
            effect.SetFloatParameter(id, value);
    }
}

} // namespace qel::modulation_parameters
