#include <gtest/gtest.h>

#include <map>

#include "effects/delay-reverb/DelayReverbElementTypes.h"
#include "effects/dynamics/DynamicsElementTypes.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/events/EventElementTypes.h"
#include "engine/modulation/MidiEventModulation.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/SynthElementTypes.h"
#include "engine/units/UnitElementTypes.h"
#include "script/ScriptElementTypes.h"

namespace qel
{
namespace
{

std::int32_t HostAttribute(const ParameterRegistry& registry, std::uint32_t id)
{
    if (const auto* d = registry.FindInt(id))
        return d->GetHostAttribute();
    if (const auto* d = registry.FindString(id))
        return d->GetHostAttribute();
    if (const auto* d = registry.FindFloat(id))
        return d->GetHostAttribute();
    return -1;
}

TEST(HostDisplayHints, EveryRegisteredDescriptionOfTheseParametersCarriesItsHint)
{
    RegisterBuiltInElementTypes({ &RegisterElementModelTypes, &RegisterSynthElementTypes, &RegisterSynthOscillatorTypes,
                                  &RegisterSampleOscillatorTypes, &RegisterModulationElementTypes, &RegisterEventElementTypes,
                                  &RegisterUnitElementTypes, &RegisterScriptElementTypes, &RegisterDelayReverbElementTypes,
                                  &RegisterDynamicsElementTypes });
    // Descriptions are registered when their element type first builds one.
    for (const auto& type : ElementFactory::Instance().GetTypeNames())
        (void) ElementFactory::Instance().Create(type);

    const std::map<std::string, std::int32_t> hints { { "Retrigger", 4 }, { "InterpolationMode", 4 }, { "SamplePath", 7 } };
    const auto& registry = ParameterRegistry::GetInstance();
    std::map<std::string, int> seen;
    for (std::uint32_t id = 1; id < (1u << 16); ++id)
    {
        if (! registry.IsRegistered(id))
            continue;
        const std::string name = registry.GetName(id).CStr();
        if (const auto hint = hints.find(name); hint != hints.end())
        {
            ++seen[name];
            EXPECT_EQ(HostAttribute(registry, id), hint->second) << name << " (id " << id << ")";
        }
    }
    for (const auto& [name, hint] : hints)
        EXPECT_GT(seen[name], 0) << "no registered " << name;

    EXPECT_EQ(HostAttribute(registry, MidiEventModulation::GetTypeParameterId()), 5);
    EXPECT_EQ(HostAttribute(registry, MidiEventModulation::GetSubTypeParameterId()), 5);
}

} // namespace
} // namespace qel
