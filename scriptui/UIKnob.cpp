#include "scriptui/UIKnob.h"

#include "scriptui/WidgetValueFormatter.h"
#include "ui/widgets/ParamLabel.h"
#include "ui/widgets/ParamSlider.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::ScriptUI
{

namespace
{
std::shared_ptr<ParamSlider> MakeControl(EngineProxy& proxy, const String& path, std::uint32_t paramId)
{
    // The view has no parent yet: the default look-and-feel chooses the control, so an app that
    // installs its own look chooses the knobs of every script.
    auto* look = dynamic_cast<QelLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel());
    ParamSlider* slider = look != nullptr
                              ? look->createParamSlider(proxy, path, paramId, juce::Slider::RotaryVerticalDrag)
                              : new ParamSlider(proxy, path, paramId, juce::Slider::RotaryVerticalDrag);
    return std::shared_ptr<ParamSlider>(slider);
}
} // namespace

UIKnob::UIKnob(const String& caption, EngineProxy& proxy, const String& elementPath, std::uint32_t paramId)
    : WidgetWrapper(caption), control(MakeControl(proxy, elementPath, paramId)),
      valueLabel(std::make_unique<ParamLabel>(&proxy, elementPath, paramId))
{
    control->setValueFormatter(new WidgetValueFormatter(paramId, *this));
    valueLabel->setValueFormatter(new WidgetValueFormatter(paramId, *this));
    valueLabel->setJustificationType(juce::Justification::topLeft);
    valueLabel->setColour(juce::Label::textColourId, juce::Colour(kValueTextColour));
    GetLabel().setJustificationType(juce::Justification::bottomLeft);
    addAndMakeVisible(*valueLabel);
    SetInner(control);
    lookAndFeelChanged();
}

UIKnob::~UIKnob() = default;

void UIKnob::lookAndFeelChanged()
{
    juce::Font font(13.0f);
    if (auto* look = dynamic_cast<QelLookAndFeel*>(&getLookAndFeel()))
        font = look->getDefaultFont().withHeight(13.0f);
    // The labels keep the font's own width: a text squeezed to fit would read as another font.
    for (juce::Label* label : { &GetLabel(), static_cast<juce::Label*>(valueLabel.get()) })
    {
        label->setFont(font);
        label->setMinimumHorizontalScale(1.0f);
    }
}

void UIKnob::SetDisplayText(const String& text)
{
    WidgetWrapper::SetDisplayText(text);
    // Only shown again: the control's value may be older than its parameter's (whose notice comes
    // later), and writing it on would undo a newer value.
    control->RefreshValueDisplays();
    control->repaint();
    valueLabel->RefreshValue();
}

void UIKnob::resized()
{
    const int w = getWidth(), h = getHeight();
    control->setBounds(0, 0, h, h);
    if (GetLabel().isVisible() || valueLabel->isVisible())
    {
        const int half = (h - 5) / 2;
        GetLabel().setBounds(h + 5, 0, w - h - 5, half);
        valueLabel->setBounds(h + 5, half + 5, w - h - 5, half);
    }
}

} // namespace qel::ScriptUI
