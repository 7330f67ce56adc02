/*
 * Stacks an owned editor above a status label and lets the label fill the whole area while there
 * is no editor. Installing and removing an editor both lead to resized(), which picks the layout
 * by whether the editor pointer is set. The size follows the editor on installation and stays as
 * it was on removal.
 */
#include "plugin/standalone/StandaloneWindowContent.h"

namespace qel
{

StandaloneWindowContent::StandaloneWindowContent()
{
    status.setJustificationType(juce::Justification::centredLeft);
    status.setColour(juce::Label::textColourId, juce::Colours::black);
    addAndMakeVisible(status);
    setSize(widthWithoutEditor, heightWithoutEditor);
}

StandaloneWindowContent::~StandaloneWindowContent() = default;

void StandaloneWindowContent::SetEditor(std::unique_ptr<juce::Component> newEditor)
{
    RemoveEditor();
    editor = std::move(newEditor);
    if (editor == nullptr)
        return;

    addAndMakeVisible(*editor);
    setSize(editor->getWidth(), editor->getHeight() + statusHeight);
    // setSize lays out only when the size changes, so a new editor of the same size still needs
    // this call.
    resized();
}

void StandaloneWindowContent::RemoveEditor()
{
    if (editor == nullptr)
        return;

    removeChildComponent(editor.get());
    editor.reset();
    resized();
}

void StandaloneWindowContent::SetStatus(const juce::String& text)
{
    status.setText(text, juce::dontSendNotification);
}

void StandaloneWindowContent::resized()
{
    auto area = getLocalBounds();
    if (editor != nullptr)
    {
        status.setBounds(area.removeFromBottom(statusHeight));
        editor->setBounds(area);
    }
    else
    {
        status.setBounds(area.reduced(12));
    }
}

void StandaloneWindowContent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFFD3D3D3));
}

} // namespace qel
