/*
 * Shows a keyboard that only displays: the constructor builds the view and turns its mouse
 * handling off, and each resize refits the keys to the width.
 */
#include "app/ui/MidiKeyboardUIDock.h"

#include "app/MyPlugin.h"
#include "app/ui/KeyboardGesture.h"

namespace qel
{

std::unique_ptr<MidiKeyboardUIDock> MidiKeyboardUIDock::newInstance(EngineProxy& proxy)
{
    return std::make_unique<MidiKeyboardUIDock>(proxy);
}

MidiKeyboardUIDock::MidiKeyboardUIDock(EngineProxy& proxy) : juce::Component("MidiKeyboardUIDock")
{
    keyboard = std::make_unique<MidiKeyboardView>(proxy, MyPlugin::partPath, 0);
    keyboard->GetKeyboard().setScrollButtonsVisible(false);
    keyboard->setShowKeyColours(true);
    keyboard->setShowMappedRange(true);
    keyboard->setShowBaseNote(true);
    keyboard->setInterceptsMouseClicks(false, false);
    addAndMakeVisible(keyboard.get());
    setInterceptsMouseClicks(true, false);
    // Returns early while the width is still 0.
    resized();
}

MidiKeyboardUIDock::~MidiKeyboardUIDock() = default;

void MidiKeyboardUIDock::resized()
{
    if (getWidth() == 0)
        return;
    keyboard->setAvailableRange(KeyboardGesture::lowestNote, KeyboardGesture::highestNote);
    // The factor is 1/52, one share for each white key from A0 to C8: a width of 1040 gives keys
    // 20 wide.
    keyboard->setKeyWidth(static_cast<float>(getWidth()) * 0.01923077f);
    keyboard->setBounds(0, 0, getWidth(), getHeight());
}

} // namespace qel
