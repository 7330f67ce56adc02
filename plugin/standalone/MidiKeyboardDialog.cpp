#include "plugin/standalone/MidiKeyboardDialog.h"

#include "plugin/standalone/StandalonePluginWindow.h"

namespace qel
{

MidiKeyboardDialog::MidiKeyboardDialog(StandalonePluginWindow& owner, const juce::String& title,
                                       juce::Colour background)
    : juce::DialogWindow(title, background, true, true, 1.0f), window(owner)
{
}

void MidiKeyboardDialog::closeButtonPressed()
{
    // Deletes this dialog: nothing may touch it afterwards.
    window.CloseMidiKeyboard();
}

} // namespace qel
