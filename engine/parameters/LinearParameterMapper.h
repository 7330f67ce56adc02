#pragma once

#include "engine/parameters/ParameterMapper.h"

namespace qel
{

/** value = min + position * (max - min), one fused multiply-add; positions outside 0..1
    extrapolate. Unmap divides by max - min, so a range with min equal to max unmaps to infinity or
    not-a-number. */
class LinearParameterMapper : public ParameterMapper
{
public:
    LinearParameterMapper(float minimum, float maximum) noexcept;

    void Map(const Element* element, float& value) const noexcept override;
    void MapBlock(const Element* element, float* values, std::uint32_t count) const noexcept override;
    void Unmap(const Element* element, float& value) const noexcept override;

protected:
    void MapLinear(float* values, std::uint32_t count) const noexcept;

    const float span;
};

/** A linear mapper that, while the owning element's "SyncToHost" switch is on, maps onto the 30
    tempo-synced note lengths in beats instead (TempoSyncTable.h): position 0 is 128 beats,
    position 1 is 1/24 beat, positions outside 0..1 clamp to those ends. Unmapping a length takes
    the table entry at or below it. With the switch off, or without an element, it is exactly the
    linear mapper. MapBlock reads the switch once per call. */
class SyncLinearParameterMapper : public LinearParameterMapper
{
public:
    using LinearParameterMapper::LinearParameterMapper;

    void Map(const Element* element, float& value) const noexcept override;
    void MapBlock(const Element* element, float* values, std::uint32_t count) const noexcept override;
    void Unmap(const Element* element, float& value) const noexcept override;
    [[nodiscard]] bool ReadsElement() const noexcept override { return true; }
};

/** The synced mappers' table mapping, shared by the linear and log forms. Any thread. */
void MapToTempoSync(float& value) noexcept;
void MapBlockToTempoSync(float* values, std::uint32_t count) noexcept;
void UnmapFromTempoSync(float& value) noexcept;

} // namespace qel
