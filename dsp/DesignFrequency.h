#pragma once

namespace qel
{

/** The highest cut-off any filter design places a pole pair at, as a fraction of the sample rate.

    Frequency-warped designs use tan(pi f), which runs away as f nears one half and changes sign
    beyond it, and a cookbook design at exactly half the sample rate puts its poles on the unit
    circle. Edges fixed in Hz (the 20 kHz tops of anti-alias filters and oversamplers) land at or
    beyond half the sample rate at 32 kHz, so every design passes its frequencies through
    ClampDesignFrequency before using them. */
inline constexpr double kMaxDesignFrequency = 0.49;

/** The lowest cut-off a design uses: keeps the poles of a 0 Hz request off the unit circle. */
inline constexpr double kMinDesignFrequency = 1.0e-7;

/** A frequency over the sample rate clamped into [kMinDesignFrequency, limit]; NaN gives the
    minimum. Any thread. */
[[nodiscard]] double ClampDesignFrequency(double normalised, double limit = kMaxDesignFrequency) noexcept;

/** True for a frequency strictly above half the sample rate: the cookbook designs then return
    the identity (a high-pass: silence) rather than a filter. Any thread. */
[[nodiscard]] inline bool IsAboveNyquist(double normalised) noexcept
{
    return normalised > 0.5;
}

} // namespace qel
