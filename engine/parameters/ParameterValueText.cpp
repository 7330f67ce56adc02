// Value texts of float and int parameters, and the parse back from typed text, decided by the unit.
//
// Every rule reads what the value text writes: the text is trimmed, the unit word the unit knows
// is removed (with the blank before it) and the number parsed. A text that cannot be read leaves
// the value as it was.

#include "engine/parameters/ParameterDescription.h"

#include "engine/parameters/TempoSyncTable.h"
#include "foundation/Decibels.h"
#include "foundation/MidiNames.h"

#include <cmath>
#include <limits>
#include <optional>

namespace qel
{

namespace
{

// Spelled out because the two String calls below are given the flag in opposite senses: Holds
// passes true for Sensitive, Without passes true for Ignored.
enum class Case
{
    Sensitive,
    Ignored,
};

/** A message with "%1" filled by the number with a fixed number of decimals. */
String FormatNumber(const char* message, float value, int decimals)
{
    return String(message).Arg(value, decimals);
}

String FormatInt(const char* message, int value)
{
    return String(message).Arg(value);
}

// Tests the optional, not the index inside it, so a word at position 0 counts as found, as in
// "Left 25".
bool Holds(const String& text, const char* word, Case wordCase)
{
    return text.IndexOf(word, 0, wordCase == Case::Sensitive).has_value();
}

/** The text with every occurrence of the word removed, and the blanks around the number too. */
String Without(const String& text, const char* word, Case wordCase)
{
    // Trimming after the removal handles a word on either side: "12.00 dB" leaves "12.00 " and
    // "Left 25" leaves " 25".
    return text.Replace(String(word), String(""), wordCase == Case::Ignored).Trimmed();
}

/** A finite number, the whole text (blanks around it allowed). Infinities and not-a-number,
    which the number reader would accept as words, are refused: no parameter takes them. */
std::optional<float> ParseFloat(const String& text)
{
    bool ok = false;
    const float value = text.Trimmed().ToFloat(&ok);
    return ok && std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
}

std::optional<int> ParseInt(const String& text)
{
    bool ok = false;
    const int value = text.Trimmed().ToInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

/** A float truncated toward zero, when it fits an int. */
std::optional<int> Truncate(float value)
{
    // Casting a float outside the int range is undefined, so the test comes first. The negated
    // form refuses not-a-number as well. The lowest int, -2147483648, is refused too, because the
    // bound is on the magnitude.
    if (!(std::fabs(static_cast<double>(value)) < 2147483648.0))
        return std::nullopt;
    return static_cast<int>(value);
}

/** Rounds a double product to the nearest integer (halves up), saturating at the int range. */
int RoundHalfUp(double value)
{
    // Halves go up on both sides of zero: 63.5 becomes 64 and -63.5 becomes -63.
    const double rounded = std::floor(value + 0.5);
    // The negated comparison also catches not-a-number, which ends here as the lowest int and
    // never reaches the cast.
    if (!(rounded > static_cast<double>(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    if (!(rounded < static_cast<double>(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return static_cast<int>(rounded);
}

// The magnitude picks the unit and the decimals, so that about three digits show: 0.0005 gives
// "500 us", 0.0125 gives "12.5 ms", 0.25 gives "250 ms" and 2 gives "2.00 s". Only m is absolute;
// the printed number keeps the sign of x.
String SecondsText(float x)
{
    // Without this, zero would fall into the first microsecond step and show as "0.00 us".
    if (x == 0.0f)
        return String("0 s");

    const float m = std::fabs(x);
    if (m < 0.00001f)
        return FormatNumber("%1 us", x * 1000000.0f, 2);
    if (m < 0.0001f)
        return FormatNumber("%1 us", x * 1000000.0f, 1);
    if (m < 0.001f)
        return FormatNumber("%1 us", x * 1000000.0f, 0);
    if (m < 0.01f)
        return FormatNumber("%1 ms", x * 1000.0f, 2);
    if (m < 0.1f)
        return FormatNumber("%1 ms", x * 1000.0f, 1);
    if (m < 1.0f)
        return FormatNumber("%1 ms", x * 1000.0f, 0);
    return FormatNumber("%1 s", x, 2);
}

// The same steps as SecondsText with each threshold a thousand times larger: 0.5 gives "500 us",
// 12.5 gives "12.5 ms" and 1500 gives "1.50 s".
String MillisecondsText(float x)
{
    if (x == 0.0f)
        return String("0 ms");

    const float m = std::fabs(x);
    if (m < 0.01f)
        return FormatNumber("%1 us", x * 1000.0f, 2);
    if (m < 0.1f)
        return FormatNumber("%1 us", x * 1000.0f, 1);
    if (m < 1.0f)
        return FormatNumber("%1 us", x * 1000.0f, 0);
    if (m < 10.0f)
        return FormatNumber("%1 ms", x, 2);
    if (m < 100.0f)
        return FormatNumber("%1 ms", x, 1);
    if (m < 1000.0f)
        return FormatNumber("%1 ms", x, 0);
    return FormatNumber("%1 s", x * 0.001f, 2);
}

String HertzText(float x)
{
    // Decided by magnitude, so -2000 shows as "-2.00 kHz", while 999 stays "999.00 Hz".
    if (std::fabs(x) >= 1000.0f)
        return FormatNumber("%1 kHz", x * 0.001f, 2);
    return FormatNumber("%1 Hz", x, 2);
}

/** A number with a unit word; scale applies to the number read. */
std::optional<float> ParseScaled(const String& text, const char* word, Case wordCase, float scale)
{
    // An unreadable number stays an empty optional, so the scale is applied only to a number that
    // was really read.
    if (const auto number = ParseFloat(Without(text, word, wordCase)))
        return *number * scale;
    return std::nullopt;
}

} // namespace

//==================================================================================================
String ParameterDescription<float>::ConvertValueToText(const Element* element, float x) const
{
    // Only the three Sync cases use this. When it is true, x is a length in beats and shows as a
    // note text from the table; otherwise it shows like the plain unit.
    const bool synced = IsSynced(element);

    switch (unit)
    {
        case ParameterUnit::Percent:
            return FormatNumber("%1%", x, 2);
        case ParameterUnit::PercentNormalized:
            // A stored 0.25 shows as "25.00%"; the parse multiplies by 0.01 to get back.
            return FormatNumber("%1%", x * 100.0f, 2);
        case ParameterUnit::SyncSeconds:
        case ParameterUnit::SyncMilliSeconds:
        case ParameterUnit::SyncHertz:
            if (synced)
                return String(TempoSyncNotes[GetTempoSyncPosition(x)].text);
            if (unit == ParameterUnit::SyncSeconds)
                return SecondsText(x);
            if (unit == ParameterUnit::SyncMilliSeconds)
                return MillisecondsText(x);
            return HertzText(x);
        case ParameterUnit::Seconds:
            return SecondsText(x);
        case ParameterUnit::MilliSeconds:
            return MillisecondsText(x);
        case ParameterUnit::Hertz:
            return HertzText(x);
        case ParameterUnit::Decibels:
            return FormatNumber("%1 dB", x, 2);
        // The two halves count differently. 0.5 gives 63.5, shown as "64 HPF"; -0.5 gives -63 and
        // then 64 after adding 127, shown as "64 LPF". HPF numbers therefore rise to 127 at +1,
        // while LPF numbers fall to 0 at -1.
        case ParameterUnit::QelFilter:
            // Shown on a 0..127 scale; not-a-number shows as off.
            if (x > 0.0f)
                return FormatInt("%1 HPF", RoundHalfUp(static_cast<double>(x) * 127.0));
            if (x < 0.0f)
                return FormatInt("%1 LPF", RoundHalfUp(static_cast<double>(x) * 127.0) + 127);
            return String("Off");
        case ParameterUnit::LinearGain:
            // Zero, negative gains and not-a-number all fail x > 0, and none of them has a finite
            // level. "-oo" is also the exact spelling that the parse turns back into gain 0.
            if (!(x > 0.0f))
                return String("-oo dB");
            return FormatNumber("%1 dB", GainToDecibels(x), 2);
        // The side word carries the sign and the number stays positive: -0.25 shows as "Left 25".
        case ParameterUnit::Pan:
            if (x > 0.0f)
                return FormatNumber("Right %1", x * 100.0f, 0);
            if (x < 0.0f)
                return FormatNumber("Left %1", x * -100.0f, 0);
            return String("Center");
        case ParameterUnit::Megabyte:
            return FormatNumber("%1 MB", x, 2);
        case ParameterUnit::SemiTones:
            // Less than one semitone shows in cents: 0.5 gives "50.00 Cents".
            if (std::fabs(x) >= 1.0f)
                return FormatNumber("%1 Semitones", x, 2);
            return FormatNumber("%1 Cents", x * 100.0f, 2);
        case ParameterUnit::Cents:
            // A hundred cents or more show in semitones: 150 gives "1.50 Semitones".
            if (std::fabs(x) >= 100.0f)
                return FormatNumber("%1 Semitones", x * 0.01f, 2);
            return FormatNumber("%1 Cents", x, 2);
        case ParameterUnit::Generic:
        case ParameterUnit::MidiKey:
        default:
            return FormatNumber("%1", x, 2);
    }
}

bool ParameterDescription<float>::ConvertTextToValue(const Element* element, const String& typed, float& value) const
{
    // Each rule below works on this trimmed text and leaves result empty when it cannot read it.
    // No rule clamps to the range: a typed number outside min..max can come out as it is, so the
    // range is not guaranteed by a true return.
    const String t = typed.Trimmed();
    std::optional<float> result;

    const auto secondsBareNumber = [&]() -> std::optional<float> {
        // With a range of 0..10, 5 stays 5 seconds and 250 becomes 0.25. When max is 1 or less,
        // every number below 1000 counts as milliseconds, so even 0.5 becomes 0.0005. Numbers from
        // 1000 up, and parameters without a range, keep the number as seconds.
        auto v = ParseFloat(t);
        // A small bare number that cannot be seconds for this range is taken as milliseconds.
        if (v && HasRange() && (*v < min || *v > max || max <= 1.0f) && *v < 1000.0f)
            *v *= 0.001f;
        return v;
    };

    const auto hertzBareNumber = [&]() -> std::optional<float> {
        // With a range of 20..20000, 5 becomes 5000 and 30 stays 30. With 100..20000, 50 would
        // become 50000 and is refused. A number above max is not rescaled.
        auto v = ParseFloat(t);
        if (!v || !HasRange() || *v >= min)
            return v;
        // Below the range: taken as kilohertz, accepted only when that fits the range.
        *v *= 1000.0f;
        return *v <= max ? v : std::nullopt;
    };

    // A synced text has to equal one of the table's note texts; with no match result stays empty
    // and the call returns false.
    if (IsSynced(element))
    {
        // The position in the note table, not a length in beats: sliders of a synced parameter
        // work on the 0..29 positions.
        for (std::size_t i = 0; i < TempoSyncNoteCount; ++i)
            if (t == TempoSyncNotes[i].text)
                result = static_cast<float>(i);
    }
    else
    {
        switch (unit)
        {
            case ParameterUnit::Percent:
                result = ParseFloat(Without(t, "%", Case::Sensitive));
                break;
            case ParameterUnit::PercentNormalized:
                result = ParseScaled(t, "%", Case::Sensitive, 0.01f);
                break;
            case ParameterUnit::Seconds:
            case ParameterUnit::SyncSeconds:
                // The order matters because "s" is also part of "us" and "ms". If "s" were tested
                // first, "250 ms" would be cut to "250 m", which is not a number.
                if (Holds(t, "us", Case::Sensitive))
                    result = ParseScaled(t, "us", Case::Sensitive, 0.000001f);
                else if (Holds(t, "ms", Case::Sensitive))
                    result = ParseScaled(t, "ms", Case::Sensitive, 0.001f);
                else if (Holds(t, "s", Case::Sensitive))
                    result = ParseFloat(Without(t, "s", Case::Sensitive));
                else
                    result = secondsBareNumber();
                break;
            case ParameterUnit::MilliSeconds:
            case ParameterUnit::SyncMilliSeconds:
                // The same order for the same reason, with scales relative to a millisecond: "500
                // us" gives 0.5 and "1.50 s" gives 1500. A bare number is plain milliseconds here,
                // whatever the range.
                if (Holds(t, "us", Case::Sensitive))
                    result = ParseScaled(t, "us", Case::Sensitive, 0.001f);
                else if (Holds(t, "ms", Case::Sensitive))
                    result = ParseFloat(Without(t, "ms", Case::Sensitive));
                else if (Holds(t, "s", Case::Sensitive))
                    result = ParseScaled(t, "s", Case::Sensitive, 1000.0f);
                else
                    result = ParseFloat(t);
                break;
            case ParameterUnit::Hertz:
            case ParameterUnit::SyncHertz:
                // "kHz" contains "Hz", so it is tested first; otherwise "1.5 kHz" would be cut to
                // "1.5 k" and refused.
                if (Holds(t, "kHz", Case::Ignored))
                    result = ParseScaled(t, "kHz", Case::Ignored, 1000.0f);
                else if (Holds(t, "Hz", Case::Ignored))
                    result = ParseFloat(Without(t, "Hz", Case::Ignored));
                else
                    result = hertzBareNumber();
                break;
            case ParameterUnit::Decibels:
                result = ParseFloat(Without(t, "dB", Case::Ignored));
                break;
            case ParameterUnit::QelFilter:
                // The factor is 1/127, the inverse of the display scale, so "127 HPF" reads as 1.
                // The display rounds, so the trip is not exact: 0.5 shows as "64 HPF" and reads
                // back as about 0.504.
                if (t.ToLower() == "off")
                    result = 0.0f;
                else if (Holds(t, "HPF", Case::Ignored))
                    result = ParseScaled(t, "HPF", Case::Ignored, 0.007874016f);
                else if (Holds(t, "LPF", Case::Ignored))
                {
                    // Subtracting 1 undoes the 127 added for display: "0 LPF" reads as -1, "64
                    // LPF" as about -0.496 and "127 LPF" as about 0.
                    if (const auto v = ParseFloat(Without(t, "LPF", Case::Ignored)))
                        result = *v * 0.007874016f - 1.0f;
                }
                else if (const auto v = ParseFloat(t))
                    result = *v >= 0.0f ? *v * 0.007874016f : *v * 0.007874016f - 1.0f;
                break;
            case ParameterUnit::LinearGain:
            {
                const String number = Without(t, "dB", Case::Ignored);
                // Compared as text before the number is parsed, because ParseFloat takes finite
                // numbers only.
                if (number == "-oo")
                    result = 0.0f;
                else if (const auto v = ParseFloat(number))
                    result = DecibelsToGain(*v);
                break;
            }
            case ParameterUnit::Pan:
                // The negative factor restores the sign that the word stands for: "Left 25" gives
                // -0.25. A bare number of magnitude 1 or more counts as a percentage, so 50 gives
                // 0.5; a smaller one is the pan value itself, so -0.5 stays -0.5.
                if (Holds(t, "Left", Case::Ignored))
                    result = ParseScaled(t, "Left", Case::Ignored, -0.01f);
                else if (Holds(t, "Right", Case::Ignored))
                    result = ParseScaled(t, "Right", Case::Ignored, 0.01f);
                else if (Holds(t, "Center", Case::Ignored))
                    result = 0.0f;
                else if (const auto v = ParseFloat(t))
                    result = std::fabs(*v) >= 1.0f ? *v * 0.01f : *v;
                break;
            case ParameterUnit::Megabyte:
                result = ParseFloat(Without(t, "MB", Case::Ignored));
                break;
            case ParameterUnit::SemiTones:
                // Both words are accepted, since the value text switches between them: "50 Cents"
                // gives 0.5. A bare number is in semitones.
                if (Holds(t, "Semitones", Case::Ignored))
                    result = ParseFloat(Without(t, "Semitones", Case::Ignored));
                else if (Holds(t, "Cents", Case::Ignored))
                    result = ParseScaled(t, "Cents", Case::Ignored, 0.01f);
                else
                    result = ParseFloat(t);
                break;
            case ParameterUnit::Cents:
                // The mirror of the SemiTones case: "1.5 Semitones" gives 150, and a bare number
                // is in cents.
                if (Holds(t, "Semitones", Case::Ignored))
                    result = ParseScaled(t, "Semitones", Case::Ignored, 100.0f);
                else if (Holds(t, "Cents", Case::Ignored))
                    result = ParseFloat(Without(t, "Cents", Case::Ignored));
                else
                    result = ParseFloat(t);
                break;
            case ParameterUnit::Generic:
            case ParameterUnit::MidiKey:
            default:
                result = ParseFloat(t);
                break;
        }
    }

    // A scaled or converted number may leave the float range ("999 dB" as a gain).
    if (!result || !std::isfinite(*result))
        return false;
    value = *result;
    return true;
}

//==================================================================================================
String ParameterDescription<int>::ConvertValueToText(const Element*, int v) const
{
    // The element is not used, so there is no tempo handling for int parameters: the Sync units,
    // like the other units not listed, show as a plain number.
    switch (unit)
    {
        case ParameterUnit::Percent:
            return FormatInt("%1%", v);
        case ParameterUnit::Seconds:
            return FormatInt("%1 s", v);
        case ParameterUnit::MilliSeconds:
            // From 1000 up the text has two decimals of the larger unit, 1500 giving "1.50 s". The
            // parse of MilliSeconds therefore has to read the number before "s" as a float.
            if (v > 999)
                return FormatNumber("%1 s", static_cast<float>(v) * 0.001f, 2);
            return FormatInt("%1 ms", v);
        case ParameterUnit::Hertz:
            // 1500 shows as "1.50 kHz", which the parse reads back through a float in the same
            // way.
            if (v > 999)
                return FormatNumber("%1 kHz", static_cast<float>(v) * 0.001f, 2);
            return FormatInt("%1 Hz", v);
        case ParameterUnit::SemiTones:
            return FormatInt("%1 Semitones", v);
        case ParameterUnit::Cents:
            return FormatInt("%1 Cents", v);
        case ParameterUnit::MidiKey:
            return MidiNoteToName(v, true);
        default:
            return FormatInt("%1", v);
    }
}

bool ParameterDescription<int>::ConvertTextToValue(const Element*, const String& typed, int& value) const
{
    const String t = typed.Trimmed();
    std::optional<int> result;

    // Scales first and truncates afterwards, so a typed fraction counts: "1.5" with scale 1000
    // gives 1500. What is left after scaling is cut toward zero: "2500" with scale 0.001 gives 2.
    const auto parseScaledFloat = [](const String& number, float scale) -> std::optional<int> {
        if (const auto v = ParseFloat(number))
            return Truncate(*v * scale);
        return std::nullopt;
    };

    switch (unit)
    {
        case ParameterUnit::Percent:
            result = ParseInt(Without(t, "%", Case::Sensitive));
            break;
        case ParameterUnit::Seconds:
            // "ms" is tested before "s", which it contains. Milliseconds are cut to whole seconds.
            if (Holds(t, "ms", Case::Sensitive))
                result = parseScaledFloat(Without(t, "ms", Case::Sensitive), 0.001f);
            else if (Holds(t, "s", Case::Sensitive))
                result = ParseInt(Without(t, "s", Case::Sensitive));
            else if (const auto v = ParseFloat(t))
            {
                // Whole seconds unless the number only makes sense as milliseconds.
                const auto seconds = Truncate(*v);
                // The number does not fit an int; result stays empty and the text is refused.
                if (!seconds)
                    break;
                if ((!HasRange() || (*v >= min && *v <= max && max >= 2) || *v >= 1000.0f))
                    result = seconds;
                else if (const auto fromMilliseconds = Truncate(*v * 0.001f); fromMilliseconds && *fromMilliseconds <= max)
                    result = fromMilliseconds;
            }
            break;
        case ParameterUnit::MilliSeconds:
            // Milliseconds go through ParseInt, while seconds go through a float so that "1.50 s"
            // gives 1500.
            if (Holds(t, "ms", Case::Sensitive))
                result = ParseInt(Without(t, "ms", Case::Sensitive));
            else if (Holds(t, "s", Case::Sensitive))
                result = parseScaledFloat(Without(t, "s", Case::Sensitive), 1000.0f);
            else
                result = ParseInt(t);
            break;
        case ParameterUnit::Hertz:
            if (Holds(t, "kHz", Case::Ignored))
                result = parseScaledFloat(Without(t, "kHz", Case::Ignored), 1000.0f);
            else if (Holds(t, "Hz", Case::Ignored))
                result = ParseInt(Without(t, "Hz", Case::Ignored));
            else if (const auto v = ParseFloat(t))
            {
                // Below the range: taken as kilohertz, accepted only when that fits the range.
                const auto hertz = Truncate(*v);
                // A number too large for an int is refused here. The range test below looks at the
                // number before truncation, and so does the kilohertz scaling: with a range of
                // 20..20000, a typed 1.5 gives 1500, not 1000.
                if (!hertz)
                    break;
                if (!HasRange() || *v >= min)
                    result = hertz;
                else if (const auto fromKilohertz = Truncate(*v * 1000.0f); fromKilohertz && *fromKilohertz <= max)
                    result = fromKilohertz;
            }
            break;
        case ParameterUnit::SemiTones:
            // Only the unit's own word is removed, with no conversion between semitones and cents,
            // which matches the int value text: it never switches between the two.
            result = ParseInt(Without(t, "Semitones", Case::Ignored));
            break;
        case ParameterUnit::Cents:
            result = ParseInt(Without(t, "Cents", Case::Ignored));
            break;
        case ParameterUnit::MidiKey:
        {
            // note counts only when the name was understood; otherwise result stays empty and the
            // caller's value is not touched.
            int note = 0;
            if (MidiNoteFromName(t, note, 3))
                result = note;
            break;
        }
        default:
            result = ParseInt(t);
            break;
    }

    // No finite test is needed as in the float version: ParseInt and Truncate give either an int
    // or nothing.
    if (!result)
        return false;
    value = *result;
    return true;
}

} // namespace qel
