#pragma once

#include "engine/parameters/ParameterModulationType.h"

namespace qel
{

/** Adds the route signal times the ratio: values[i] += s[i] * r[i]. Neither the ratio nor the
    result is clamped; a scalar ratio of 0 does nothing and leaves changed alone. */
class AdditiveParameterModulation final : public ParameterModulationType
{
public:
    void Apply(const ModulationSignal& source, float* values, const float* ratio, bool ratioIsScalar,
               bool& single, bool& changed, std::uint32_t count) const noexcept override;
};

} // namespace qel
