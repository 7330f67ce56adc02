/*
 * Sets up a text label with a transparent background and outline, and passes a user's edit on to
 * the model.
 */
#include "scriptui/JuceLabel.h"

#include "scriptui/Label.h"
#include "scriptui/ScriptUIContent.h"

namespace qel::ScriptUI
{

JuceLabel::JuceLabel(const juce::String& text) : juce::Label(text, text)
{
    setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000));
    setColour(juce::Label::outlineColourId, juce::Colour(0x00000000));
    setColour(juce::Label::textColourId, juce::Colour(kDefaultTextColour));
    setFont(getLookAndFeel().getLabelFont(*this));
}

void JuceLabel::textWasEdited()
{
    // Stored before the post, because Label::HandleViewAction reads this copy and would otherwise
    // find the previous text.
    edited.Set(String(getText()));
    if (widget != nullptr)
        ScriptUIContent::PostFromView(*this, *widget, 0);
}

} // namespace qel::ScriptUI
