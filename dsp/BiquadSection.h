#pragma once

#include "dsp/BiquadCoeffs.h"

#include <cstdint>

namespace qel
{

/** One second-order section over float buffers whose coefficients can glide to a new set sample
    by sample. Sample is the arithmetic precision: float (BiquadSection, coefficients rounded to
    float once per block) or double (BiquadSectionD).

    A glide moves every coefficient c towards its target t by c += (t - c) k after each sample;
    at the end of a block in which every |c - t| is below the snap threshold the section lands
    exactly on the target. Plain value type (held by value in vectors); setters and Process
    belong to the owner's thread, normally the audio thread. Nothing allocates. */
template <typename Sample>
class BiquadSectionT
{
public:
    BiquadSectionT() noexcept = default;

    /** Clears the state; coefficients and glide are untouched. */
    void Reset() noexcept { s1 = s2 = Sample(0); }

    /** Takes effect at once: ends any glide and sets the glide factor back to 1. */
    void SetCoefficients(const BiquadCoeffs& c) noexcept;

    /** Glides to the target when any coefficient differs from the current one by the threshold
        or more; otherwise takes it at once (keeping the glide factor). The threshold is always
        stored. */
    void SetCoefficientsSmoothed(const BiquadCoeffs& newTarget, Sample factor, Sample threshold) noexcept;

    /** Filters count samples in place. */
    void Process(float* buffer, std::uint32_t count) noexcept;

    [[nodiscard]] const BiquadCoeffs& GetCoefficients() const noexcept { return coefficients; }
    [[nodiscard]] const BiquadCoeffs& GetTarget() const noexcept { return target; }
    [[nodiscard]] bool IsGliding() const noexcept { return gliding; }
    [[nodiscard]] Sample GetGlideFactor() const noexcept { return glideFactor; }

private:
    void ProcessSteady(float* buffer, std::uint32_t count) noexcept;
    void ProcessGliding(float* buffer, std::uint32_t count) noexcept;

    BiquadCoeffs coefficients;
    BiquadCoeffs target;
    Sample glideFactor = Sample(1);
    Sample snapThreshold = Sample(1e-10);
    bool gliding = false;
    Sample s1 = Sample(0);
    Sample s2 = Sample(0);
};

extern template class BiquadSectionT<float>;
extern template class BiquadSectionT<double>;

/** Single-precision section. */
using BiquadSection = BiquadSectionT<float>;
/** Double-precision section over float buffers. */
using BiquadSectionD = BiquadSectionT<double>;

} // namespace qel
