// The filter effects' shared "Freq" description. It lives here until the filter effects have a
// home of their own; its id is what the element model needs of it.

#include "engine/element/FilterFreqDescription.h"

#include <memory>

#include "engine/parameters/FrequencyValueText.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
std::uint32_t RegisterFreq()
{
    ParameterDescription<float> freq("Freq", 20.0f, 20000.0f, ParameterUnit::Hertz, 7,
                                     std::make_shared<LogMapper>(20.0f, 20000.0f, 0.0f), ParameterAccess::ReadWrite,
                                     ParameterScope::State, 1000.0f);
    freq.SetValueToTextFunction(&FrequencyValueToText);
    freq.SetTextToValueFunction(&FrequencyTextToValue);
    return ParameterRegistry::GetInstance().RegisterFloat(freq);
}

[[maybe_unused]] const std::uint32_t filterFreqDescriptionRegisteredAtStart = GetFilterFreqParameterId();
} // namespace

std::uint32_t GetFilterFreqParameterId()
{
    static const std::uint32_t id = RegisterFreq();
    return id;
}

} // namespace qel
