/*
 * Turns FM operator values into display text and typed text back into values. The ratio, cents and
 * frequency texts get their digits from FixedText; the parsers strip the prefix or unit and leave
 * the number to String::ToFloat. A frequency is a mantissa and a decade index, clamped before each
 * table lookup.
 */
#include "engine/oscillators/synth/FmOperatorTexts.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace qel::fm_texts
{

namespace
{

constexpr double decadeScale[5] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
const char* const decadeTexts[5] = {"1 Hz", "10 Hz", "100 Hz", "1 kHz", "10 kHz"};

} // namespace

String FixedText(double value, int decimals)
{
    // std::to_chars ignores the locale, so the mark is "." for every user.
    char buffer[64];
    // Even the largest float, 39 digits with sign, point and nine decimals, takes 50 characters; a
    // double too long for the buffer gives "0".
    const int digits = decimals < 0 ? 0 : (decimals > 9 ? 9 : decimals);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    if (result.ec != std::errc())
        return String("0");
    return String(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

String RatioText(float ratio, bool snap)
{
    if (snap)
        return String("x ") + FixedText(std::floor(static_cast<double>(ratio) + 0.5), 0);
    return String("x ") + FixedText(ratio, 2);
}

bool ParseRatio(const String& text, bool snap, float& ratio)
{
    const String number = text.IndexOf("x ").has_value() ? text.Replace("x ", String(), true) : text;
    bool ok = false;
    float value = number.ToFloat(&ok);
    if (!ok)
        return false;
    if (snap)
        value = static_cast<float>(std::floor(static_cast<double>(value) + 0.5));
    ratio = value;
    return true;
}

String RatioFineText(float cents)
{
    return FixedText(cents, 0) + " c";
}

String FrequencyText(float mantissa, int decade)
{
    // Rounding to float before choosing the unit absorbs the mantissa's error: 0.01f at decade 2
    // is 0.99999998 in double but 1 here, so it reads "1.00 Hz".
    const auto hertz = static_cast<float>(static_cast<double>(mantissa) * decadeScale[ClampDecade(decade)]);
    if (hertz >= 1000.0f)
    {
        const double kilohertz = static_cast<double>(hertz) * 0.001;
        return FixedText(kilohertz, kilohertz < 10.0 ? 2 : 1) + " kHz";
    }
    const int decimals = hertz < 1.0f ? 3 : (hertz < 10.0f ? 2 : (hertz < 100.0f ? 1 : 0));
    return FixedText(hertz, decimals) + " Hz";
}

bool ParseFrequency(const String& text, int decade, float& mantissa)
{
    bool ok = false;
    double hertz = 0.0;
    // "kHz" is tested first because it contains "Hz": the other branch would leave the "k" behind.
    if (text.IndexOf("kHz", 0, false).has_value())
        hertz = 1000.0 * text.Replace("kHz", String(), true).ToFloat(&ok);
    else if (text.IndexOf("Hz", 0, false).has_value())
        hertz = text.Replace("Hz", String(), true).ToFloat(&ok);
    else
        hertz = text.ToFloat(&ok);
    if (!ok)
        return false;
    // No range is applied: "440 Hz" at decade 2 stores 4.4.
    mantissa = static_cast<float>(hertz / decadeScale[ClampDecade(decade)]);
    return true;
}

String DecadeText(int decade)
{
    return String(decadeTexts[ClampDecade(decade)]);
}

} // namespace qel::fm_texts
