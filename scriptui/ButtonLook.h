#pragma once

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/String.h"
#include "ui/widgets/Button.h"

namespace qel::ScriptUI
{

class Widget;

/** What the script buttons share on the message thread: their state images and their font, read
    from the widget's properties and resolved like every script resource. */
namespace ButtonLook
{

/** Gives the button 2, 3 or 4 images when normal and pressed both load (over and over-pressed
    when they load too; over-pressed only together with over). Otherwise the button keeps its
    look. With no over-pressed path, pass an empty one. */
void ApplyImages(qel::Button& button, const Widget& widget, const String& normal, const String& pressed,
                 const String& over, const String& overPressed);

/** The font of a script button: the look-and-feel's default font, or the script's font by name,
    at fontSize when above 0; none when neither name nor size is set. */
[[nodiscard]] std::optional<juce::Font> MakeFont(juce::Component& button, const Widget& widget, const String& name,
                                                 float fontSize);

} // namespace ButtonLook

} // namespace qel::ScriptUI
