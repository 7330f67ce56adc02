#pragma once

// Screenshots of the app's panels for review, written to <build>/tests/screenshots/<name>.png.

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel::test
{

inline juce::File SavePanelScreenshot(juce::Component& component, const juce::String& name)
{
    const juce::File shots = juce::File::getCurrentWorkingDirectory().getChildFile("screenshots");
    (void) shots.createDirectory();
    const juce::File file = shots.getChildFile(name + ".png");
    (void) file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (out.openedOk())
        (void) png.writeImageToStream(component.createComponentSnapshot(component.getLocalBounds()), out);
    return file;
}

} // namespace qel::test
