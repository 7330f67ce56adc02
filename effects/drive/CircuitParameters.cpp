#include "effects/drive/CircuitParameters.h"

#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/String.h"

#include <memory>
#include <vector>

namespace qel
{

std::uint32_t RegisterLogDriveFloat(const char* name, const char* displayName, float min, float max, ParameterUnit unit,
                                    float defaultValue, float mapperOffset, std::int32_t hostUnit)
{
    ParameterDescription<float> description(name, min, max, unit, hostUnit,
                                            std::make_shared<LogMapper>(min, max, mapperOffset),
                                            ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    if (displayName != nullptr)
        description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

std::uint32_t RegisterIndexedDriveInt(const char* name, int defaultValue, int min, int max,
                                      std::initializer_list<const char*> texts, int textOffset)
{
    const std::vector<String> table(texts.begin(), texts.end());
    ParameterDescription<int> description(name, defaultValue, min, max, ParameterUnit::Generic, 4);
    description.SetValueToTextFunction(
        [table, textOffset](const Element*, int value)
        {
            const long long at = static_cast<long long>(value) + textOffset;
            return at >= 0 && at < static_cast<long long>(table.size()) ? table[static_cast<std::size_t>(at)]
                                                                        : String("");
        });
    return ParameterRegistry::GetInstance().RegisterInt(description);
}

} // namespace qel
