#pragma once

#include "effects/dynamics/ThreeBandFX.h"

#include <array>

namespace qel
{

class CompExp;

struct QELMasteringParameterIds
{
    std::uint32_t tubeAmount, lowVolume, mediumVolume, highVolume, compThres, compAttack, limiterThres, volume;
};

/** "QELMastering" ("QEL Mastering"): per band a level (Gain0 .. Gain2) and a tube exciter
    (Exciter0 .. Exciter2), then the sum through a compressor (ratio 4, release 150 ms, auto
    make-up) and a brickwall limiter at -0.1 dB, whose ceiling nothing passes. One second of tail. */
class QELMastering : public ThreeBandFX
{
public:
    explicit QELMastering(const String& instanceName = String());
    ~QELMastering() override;

    [[nodiscard]] static const QELMasteringParameterIds& Ids();

    /** The compressor's look-ahead plus the limiter's delay: 305 frames at 44.1 kHz. */
    [[nodiscard]] std::uint32_t GetLatencySamples() const noexcept;

    /** "Param0" .. "Param8": TubeAmount, the three volumes, CompThres, CompAttack, LimiterThres,
        then the crossovers. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** Writes "Amount" of all three exciters; reads the low band's. */
    void SetTubeAmount(ThreeBandFXState& state, float value);
    [[nodiscard]] float GetTubeAmount(const ThreeBandFXState& state) const;

private:
    std::array<ParameterInfo<float>*, 3> exciterAmounts{};
    CompExp* compressor = nullptr;
};

} // namespace qel
