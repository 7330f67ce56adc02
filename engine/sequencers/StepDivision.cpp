/*
 * Answers grid queries from one table whose row number is the index. The two lookups by index
 * share a fallback row, and a name that matches nothing ends at the same row.
 */
#include "engine/sequencers/StepDivision.h"

#include <cstring>

namespace qel
{

namespace step_division
{
struct Division
{
    const char* name;
    double stepsPerBar;
};
// Keep exactly numStepDivisions rows: a missing one would have a null name, which the strcmp below
// reads.
constexpr Division divisions[numStepDivisions] = {{"8", 8.0}, {"8T", 12.0}, {"16", 16.0}, {"16T", 24.0}, {"32", 32.0}};
constexpr std::int32_t sixteenths = 2;

constexpr const Division& At(std::int32_t index) noexcept
{
    return divisions[index >= 0 && index < numStepDivisions ? index : sixteenths];
}
} // namespace step_division

double StepsPerBar(std::int32_t index) noexcept
{
    return step_division::At(index).stepsPerBar;
}

const char* StepDivisionName(std::int32_t index) noexcept
{
    return step_division::At(index).name;
}

std::int32_t StepDivisionFromName(const String& name) noexcept
{
    for (std::int32_t i = 0; i < numStepDivisions; ++i)
        if (std::strcmp(name.CStr(), step_division::divisions[i].name) == 0)
            return i;
    return step_division::sixteenths;
}

} // namespace qel
