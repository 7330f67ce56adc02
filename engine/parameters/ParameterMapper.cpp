/*
 * Supplies the block loop for mappers without their own, one virtual call per value.
 */
#include "engine/parameters/ParameterMapper.h"

namespace qel
{

void ParameterMapper::MapBlock(const Element* element, float* values, std::uint32_t count) const noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
        Map(element, values[i]);
}

} // namespace qel
