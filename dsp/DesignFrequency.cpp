/*
 * Forces a requested cut-off into the range the filter designs can work with.
 */
#include "dsp/DesignFrequency.h"

#include <algorithm>
#include <cmath>

namespace qel
{

double ClampDesignFrequency(double normalised, double limit) noexcept
{
    // NaN fails both comparisons inside std::clamp, which would hand it straight back.
    if (std::isnan(normalised))
        return kMinDesignFrequency;
    // Raising the limit to the minimum keeps the bounds in order, as std::clamp requires; a limit
    // of 0 yields 1e-7.
    return std::clamp(normalised, kMinDesignFrequency, std::max(limit, kMinDesignFrequency));
}

} // namespace qel
