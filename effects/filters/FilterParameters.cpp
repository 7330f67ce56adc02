#include "effects/filters/FilterParameters.h"

#include "engine/element/FilterFreqDescription.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <cmath>
#include <vector>

namespace qel
{

namespace
{

std::uint32_t RegisterFraction(const char* name, const char* displayName, const char* help)
{
    ParameterDescription<float> description(name, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                            ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
    description.SetDisplayName(displayName);
    if (help != nullptr)
        description.SetDescriptionText(help);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

FilterParameterIds RegisterAll()
{
    FilterParameterIds ids;
    ids.freq = GetFilterFreqParameterId();
    ids.q = RegisterFraction("Q", "Resonance", nullptr);
    ids.keyTracking = RegisterFraction(
        "KeyTracking", "Key Tracking",
        "Filter key tracking relative to C3. if C4 is played with KeyTracking at 100%, the filter freq will be one "
        "octave higher than the parameters value. Tune the filter freq to C3 for the filter freq to follow the "
        "note's frequency");
    return ids;
}

[[maybe_unused]] const FilterParameterIds& filterParametersRegisteredAtStart = RegisterFilterParameters();

} // namespace

const FilterParameterIds& RegisterFilterParameters()
{
    static const FilterParameterIds ids = RegisterAll();
    return ids;
}

std::uint32_t RegisterNamedIntParameter(const char* name, int defaultValue, std::initializer_list<const char*> names,
                                        const char* displayName, const char* help)
{
    const std::vector<String> texts(names.begin(), names.end());
    ParameterDescription<int> description(name, defaultValue, 0, static_cast<int>(texts.size()) - 1,
                                          ParameterUnit::Generic, 4);
    description.SetValueToTextFunction([texts](const Element*, int value) {
        return value >= 0 && static_cast<std::size_t>(value) < texts.size() ? texts[static_cast<std::size_t>(value)]
                                                                             : String("");
    });
    if (displayName != nullptr)
        description.SetDisplayName(displayName);
    if (help != nullptr)
        description.SetDescriptionText(help);
    return ParameterRegistry::GetInstance().RegisterInt(description);
}

float KeyTrackedFrequency(float freq, float keyTracking, float note) noexcept
{
    return freq * std::exp2(keyTracking * (note - 60.0f) / 12.0f);
}

} // namespace qel
