#include "engine/element/ElementParameterIds.h"

#include "engine/element/Element.h"
#include "engine/parameters/ElementQueries.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/String.h"

namespace qel
{

namespace
{
ElementParameterIds Register()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    ElementParameterIds ids;

    ParameterDescription<String> displayType("DisplayType", "Element", ParameterAccess::ReadOnly,
                                             ParameterScope::Element);
    displayType.SetFlag(ParameterFlags::Saved, false);
    ids.displayType = registry.RegisterString(displayType);

    ParameterDescription<float> memorySize("MemorySize", 1.0f, 0.0f, ParameterUnit::Megabyte, 0, nullptr,
                                           ParameterAccess::ReadOnly, ParameterScope::Element, 0.0f);
    memorySize.SetFlag(ParameterFlags::Saved | ParameterFlags::Modulatable, false);
    ids.memorySize = registry.RegisterFloat(memorySize);

    ids.bypass = registry.RegisterBool(ParameterDescription<bool>("Bypass", false));

    for (std::size_t i = 0; i < ElementParameterIds::numGenericParameters; ++i)
        ids.generic[i] = registry.RegisterName(String("Param%1").Arg(static_cast<int>(i)));

    // The parameter layer's synced mappers and value texts ask elements whether they follow the
    // host tempo through this query.
    SetSyncToHostQuery([](const Element& element) noexcept { return element.FollowsHostTempo(); });

    return ids;
}

// Registers at static initialisation, as every element type does with its own names.
[[maybe_unused]] const ElementParameterIds& elementParameterIdsRegisteredAtStart = ElementParameterIds::Get();
} // namespace

const ElementParameterIds& ElementParameterIds::Get()
{
    static const ElementParameterIds ids = Register();
    return ids;
}

} // namespace qel
