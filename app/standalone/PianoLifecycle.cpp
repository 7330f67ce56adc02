/*
 * Passes the application's life-cycle events to the delegate, which logs to the trace stream.
 */
#include "PianoLifecycle.h"

#include "foundation/TraceLog.h"

namespace qel
{

PianoLifecycle::PianoLifecycle() : delegate(TraceStream()) {}

void PianoLifecycle::Started(juce::DocumentWindow& mainWindow)
{
    // The callback sets the content to the size it already has, so that the window fits itself
    // around it; without content it does nothing. It holds the window by reference, so the window
    // must outlive it.
    delegate.DidFinishLaunching([&mainWindow] {
        if (const auto* content = mainWindow.getContentComponent())
            mainWindow.setContentComponentSize(content->getWidth(), content->getHeight());
    });
}

} // namespace qel
