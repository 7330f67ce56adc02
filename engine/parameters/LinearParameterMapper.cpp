#include "engine/parameters/LinearParameterMapper.h"

#include "engine/parameters/ElementQueries.h"
#include "engine/parameters/TempoSyncTable.h"

#include <cmath>

namespace qel
{

LinearParameterMapper::LinearParameterMapper(float minimum, float maximum) noexcept
    : ParameterMapper(minimum, maximum), span(maximum - minimum)
{
}

void LinearParameterMapper::Map(const Element*, float& value) const noexcept
{
    value = std::fma(value, span, min);
}

void LinearParameterMapper::MapBlock(const Element*, float* values, std::uint32_t count) const noexcept
{
    MapLinear(values, count);
}

void LinearParameterMapper::MapLinear(float* values, std::uint32_t count) const noexcept
{
    // Same formula as Map, so a block gives exactly the per-value results.
    for (std::uint32_t i = 0; i < count; ++i)
        values[i] = std::fma(values[i], span, min);
}

void LinearParameterMapper::Unmap(const Element*, float& value) const noexcept
{
    value = (value - min) / (max - min);
}

void SyncLinearParameterMapper::Map(const Element* element, float& value) const noexcept
{
    if (IsSyncedToHost(element))
        MapToTempoSync(value);
    else
        LinearParameterMapper::Map(element, value);
}

void SyncLinearParameterMapper::MapBlock(const Element* element, float* values, std::uint32_t count) const noexcept
{
    if (IsSyncedToHost(element))
        MapBlockToTempoSync(values, count);
    else
        MapLinear(values, count);
}

void SyncLinearParameterMapper::Unmap(const Element* element, float& value) const noexcept
{
    if (IsSyncedToHost(element))
        UnmapFromTempoSync(value);
    else
        LinearParameterMapper::Unmap(element, value);
}

void MapToTempoSync(float& value) noexcept
{
    value = TempoSyncNotes[GetTempoSyncPositionFromNormalised(value)].beats;
}

void MapBlockToTempoSync(float* values, std::uint32_t count) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
        MapToTempoSync(values[i]);
}

void UnmapFromTempoSync(float& value) noexcept
{
    // 1/29 is rounded to a float first and the product rounded again, so some positions land one
    // float below i / 29; Map rounds them back to the same entry.
    constexpr float step = 1.0f / static_cast<float>(TempoSyncNoteCount - 1);
    const std::size_t position = GetTempoSyncPosition(value);
    value = position + 1 < TempoSyncNoteCount ? static_cast<float>(position) * step : 1.0f;
}

} // namespace qel
