#include "scriptui/ButtonLook.h"

#include "scriptui/ScriptResources.h"
#include "scriptui/Widget.h"
#include "scriptui/WidgetManager.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::ScriptUI::ButtonLook
{

namespace
{
juce::Image LoadButtonImage(const Widget& widget, const String& path)
{
    if (path.IsEmpty() || widget.GetOwner() == nullptr)
        return {};
    return ScriptResources(widget.GetOwner()->GetProcessor()).LoadScriptImage(path);
}
} // namespace

void ApplyImages(qel::Button& button, const Widget& widget, const String& normal, const String& pressed,
                 const String& over, const String& overPressed)
{
    if (normal.IsEmpty() || pressed.IsEmpty())
        return;
    const juce::Image normalImage = LoadButtonImage(widget, normal);
    const juce::Image pressedImage = LoadButtonImage(widget, pressed);
    if (! normalImage.isValid() || ! pressedImage.isValid())
        return;
    const juce::Image overImage = LoadButtonImage(widget, over);
    const juce::Image overPressedImage = LoadButtonImage(widget, overPressed);
    if (overImage.isValid() && overPressedImage.isValid())
        button.SetImages(normalImage, pressedImage, overImage, overPressedImage);
    else if (overImage.isValid())
        button.SetImages(normalImage, pressedImage, overImage);
    else
        button.SetImages(normalImage, pressedImage);
}

std::optional<juce::Font> MakeFont(juce::Component& button, const Widget& widget, const String& name, float fontSize)
{
    if (name.IsEmpty() && fontSize <= 0.0f)
        return std::nullopt;
    auto* look = dynamic_cast<QelLookAndFeel*>(&button.getLookAndFeel());
    const juce::Font base = look != nullptr ? look->getDefaultFont() : juce::Font(15.0f);
    juce::Font font = base;
    if (! name.IsEmpty() && widget.GetOwner() != nullptr)
        if (auto face = ScriptResources(widget.GetOwner()->GetProcessor()).LoadScriptFont(name))
            font = juce::Font(face);
    font.setHeight(fontSize > 0.0f ? fontSize : base.getHeight());
    return font;
}

} // namespace qel::ScriptUI::ButtonLook
