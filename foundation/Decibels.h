#pragma once

#include <cmath>

namespace qel
{

/** Amplitude to decibels: 20 log10(x) for x >= 1e-20, else exactly -400 (also for 0, negative
    values and NaN). Computed as ln(x) times 20 / ln 10 in single precision. Any thread. */
[[nodiscard]] inline float GainToDecibels(float x) noexcept
{
    constexpr float threshold = 1e-20f;
    constexpr float decibelsPerNeper = 8.685889f; // 20 / ln 10
    return x >= threshold ? std::log(x) * decibelsPerNeper : -400.0f;
}

/** Decibels to amplitude: exp(dB times ln 10 / 20), unclamped (-400 dB gives a tiny positive
    number, not 0). Any thread. */
[[nodiscard]] inline float DecibelsToGain(float decibels) noexcept
{
    constexpr float nepersPerDecibel = 0.115129255f; // ln 10 / 20
    return std::exp(decibels * nepersPerDecibel);
}

} // namespace qel
