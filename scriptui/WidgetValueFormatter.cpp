/*
 * Turns the values of a script control into text and back. The typed overrides forward to two
 * templates, ToText and FromText, which share one registry lookup chosen by the value type at
 * compile time. Text output tries the view's display text, then the registered description, then
 * the base class; parsing has the description alone.
 */
#include "scriptui/WidgetValueFormatter.h"

#include "engine/parameters/ParameterRegistry.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

namespace
{
template <typename T> const ParameterDescription<T>* Find(std::uint32_t id)
{
    auto& registry = ParameterRegistry::GetInstance();
    if constexpr (std::is_same_v<T, float>)
        return registry.FindFloat(id);
    else if constexpr (std::is_same_v<T, int>)
        return registry.FindInt(id);
    else
        return registry.FindBool(id);
}
} // namespace

template <typename T> String WidgetValueFormatter::ToText(const Element* element, T value)
{
    // Read on every call, so a text the script changes later shows the next time the control asks.
    // With "Off" set, 0.0 and 0.7 both read "Off".
    if (const String& text = view.GetDisplayText(); ! text.IsEmpty())
        return text;
    if (const auto* description = Find<T>(paramId))
        return description->ValueToText(element, value);
    // The qualified names call the base class versions directly. An unqualified FloatToText would
    // dispatch back to this class's override and recurse without end.
    if constexpr (std::is_same_v<T, float>)
        return ParamValueFormatter::FloatToText(element, value);
    else if constexpr (std::is_same_v<T, int>)
        return ParamValueFormatter::IntToText(element, value);
    else
        return ParamValueFormatter::BoolToText(element, value);
}

template <typename T> bool WidgetValueFormatter::FromText(const Element* element, const String& text, T& out)
{
    if (const auto* description = Find<T>(paramId))
        return description->TextToValue(element, text, out);
    // With no description to parse by, the text is refused and out keeps the caller's value.
    return false;
}

String WidgetValueFormatter::FloatToText(const Element* element, float value) { return ToText(element, value); }
String WidgetValueFormatter::IntToText(const Element* element, int value) { return ToText(element, value); }
String WidgetValueFormatter::BoolToText(const Element* element, bool value) { return ToText(element, value); }

String WidgetValueFormatter::StringToText(const Element*, const String& value)
{
    const String& text = view.GetDisplayText();
    return text.IsEmpty() ? value : text;
}

bool WidgetValueFormatter::TextToFloat(const Element* element, const String& text, float& out)
{
    return FromText(element, text, out);
}
bool WidgetValueFormatter::TextToInt(const Element* element, const String& text, int& out)
{
    return FromText(element, text, out);
}
bool WidgetValueFormatter::TextToBool(const Element* element, const String& text, bool& out)
{
    return FromText(element, text, out);
}

} // namespace qel::ScriptUI
