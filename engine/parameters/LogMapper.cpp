#include "engine/parameters/LogMapper.h"

#include "engine/parameters/ElementQueries.h"
#include "engine/parameters/LinearParameterMapper.h"

#include <cmath>

namespace qel
{

LogMapper::LogMapper(float minimum, float maximum, float offsetToAdd) noexcept
    : ParameterMapper(minimum, maximum),
      lnMin(std::log(static_cast<double>(minimum) + static_cast<double>(offsetToAdd))),
      lnMax(std::log(static_cast<double>(maximum) + static_cast<double>(offsetToAdd))),
      lnSpan(lnMax - lnMin),
      offset(offsetToAdd)
{
}

void LogMapper::Map(const Element*, float& value) const noexcept
{
    MapLog(&value, 1);
}

void LogMapper::MapBlock(const Element*, float* values, std::uint32_t count) const noexcept
{
    MapLog(values, count);
}

void LogMapper::MapLog(float* values, std::uint32_t count) const noexcept
{
    // The exponential is double precision; the offset is taken off in single precision.
    const float offsetAsFloat = static_cast<float>(offset);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const double e = std::exp(std::fma(lnSpan, static_cast<double>(values[i]), lnMin));
        values[i] = static_cast<float>(e) - offsetAsFloat;
    }
}

void LogMapper::Unmap(const Element*, float& value) const noexcept
{
    value = static_cast<float>((std::log(offset + static_cast<double>(value)) - lnMin) / lnSpan);
}

void SyncLogMapper::Map(const Element* element, float& value) const noexcept
{
    if (IsSyncedToHost(element))
        MapToTempoSync(value);
    else
        MapLog(&value, 1);
}

void SyncLogMapper::MapBlock(const Element* element, float* values, std::uint32_t count) const noexcept
{
    if (IsSyncedToHost(element))
        MapBlockToTempoSync(values, count);
    else
        MapLog(values, count);
}

void SyncLogMapper::Unmap(const Element* element, float& value) const noexcept
{
    if (IsSyncedToHost(element))
        UnmapFromTempoSync(value);
    else
        LogMapper::Unmap(element, value);
}

BipolarLogMapper::BipolarLogMapper(float bound, float offset) noexcept
    : ParameterMapper(-bound, bound), magnitude(0.0f, bound, offset)
{
}

void BipolarLogMapper::Map(const Element*, float& value) const noexcept
{
    const float x = (value + value) - 1.0f;
    const float offsetAsFloat = static_cast<float>(magnitude.offset);
    // The exponent depends on |x| only, so the two halves mirror exactly.
    const double exponent = std::fma(magnitude.lnSpan, std::fabs(static_cast<double>(x)), magnitude.lnMin);
    const float e = static_cast<float>(std::exp(exponent));
    value = x >= 0.0f ? e - offsetAsFloat : offsetAsFloat - e;
}

void BipolarLogMapper::Unmap(const Element*, float& value) const noexcept
{
    const double v = value;
    const double r = v >= 0.0 ? (std::log(magnitude.offset + v) - magnitude.lnMin) / magnitude.lnSpan
                              : (magnitude.lnMin - std::log(magnitude.offset - v)) / magnitude.lnSpan;
    value = std::fma(0.5f, static_cast<float>(r), 0.5f);
}

} // namespace qel
