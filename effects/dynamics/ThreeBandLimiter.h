#pragma once

#include "effects/dynamics/ThreeBandFX.h"

#include <array>

namespace qel
{

struct ThreeBandLimiterParameterIds
{
    std::array<std::uint32_t, 3> threshold, margin, release, mix;
};

/** "ThreeBandLimiter" ("3 Band Limiter"): the three crossover bands each through a brickwall
    limiter (BrickwallLimiter0 low, 1 mid, 2 high), summed back. Every band is 262 frames late.
    One second of tail. */
class ThreeBandLimiter : public ThreeBandFX
{
public:
    explicit ThreeBandLimiter(const String& instanceName = String());

    [[nodiscard]] static const ThreeBandLimiterParameterIds& Ids();

    /** The brickwall limiters' delay: 262 frames. */
    [[nodiscard]] std::uint32_t GetLatencySamples() const noexcept;

    /** "Param0" .. "Param11" band by band (Threshold, Margin, Release, Mix), "Param12" and
        "Param13" the crossovers. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 the crossovers, then "LimiterThres%1", "LimiterMargin%1",
        "LimiterRelease%1" per band. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;
};

} // namespace qel
