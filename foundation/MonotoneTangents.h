#pragma once

#include <cstdint>

namespace qel
{

/** Tangents for a cubic Hermite curve through a periodic sequence of n values (index n wraps to
    0), limited so the curve does not overshoot: central differences first, then per segment j
    (from j to j + 1, in increasing j, the last one wrapping to 0) with rise d:
    - a flat segment (|d| < 1e-10) pulls both end tangents to 0;
    - otherwise a tangent pointing against d is pulled to 0 and one steeper than 3d to 3d;
    a tangent only ever shrinks in magnitude. At a strict local extremum the tangent becomes 0.

    values and tangents are separate buffers of n floats. Allocation-free: any thread. */
void ComputePeriodicMonotoneTangents(const float* values, float* tangents, std::uint32_t n) noexcept;

} // namespace qel
