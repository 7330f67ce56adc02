#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

class StandalonePluginWindow;

/** The virtual MIDI keyboard's window. Closing it (close button or escape key) tells its
    standalone window, which deletes it.

    Thread safety: message thread.
*/
class MidiKeyboardDialog : public juce::DialogWindow
{
public:
    MidiKeyboardDialog(StandalonePluginWindow& window, const juce::String& title, juce::Colour background);

    void closeButtonPressed() override;

private:
    StandalonePluginWindow& window;
};

} // namespace qel
