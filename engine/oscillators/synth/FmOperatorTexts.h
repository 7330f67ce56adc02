#pragma once

#include "foundation/String.h"

namespace qel::fm_texts
{

/** Operator value texts shared by the FM oscillator and the Wavetable oscillator's FM. Numbers are
    always written with "." whatever the locale; the parsers read "." or the locale's separator
    (String::ToFloat). Every function is pure, any thread, and may allocate. */

/** The frequency decade index (0 to 4: 1 Hz to 10 kHz) with anything else clamped into range. */
[[nodiscard]] constexpr int ClampDecade(int decade) noexcept
{
    return decade < 0 ? 0 : (decade > 4 ? 4 : decade);
}

/** value in fixed notation with exactly decimals digits after a "." (decimals 0 to 9). */
[[nodiscard]] String FixedText(double value, int decimals);

/** "x 1.50", or with snapping the ratio rounded half up: "x 2". */
[[nodiscard]] String RatioText(float ratio, bool snap);

/** Reads "x 3" or "3" (a capital "X " is no prefix); with snapping the value is rounded half up.
    False when the rest is no number, and then ratio is left alone. */
[[nodiscard]] bool ParseRatio(const String& text, bool snap, float& ratio);

/** Cents with no decimals: "12 c". */
[[nodiscard]] String RatioFineText(float cents);

/** The frequency mantissa x 10^decade in hertz: "0.250 Hz", "100 Hz", "1.50 kHz", "12.0 kHz". */
[[nodiscard]] String FrequencyText(float mantissa, int decade);

/** Reads "1.5 kHz", "440 hz" or a bare "440" (hertz) and stores the mantissa for the decade
    (hertz / 10^decade). False when no number is read, and then mantissa is left alone. */
[[nodiscard]] bool ParseFrequency(const String& text, int decade, float& mantissa);

/** "1 Hz", "10 Hz", "100 Hz", "1 kHz" or "10 kHz". */
[[nodiscard]] String DecadeText(int decade);

} // namespace qel::fm_texts
