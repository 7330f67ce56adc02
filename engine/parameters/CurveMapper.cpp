/*
 * Shapes a normalised position into a parameter range with a power law, and back again. Both
 * constructors reduce their input to an exponent and its reciprocal, so Map and Unmap need one pow
 * call each.
 */
#include "engine/parameters/CurveMapper.h"

#include <cmath>

namespace qel
{

CurveMapper::CurveMapper(float minimum, float maximum, float curve) noexcept
    : ParameterMapper(minimum, maximum), bipolar(minimum == -maximum)
{
    // Single-precision constants: -1 / ln 2 and ln 2.
    const float logHalfSpan = std::log(0.5f - 0.5f * curve);
    exponent = logHalfSpan * -1.44269502f;
    inverseExponent = -0.693147182f / logHalfSpan;
}

CurveMapper::CurveMapper(float minimum, float maximum, float position, float value) noexcept
    : ParameterMapper(minimum, maximum), bipolar(minimum == -maximum)
{
    // Solves position^p = (value - minimum) / (maximum - minimum) for p: position 0.5 and value
    // 0.25 in the range 0 to 1 give p = 2.
    exponent = std::log((value - minimum) / (maximum - minimum)) / std::log(position);
    inverseExponent = 1.0f / exponent;
}

void CurveMapper::Map(const Element*, float& value) const noexcept
{
    if (!bipolar)
    {
        value = std::fma(max - min, std::pow(value, exponent), min);
        return;
    }

    const float x = (value + value) - 1.0f;
    const float shaped = std::pow(std::fabs(x), exponent);
    value = x >= 0.0f ? shaped * max : shaped * min;
}

void CurveMapper::Unmap(const Element*, float& value) const noexcept
{
    if (!bipolar)
    {
        value = std::pow((value - min) / (max - min), inverseExponent);
        return;
    }

    // With min below zero, a negative value divided by min is positive, which pow needs; the sign
    // is put back afterwards.
    const float shaped = value >= 0.0f ? std::pow(value / max, inverseExponent)
                                       : -std::pow(value / min, inverseExponent);
    value = std::fma(0.5f, shaped, 0.5f);
}

} // namespace qel
