/*
 * Supplies the default conversions a formatter subclass inherits: values become text through a
 * "%1" pattern, and typed text is parsed, integers in base 10, with success returned and the
 * result left in out.
 */
#include "ui/widgets/ParamValueFormatter.h"

namespace qel
{

String ParamValueFormatter::FloatToText(const Element*, float value)
{
    return String("%1").Arg(value);
}

String ParamValueFormatter::IntToText(const Element*, int value)
{
    return String("%1").Arg(value);
}

String ParamValueFormatter::BoolToText(const Element*, bool value)
{
    return value ? "true" : "false";
}

bool ParamValueFormatter::TextToFloat(const Element*, const String& text, float& out)
{
    bool ok = false;
    out = text.ToFloat(&ok);
    return ok;
}

bool ParamValueFormatter::TextToInt(const Element*, const String& text, int& out)
{
    bool ok = false;
    out = text.ToInt(&ok, 10);
    return ok;
}

bool ParamValueFormatter::TextToBool(const Element*, const String& text, bool& out)
{
    bool ok = false;
    out = text.ToUInt(&ok, 10) != 0;
    return ok;
}

bool ParamValueFormatter::TextToString(const Element*, const String& text, String& out)
{
    // Skips the copy when a caller passes one string as both input and output.
    if (&out != &text)
        out = text;
    return true;
}

} // namespace qel
