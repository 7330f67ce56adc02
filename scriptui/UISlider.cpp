/*
 * Shows a parameter as a linear slider with a name label. The constructor picks the control and
 * its direction, and resized places the label above it or gives the control the whole area when
 * the label is hidden.
 */
#include "scriptui/UISlider.h"

#include "scriptui/WidgetValueFormatter.h"
#include "ui/widgets/ParamSlider.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::ScriptUI
{

UISlider::UISlider(const String& caption, EngineProxy& proxy, const String& elementPath, std::uint32_t paramId,
                   bool isHorizontal)
    : WidgetWrapper(caption), horizontal(isHorizontal)
{
    const auto style = horizontal ? juce::Slider::LinearHorizontal : juce::Slider::LinearVertical;
    // The view has no parent during construction, so the default look decides which control is
    // made.
    auto* look = dynamic_cast<QelLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel());
    control.reset(look != nullptr ? look->createParamSlider(proxy, elementPath, paramId, style)
                                  : new ParamSlider(proxy, elementPath, paramId, style));
    control->setValueFormatter(new WidgetValueFormatter(paramId, *this));
    GetLabel().setJustificationType(horizontal ? juce::Justification::bottomLeft
                                               : juce::Justification::centredBottom);
    SetInner(control);
    lookAndFeelChanged();
}

UISlider::~UISlider() = default;

void UISlider::lookAndFeelChanged()
{
    juce::Font font(13.0f);
    // getLookAndFeel searches up through the parents, so a look set on one of them wins over the
    // default.
    if (auto* look = dynamic_cast<QelLookAndFeel*>(&getLookAndFeel()))
        font = look->getDefaultFont().withHeight(13.0f);
    GetLabel().setFont(font);
}

void UISlider::SetDisplayText(const String& text)
{
    WidgetWrapper::SetDisplayText(text);
    if (control != nullptr)
        control->RefreshValueDisplays(); // shown again, not written: see UIKnob::SetDisplayText
}

void UISlider::resized()
{
    if (control == nullptr)
        return;
    const int w = getWidth(), h = getHeight();
    if (! GetLabel().isVisible())
        control->setBounds(0, 0, w, h);
    else if (horizontal)
    {
        // At height 45 each half is 20: label 0 to 20, a gap of 5, control 25 to 45. Height 44
        // gives 19 each and leaves one pixel unused at the bottom.
        const int half = (h - 5) / 2;
        GetLabel().setBounds(0, 0, w, half);
        control->setBounds(0, half + 5, w, half);
    }
    else
    {
        GetLabel().setBounds(0, 0, w, 20);
        control->setBounds(0, 25, w, h - 25);
    }
}

} // namespace qel::ScriptUI
