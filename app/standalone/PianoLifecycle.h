#pragma once

#include "app/platform/ApplicationDelegate.h"
#include "plugin/standalone/ApplicationLifecycle.h"

namespace qel
{

/** The piano's application delegate on the standalone application's life cycle, logging to the
    program's trace. Message thread. */
class PianoLifecycle final : public ApplicationLifecycle
{
public:
    PianoLifecycle();

    void Started(juce::DocumentWindow& mainWindow) override;
    void Suspended() override { delegate.WillSuspend(); }
    void Resumed() override { delegate.DidResume(); }
    void Quitting() override { delegate.WillQuit(); }
    bool OpenUrl(const juce::String& url) override { return delegate.OpenUrl(url); }

private:
    ApplicationDelegate delegate;
};

} // namespace qel
