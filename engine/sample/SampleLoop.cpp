/*
 * Holds the loop points and turns the cross-fade settings into two gain tables. The tables depend
 * on the curve point, the length and both loop points, so several changes can be made with
 * recompute off and followed by one UpdateCrossFadeTables.
 */
#include "engine/sample/SampleLoop.h"

#include <algorithm>
#include <cmath>

namespace qel
{

namespace
{
// The curve exponents divide by ln X and ln (1 - X): points on the edges of the unit square
// would give infinite or undefined gains, so they are pulled just inside it.
constexpr double curveEdge = 1.0e-6;

double Inside(float value) noexcept
{
    // NaN would pass through clamp unchanged, so non-finite values become the middle of the range.
    if (! std::isfinite(value))
        return 0.5;
    return std::clamp(static_cast<double>(value), curveEdge, 1.0 - curveEdge);
}
} // namespace

SampleLoop::SampleLoop(std::int32_t loopType, std::uint32_t loopStart, std::uint32_t loopEnd) noexcept
    : type(loopType), start(loopStart), end(loopEnd)
{
}

void SampleLoop::SetCrossFadeX(float x, bool recompute)
{
    crossFadeX = x;
    if (recompute)
        UpdateCrossFadeTables();
}

void SampleLoop::SetCrossFadeY(float y, bool recompute)
{
    crossFadeY = y;
    if (recompute)
        UpdateCrossFadeTables();
}

void SampleLoop::SetCrossFadeLength(std::uint32_t length, bool recompute)
{
    crossFadeLength = length;
    if (recompute)
        UpdateCrossFadeTables();
}

std::uint32_t SampleLoop::GetEffectiveCrossFadeLength() const noexcept
{
    // The test keeps the unsigned subtraction from wrapping. Length 1000 with Start 300 and End
    // 800 gives min(1000, 300, 500) = 300.
    const std::uint32_t loopLength = end > start ? end - start : 0;
    return std::min({ crossFadeLength, start, loopLength });
}

void SampleLoop::UpdateCrossFadeTables()
{
    const std::uint32_t length = GetEffectiveCrossFadeLength();
    const double x = Inside(crossFadeX);
    const double y = Inside(crossFadeY);
    // Both logarithms are negative, so the exponents are positive and the gains stay within 0 to
    // 1. With X 0.5 and Y 0.6666 both are about 0.585; for L = 4, i = 2 gives 0.6666 in both
    // tables.
    const double inExponent = std::log(y) / std::log(x);
    const double outExponent = std::log(y) / std::log(1.0 - x);

    fadeIn.resize(length);
    fadeOut.resize(length);
    for (std::uint32_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / static_cast<double>(length);
        fadeIn[i] = static_cast<float>(std::pow(t, inExponent));
        fadeOut[i] = static_cast<float>(std::pow(1.0 - t, outExponent));
    }
}

bool SampleLoop::operator==(const SampleLoop& other) const noexcept
{
    return type == other.type && start == other.start && end == other.end && crossFade == other.crossFade
           && crossFadeX == other.crossFadeX && crossFadeY == other.crossFadeY
           && crossFadeLength == other.crossFadeLength;
}

} // namespace qel
