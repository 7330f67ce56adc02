/*
 * Sets a grey palette over JUCE's V3 look and swaps the document window's close button for one
 * that paints nothing. Colours not set here keep their V3 defaults.
 */
#include "app/ui/IOsLookAndFeel.h"

namespace qel
{

IOsLookAndFeel::IOsLookAndFeel()
{
    // Darkening by 0.4 divides each channel by 1.4, so 0x55 (85) becomes 60 and bubbles and
    // tooltips share the opaque grey 0xff3c3c3c.
    const juce::Colour bubble = juce::Colour(0xff555555).darker(0.4f);
    // Alpha 0xee lets a little of what is behind a menu show through; list boxes use the same
    // value to match.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xee333333));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xff888888));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff444444));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xff999999));
    setColour(juce::BubbleComponent::backgroundColourId, bubble);
    setColour(juce::BubbleComponent::outlineColourId, juce::Colour(0x80000000));
    setColour(juce::TooltipWindow::backgroundColourId, bubble);
    setColour(juce::TooltipWindow::textColourId, juce::Colour::greyLevel(200.0f / 255.0f));
    setColour(juce::ListBox::backgroundColourId, juce::Colour(0xee333333));
    setColour(juce::ListBox::outlineColourId, juce::Colour(0x80000000));
    setColour(juce::ListBox::textColourId, juce::Colour(0xff888888));
    setColour(juce::TextButton::buttonColourId, juce::Colour(0xff555555));
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff333333));
    // The text has one colour in both states, so just the darker face tells a button that is on.
    setColour(juce::TextButton::textColourOffId, juce::Colour(0xff888888));
    setColour(juce::TextButton::textColourOnId, juce::Colour(0xff888888));
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff333333));
    setColour(juce::ComboBox::textColourId, juce::Colour(0xff888888));
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xee333333));
    setColour(juce::ComboBox::buttonColourId, juce::Colour(0xff333333));
    setColour(juce::ComboBox::arrowColourId, juce::Colour(0xff888888));
    setColour(juce::Label::textColourId, juce::Colour(0xff888888));
    setColour(juce::TextEditor::highlightColourId, juce::Colour(0xff444444));
}

// The caller takes ownership of the returned button. Minimise and maximise buttons still come from
// the V3 look.
juce::Button* IOsLookAndFeel::createDocumentWindowButton(int buttonType)
{
    if (buttonType == juce::DocumentWindow::closeButton)
        return new CloseWindowButton();
    return juce::LookAndFeel_V3::createDocumentWindowButton(buttonType);
}

} // namespace qel
