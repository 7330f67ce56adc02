#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

/** What the program adds to the standalone application's life cycle, installed before the
    toolkit starts it (Application::SetLifecycle). Message thread. */
class ApplicationLifecycle
{
public:
    virtual ~ApplicationLifecycle() = default;

    /** The start is done: the main window is up. */
    virtual void Started(juce::DocumentWindow& mainWindow) = 0;
    virtual void Suspended() = 0;
    virtual void Resumed() = 0;
    /** Shut-down begins; the window is still there. */
    virtual void Quitting() = 0;
    /** A URL handed to the program (a second instance's command line); true when taken. */
    virtual bool OpenUrl(const juce::String& url) = 0;
};

} // namespace qel
