#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/standalone/ApplicationLifecycle.h"
#include "plugin/standalone/InstanceChannel.h"
#include "plugin/standalone/StandalonePluginWindow.h"

namespace qel
{

/** The standalone program's application object: one window, a session file named on the command
    line, quit requests that ask the plugin first.

    For tests that run the program, two environment variables help: QEL_STANDALONE_QUIT_AFTER_MS
    asks to quit that many milliseconds after start, and QEL_STANDALONE_SAVE_SESSION_ON_QUIT names a
    file the plugin's state is saved to at shut-down. One instance runs per user: a second start
    of the same user hands its command line to the running one (which brings its window to the
    front and calls anotherInstanceStarted with it) and ends with status 0; with the test switch
    (QEL_STANDALONE_TEST_NOTE) it ends with status 1 and says that another instance is running.
    On Linux the hand-over is the program's own InstanceChannel in the user's runtime folder; on
    other systems it is the toolkit's.

    Thread safety: message thread.
*/
class Application : public juce::JUCEApplication, private juce::Timer
{
public:
    Application() = default;
    ~Application() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    /** False where the toolkit hands a second start's command line over; on Linux its broadcast
        does nothing, so the toolkit's lock is left alone there and InstanceChannel takes its place. */
    bool moreThanOneInstanceAllowed() override { return JUCE_LINUX != 0; }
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

    /** What a second start hands the running instance: a URL as it is, an empty command line as
        it is, otherwise the full path of the file it names (GetSessionFile), so that the running
        instance, in a working folder of its own, finds the same file. */
    [[nodiscard]] static juce::String HandOverText(const juce::String& commandLine);

    /** A second start's hand-over, on the message thread: the window comes to the front where the
        window system lets it, then anotherInstanceStarted. */
    void TakeHandOver(const juce::String& text);

    /** The application factory for the toolkit's entry. */
    static juce::JUCEApplicationBase* Create();

private:
    void timerCallback() override;
    /** Linux: takes the user's instance lock and listens for later starts; true when this start
        goes on as the running instance, false when it handed its command line over and quits. */
    bool BecomeRunningInstance(const juce::String& commandLine);

    std::unique_ptr<StandalonePluginWindow> window;
    std::unique_ptr<InstanceChannel> instanceChannel; // Linux: held while this is the running instance
    static inline ApplicationLifecycle* lifecycle = nullptr;
    int quitPostponedMs = 0; // how long a requested quit has waited for the plugin's program
};

} // namespace qel
