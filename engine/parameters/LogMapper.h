#pragma once

#include "engine/parameters/ParameterMapper.h"

namespace qel
{

/** An exponential mapping for frequencies and most ranged values:
    value = exp(ln(min + offset) + position * (ln(max + offset) - ln(min + offset))) - offset.
    The offset lets a range start at 0 (offset > 0). Logarithms are double precision.

    Positions outside 0..1 extrapolate. A range end with end + offset not above 0 gives infinite or
    not-a-number logarithms; nothing checks it. */
class LogMapper : public ParameterMapper
{
public:
    LogMapper(float minimum, float maximum, float offset) noexcept;

    void Map(const Element* element, float& value) const noexcept override;
    void MapBlock(const Element* element, float* values, std::uint32_t count) const noexcept override;
    void Unmap(const Element* element, float& value) const noexcept override;

    [[nodiscard]] double GetOffset() const noexcept { return offset; }

protected:
    void MapLog(float* values, std::uint32_t count) const noexcept;

    friend class BipolarLogMapper;

    const double lnMin;
    const double lnMax;
    const double lnSpan;
    const double offset;
};

/** A log mapper that, while the owning element's "SyncToHost" switch is on, maps onto the 30
    tempo-synced note lengths exactly as SyncLinearParameterMapper does; with the switch off it is
    the log mapper. Used for delay times. */
class SyncLogMapper final : public LogMapper
{
public:
    using LogMapper::LogMapper;

    void Map(const Element* element, float& value) const noexcept override;
    void MapBlock(const Element* element, float* values, std::uint32_t count) const noexcept override;
    void Unmap(const Element* element, float& value) const noexcept override;
    [[nodiscard]] bool ReadsElement() const noexcept override { return true; }
};

/** An odd-symmetric log mapping over -bound..bound for bipolar frequencies: position 0.5 is 0,
    positions above it map through a log mapper over (0, bound) with the given offset, positions
    below it to the negated mirror value. The offset must be above 0. */
class BipolarLogMapper final : public ParameterMapper
{
public:
    BipolarLogMapper(float bound, float offset) noexcept;

    void Map(const Element* element, float& value) const noexcept override;
    void Unmap(const Element* element, float& value) const noexcept override;

private:
    const LogMapper magnitude;
};

} // namespace qel
