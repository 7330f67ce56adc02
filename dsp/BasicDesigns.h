#pragma once

#include "dsp/BiquadCoeffs.h"
#include "dsp/SvfSection.h"

namespace qel
{

/** Cookbook low-pass, high-pass and constant-peak (0 dB) band-pass designs, written with a0 = 1.
    Frequencies in Hz with the sample rate, q positive. Above half the sample rate nothing is
    designed: the low-pass and band-pass write the identity, the high-pass silence (b0 = b1 =
    b2 = 0). Up to half the sample rate the frequency is clamped by ClampDesignFrequency, which
    keeps the poles inside the unit circle. Any thread, no allocation. */
void DesignLowpass(BiquadDesign& out, double sampleRate, double frequency, double q) noexcept;
void DesignHighpass(BiquadDesign& out, double sampleRate, double frequency, double q) noexcept;
void DesignBandpass(BiquadDesign& out, double sampleRate, double frequency, double q) noexcept;

/** The same designs with the frequency given as a fraction of the sample rate. */
[[nodiscard]] BiquadCoeffs MakeLowpassCoeffs(double normalisedFrequency, double q) noexcept;
[[nodiscard]] BiquadCoeffs MakeHighpassCoeffs(double normalisedFrequency, double q) noexcept;
[[nodiscard]] BiquadCoeffs MakeBandpassCoeffs(double normalisedFrequency, double q) noexcept;

/** The same three responses as state-variable sections (dsp/SvfSection), for a section whose
    design changes while it plays: its states keep their meaning, where a direct form's memories
    met by another resonant design ring out many times its input. Above half the rate the low-pass
    and band-pass pass the input, the high-pass gives silence. */
[[nodiscard]] SvfCoeffs MakeLowpassSvf(double normalisedFrequency, double q) noexcept;
[[nodiscard]] SvfCoeffs MakeHighpassSvf(double normalisedFrequency, double q) noexcept;
[[nodiscard]] SvfCoeffs MakeBandpassSvf(double normalisedFrequency, double q) noexcept;

} // namespace qel
