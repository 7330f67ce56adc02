#pragma once

#include "foundation/String.h"

namespace qel
{

class Element;

/** Turns parameter values into the texts a widget shows and typed texts back into values, in
    place of the parameter description's texts. Owned by the widget that holds it. Every
    operation receives the widget's bound element (possibly an element proxy).

    The text-to-value operations store their result even when parsing fails; callers use it only
    when they return true. Message thread. */
class ParamValueFormatter
{
public:
    virtual ~ParamValueFormatter() = default;

    [[nodiscard]] virtual String FloatToText(const Element* element, float value);
    [[nodiscard]] virtual String IntToText(const Element* element, int value);
    [[nodiscard]] virtual String BoolToText(const Element* element, bool value);
    [[nodiscard]] virtual String StringToText(const Element* element, const String& value) = 0;

    virtual bool TextToFloat(const Element* element, const String& text, float& out);
    virtual bool TextToInt(const Element* element, const String& text, int& out);
    virtual bool TextToBool(const Element* element, const String& text, bool& out);
    virtual bool TextToString(const Element* element, const String& text, String& out);
};

} // namespace qel
