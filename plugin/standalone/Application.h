#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/standalone/ApplicationLifecycle.h"
#include "plugin/standalone/StandalonePluginWindow.h"

namespace qel
{

/** The standalone program's application object: one window, a session file named on the command
    line, quit requests that ask the plugin first.

    For tests that run the program, two environment variables help: QEL_STANDALONE_QUIT_AFTER_MS
    asks to quit that many milliseconds after start, and QEL_STANDALONE_SAVE_SESSION_ON_QUIT names a
    file the plugin's state is saved to at shut-down. One instance runs at a time: a second start
    hands its command line to the running one and ends; with the test switch
    (QEL_STANDALONE_TEST_NOTE) it ends with status 1 and says that another instance is running.

    Thread safety: message thread.
*/
class Application : public juce::JUCEApplication, private juce::Timer
{
public:
    Application() = default;
    ~Application() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return false; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void memoryWarningReceived() override;
    void suspended() override;
    void resumed() override;

    /** The program's own steps on top of the life cycle; none when nullptr. Set before the
        toolkit starts the application. */
    static void SetLifecycle(ApplicationLifecycle* steps) noexcept { lifecycle = steps; }

    [[nodiscard]] StandalonePluginWindow* GetWindow() const noexcept { return window.get(); }

    /** The session file a command line names: one pair of surrounding quotes removed, a relative
        path taken from the working folder; an empty File when the text is empty. */
    [[nodiscard]] static juce::File GetSessionFile(const juce::String& commandLine);

    /** The application factory for the toolkit's entry. */
    static juce::JUCEApplicationBase* Create();

private:
    void timerCallback() override;

    std::unique_ptr<StandalonePluginWindow> window;
    static inline ApplicationLifecycle* lifecycle = nullptr;
    int quitPostponedMs = 0; // how long a requested quit has waited for the plugin's program
};

} // namespace qel
