#pragma once

#include "engine/parameters/ParameterMapper.h"

namespace qel
{

/** A power-law mapping, for times and gains whose useful settings crowd at one end.

    Unipolar (the usual case): value = min + (max - min) * position^p. Bipolar, when min equals
    -max exactly: the position is spread to x = 2 * position - 1 and value = |x|^p * max for x >= 0,
    |x|^p * min below, so position 0.5 maps to 0 and the two halves mirror each other.

    p comes from a curve c (p = -log2(0.5 - 0.5 * c): curve 0 is linear, positive curves push the
    middle towards min, curve 0.9 gives p = log2(20)), or from one point the mapping must pass
    through (a position and its value, e.g. 0 dB at position 0.8 for a gain).

    Not guarded: a negative position in the unipolar form gives not-a-number; curve 1 gives an
    infinite exponent, curve -1 exponent 0 (every position maps to max); min equal to max makes
    Unmap divide by zero.
*/
class CurveMapper final : public ParameterMapper
{
public:
    /** From a curve, nominally -1 < curve < 1. */
    CurveMapper(float minimum, float maximum, float curve) noexcept;

    /** From one point: position maps to value (unipolar form). */
    CurveMapper(float minimum, float maximum, float position, float value) noexcept;

    void Map(const Element* element, float& value) const noexcept override;
    void Unmap(const Element* element, float& value) const noexcept override;

    [[nodiscard]] float GetExponent() const noexcept { return exponent; }
    [[nodiscard]] bool IsBipolar() const noexcept { return bipolar; }

private:
    float exponent = 1.0f;
    float inverseExponent = 1.0f;
    bool bipolar = false;
};

} // namespace qel
