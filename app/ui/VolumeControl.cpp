/*
 * Places a caption, a value label and a slider side by side, the last two bound to the same gain
 * parameter. Every resize refreshes the fonts before the layout, because the text height follows
 * the control's height and the caption's width is measured in that font.
 */
#include "app/ui/VolumeControl.h"

#include <algorithm>

#include "ui/widgets/QelLookAndFeel.h"

namespace qel
{

VolumeControl::VolumeControl(EngineProxy& proxy, const String& partPath, unsigned gainId, const juce::Image& handle)
    : juce::Component("VolumeControl"), slider(proxy, partPath, gainId, juce::Slider::LinearHorizontal),
      value(&proxy, partPath, gainId)
{
    slider.setHandleImage(handle);
    for (juce::Label* text : { &name, static_cast<juce::Label*>(&value) })
    {
        // Pressing the texts does nothing: only the slider takes the mouse.
        text->setInterceptsMouseClicks(false, false);
        text->setBorderSize({});
        // A scale of 1 keeps JUCE from squeezing the text to fit.
        text->setMinimumHorizontalScale(1.0f);
        addAndMakeVisible(*text);
    }
    name.setColour(juce::Label::textColourId, juce::Colour(captionColour));
    value.setColour(juce::Label::textColourId, juce::Colour(valueColour));
    addAndMakeVisible(slider);
    lookAndFeelChanged();
}

juce::Font VolumeControl::TextFont() const
{
    // At a height of 20 the single line gets 11 and the stacked layout 10; the clamp holds both
    // within 9 to 12.
    const float height = std::clamp(static_cast<float>(getHeight()) * (getWidth() >= 2 * textAreaWidth ? 0.55f : 0.5f),
                                    9.0f, 12.0f);
    if (auto* look = dynamic_cast<QelLookAndFeel*>(&getLookAndFeel()))
        return look->getDefaultFont().withHeight(height);
    return juce::Font(height);
}

void VolumeControl::lookAndFeelChanged()
{
    name.setFont(TextFont());
    value.setFont(TextFont());
}

void VolumeControl::paint(juce::Graphics& g)
{
    // Drawn by the parent, so the line lies beneath the slider's handle.
    const auto track = slider.getBounds().toFloat();
    g.setColour(juce::Colour(trackColour));
    g.fillRect(track.getX(), track.getCentreY() - 1.0f, track.getWidth(), 2.0f);
}

void VolumeControl::resized()
{
    lookAndFeelChanged();
    auto area = getLocalBounds();
    if (getWidth() >= 2 * textAreaWidth)
    {
        auto texts = area.removeFromLeft(textAreaWidth);
        // The 6 extra points separate the caption from the value.
        const int captionWidth = name.getFont().getStringWidth(caption) + 6;
        name.setBounds(texts.removeFromLeft(captionWidth));
        value.setBounds(texts);
        name.setJustificationType(juce::Justification::centredLeft);
        value.setJustificationType(juce::Justification::centredLeft);
    }
    else
    {
        // A width of 200 gives the texts 80 and the slider 120; bottom and top justification bring
        // the two lines together at the middle.
        auto texts = area.removeFromLeft(getWidth() * 2 / 5);
        name.setBounds(texts.removeFromTop(texts.getHeight() / 2));
        value.setBounds(texts);
        name.setJustificationType(juce::Justification::bottomLeft);
        value.setJustificationType(juce::Justification::topLeft);
    }
    slider.setBounds(area);
}

} // namespace qel
