#include "effects/drive/DriveParameters.h"

#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/String.h"

#include <string>
#include <vector>

namespace qel
{

std::uint32_t RegisterOversamplingParameter()
{
    ParameterDescription<int> description("Oversampling", 0, 0, 4, ParameterUnit::Generic, 4,
                                          ParameterAccess::ReadWrite, ParameterScope::Element);
    description.SetValueToTextFunction(
        [](const Element*, int value) {
            return value < 1 ? String("None") : String((std::to_string(1 << (value < 30 ? value : 30)) + "x").c_str());
        });
    description.SetFlag(ParameterFlags::Modulatable, false);
    return ParameterRegistry::GetInstance().RegisterInt(description);
}

std::uint32_t RegisterNamedDriveInt(const char* name, int defaultValue, std::initializer_list<const char*> names,
                                    ParameterScope scope)
{
    const std::vector<String> texts(names.begin(), names.end());
    ParameterDescription<int> description(name, defaultValue, 0, static_cast<int>(texts.size()) - 1,
                                          ParameterUnit::Generic, 4, ParameterAccess::ReadWrite, scope);
    if (scope == ParameterScope::Element)
        description.SetFlag(ParameterFlags::Modulatable, false);
    description.SetValueToTextFunction(
        [texts](const Element*, int value)
        {
            return value >= 0 && static_cast<std::size_t>(value) < texts.size() ? texts[static_cast<std::size_t>(value)]
                                                                                : String("");
        });
    return ParameterRegistry::GetInstance().RegisterInt(description);
}

std::uint32_t RegisterDriveFloat(const char* name, const char* displayName, float min, float max, ParameterUnit unit,
                                 float defaultValue)
{
    ParameterDescription<float> description(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                            ParameterScope::State, defaultValue);
    if (displayName != nullptr)
        description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

} // namespace qel
