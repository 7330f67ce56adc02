#include "scriptui/UISpinner.h"

#include "scriptui/WidgetValueFormatter.h"
#include "ui/widgets/ParamSlider.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::ScriptUI
{

namespace
{
std::shared_ptr<ParamSpinnerLabel> MakeSpinnerControl(EngineProxy& proxy, const String& path, std::uint32_t paramId)
{
    // As for knobs: the default look-and-feel chooses the control.
    auto* look = dynamic_cast<QelLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel());
    ParamSpinnerLabel* spinner = look != nullptr ? look->createParamSpinnerLabel(proxy, path, paramId)
                                                 : new ParamSpinnerLabel(proxy, path, paramId);
    return std::shared_ptr<ParamSpinnerLabel>(spinner);
}
} // namespace

UISpinner::UISpinner(const String& caption, EngineProxy& proxy, const String& elementPath, std::uint32_t paramId)
    : WidgetWrapper(caption), control(MakeSpinnerControl(proxy, elementPath, paramId))
{
    control->setValueFormatter(new WidgetValueFormatter(paramId, *this));
    if (juce::Label* text = control->getValueLabel())
    {
        text->setColour(juce::Label::backgroundColourId, juce::Colour(0x00ffffff));
        text->setColour(juce::Label::outlineColourId, juce::Colour(0x00ffffff));
        text->setColour(juce::Label::textColourId, juce::Colour(kValueTextColour));
        if (auto* look = dynamic_cast<QelLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()))
            text->setFont(look->getDefaultFont());
    }
    SetInner(control);
}

UISpinner::~UISpinner() = default;

void UISpinner::SetBackgroundImage(const juce::Image& image)
{
    background = image;
    repaint();
}

void UISpinner::SetDisplayText(const String& text)
{
    WidgetWrapper::SetDisplayText(text);
    control->RefreshValueDisplays(); // shown again, not written: see UIKnob::SetDisplayText
    control->repaint();
}

void UISpinner::resized()
{
    const int w = getWidth(), h = getHeight();
    if (GetLabel().isVisible())
    {
        const int labelWidth = (2 * w - 10) / 3;
        GetLabel().setBounds(0, 0, labelWidth, h);
        control->setBounds(labelWidth + 5, 0, w - labelWidth - 5, h);
    }
    else
        control->setBounds(0, 0, w, h);
}

void UISpinner::paint(juce::Graphics& g)
{
    if (background.isValid())
    {
        g.drawImageAt(background, 0, 0);
        return;
    }
    const juce::Colour fill = control->isColourSpecified(juce::Label::backgroundColourId)
                                  ? control->findColour(juce::Label::backgroundColourId)
                                  : juce::Colour(0xff000000);
    g.setColour(fill);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 3.0f);
}

} // namespace qel::ScriptUI
