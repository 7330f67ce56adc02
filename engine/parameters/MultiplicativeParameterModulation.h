#pragma once

#include "engine/parameters/ParameterModulationType.h"

namespace qel
{

/** Scales the values down by a factor between 1 - |m| and 1, m being the ratio clamped to -1..1:
    factor = b + m * u, with u the route signal brought to 0..1 ((s + 1) / 2 for a bipolar source),
    b = 1 - m for m >= 0 and 1 for m < 0. A positive ratio keeps the value whole at u = 1, a
    negative one at u = 0. Used for gains, levels, depths and envelope times.

    A scalar ratio of 0, or a source polarity other than 0 or 1, does nothing. A constant source at
    exactly 1 with a scalar ratio of 1 leaves the values alone; a unipolar source then still sets
    changed when it was varying in the previous block, so the last varying block's factors get
    replaced. */
class MultiplicativeParameterModulation final : public ParameterModulationType
{
public:
    void Apply(const ModulationSignal& source, float* values, const float* ratio, bool ratioIsScalar,
               bool& single, bool& changed, std::uint32_t count) const noexcept override;
};

} // namespace qel
