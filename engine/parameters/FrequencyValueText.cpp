#include "engine/parameters/FrequencyValueText.h"

#include "foundation/MidiNames.h"

#include <cmath>
#include <optional>

namespace qel
{

namespace
{

/** The whole text as a finite number (blanks around it allowed). */
std::optional<float> ParseNumber(const String& text)
{
    bool ok = false;
    const float value = text.Trimmed().ToFloat(&ok);
    return ok && std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
}

std::optional<float> ParseWithUnit(const String& text, const char* unit, float scale)
{
    if (const auto number = ParseNumber(text.Replace(String(unit), String(""), true)))
        return *number * scale;
    return std::nullopt;
}

/** The text without blanks around it and without a trailing "(...)", the note a value text adds. */
String WithoutNoteSuffix(const String& text)
{
    String t = text.Trimmed();
    if (t.EndsWith(")"))
        if (const auto open = t.LastIndexOf('('))
            t = t.Left(*open).Trimmed();
    return t;
}

} // namespace

String FrequencyValueToText(const Element*, float value)
{
    String text = value >= 1000.0f ? String("%1 kHz").Arg(value / 1000.0f, 2) : String("%1 Hz").Arg(value, 1);
    const double note = 12.0 * std::log2(static_cast<double>(value) / 440.0) + 69.0;
    // The nearest note names the frequency; from about 12,911 Hz that is 128, which has no name.
    const double nearest = std::floor(note + 0.5);
    if (nearest >= 0.0 && nearest <= 127.0)
        text = text + " (" + MidiNoteToName(static_cast<int>(nearest)) + ")";
    return text;
}

bool FrequencyTextToValue(const Element*, const String& typed, float& value)
{
    const String t = WithoutNoteSuffix(typed);
    std::optional<float> result;
    if (t.IndexOf("kHz", 0, false))
        result = ParseWithUnit(t, "kHz", 1000.0f);
    else if (t.IndexOf("Hz", 0, false))
        result = ParseWithUnit(t, "Hz", 1.0f);
    else if (t.IndexOf("k", 0, false))
        result = ParseWithUnit(t, "k", 1000.0f);
    else if (const auto number = ParseNumber(t))
        result = number;
    else if (int note = 0; MidiNoteFromName(t, note, 3))
        result = static_cast<float>(440.0 * std::exp2((note - 69) / 12.0));

    if (! result || ! std::isfinite(*result))
        return false;
    value = *result;
    return true;
}

} // namespace qel
