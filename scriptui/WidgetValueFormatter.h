#pragma once

#include <cstdint>

#include "ui/widgets/ParamValueFormatter.h"

namespace qel::ScriptUI
{

class WidgetWrapper;

/** The value texts of a script control: the view's display text while the script set one (a
    knob can read "Off" for every value), otherwise the texts of the parameter's registered
    description, with its unit and format. Message thread. */
class WidgetValueFormatter : public ParamValueFormatter
{
public:
    /** view: the view whose display text overrides the values; it owns the control holding this
        formatter, so it outlives it. */
    WidgetValueFormatter(std::uint32_t paramId, const WidgetWrapper& view) noexcept : paramId(paramId), view(view) {}

    [[nodiscard]] String FloatToText(const Element* element, float value) override;
    [[nodiscard]] String IntToText(const Element* element, int value) override;
    [[nodiscard]] String BoolToText(const Element* element, bool value) override;
    [[nodiscard]] String StringToText(const Element* element, const String& value) override;
    bool TextToFloat(const Element* element, const String& text, float& out) override;
    bool TextToInt(const Element* element, const String& text, int& out) override;
    bool TextToBool(const Element* element, const String& text, bool& out) override;

private:
    template <typename T> String ToText(const Element* element, T value);
    template <typename T> bool FromText(const Element* element, const String& text, T& out);

    const std::uint32_t paramId;
    const WidgetWrapper& view;
};

} // namespace qel::ScriptUI
