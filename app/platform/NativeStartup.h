#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <ostream>

namespace qel
{

class Analytics;

/** What the app's start-up sequence asks of the system. Message thread. */
class StartupServices
{
public:
    virtual ~StartupServices() = default;

    /** Keeps the screen from dimming while the app runs. */
    virtual void DisableIdleTimer() = 0;
    /** Gives the system's status bar its black opaque style and hides it with a fade. */
    virtual void HideStatusBar() = 0;
    /** True when the program runs on a system it is not made for. */
    [[nodiscard]] virtual bool RunsOnForeignPlatform() const = 0;
    /** Shows an alert with one button without waiting for it; onButton runs when it is pressed. */
    virtual void ShowAlert(const juce::String& title, const juce::String& message, const juce::String& button,
                           std::function<void()> onButton) = 0;
    /** Marks the folder as one backups leave out; false with the reason when that fails. */
    virtual bool ExcludeFromBackup(const juce::File& folder, juce::String& error) = 0;

    // What the alert's button does.
    /** Sends the app to the background as if the user had left it. */
    virtual void Suspend() = 0;
    virtual void SleepMs(int milliseconds) = 0;
    /** Ends the process without the application's shut-down. */
    virtual void Exit(int status) = 0;
};

/** The desktop's forms: the screen saver held off while a display is there; no status bar to
    hide over a desktop window; a native build is never on a foreign system; the alert is the
    toolkit's; backups leave out a folder that holds a cache directory tag ("CACHEDIR.TAG", which
    tar, borg and restic honour); the app hides its windows to go to the background. */
class DesktopStartupServices final : public StartupServices
{
public:
    void DisableIdleTimer() override;
    void HideStatusBar() override;
    [[nodiscard]] bool RunsOnForeignPlatform() const override;
    void ShowAlert(const juce::String& title, const juce::String& message, const juce::String& button,
                   std::function<void()> onButton) override;
    bool ExcludeFromBackup(const juce::File& folder, juce::String& error) override;
    void Suspend() override;
    void SleepMs(int milliseconds) override;
    void Exit(int status) override;

    /** The tag's first line, as the cache directory tag convention writes it. */
    static constexpr const char* cacheTagSignature = "Signature: 8a477f597d28d172789f06886806bc55";
};

/** Which deliverable runs the sequence: the extension keeps only the platform check's log line,
    the analytics client and the backup exclusion. */
enum class StartupForm
{
    standalone,
    extension,
};

/** The native start-up sequence, once per process when the plugin is built, in this order: the
    idle timer off, the status bar hidden, the platform check (an alert on a foreign system), the
    analytics client started and the Library folder excluded from backup. Each step logs a line;
    a failing step is logged and the sequence goes on. Message thread. */
void RunNativeStartup(StartupServices& services, Analytics& analytics, const juce::File& libraryFolder,
                      StartupForm form, std::ostream& log);

/** The platform alert's button, whatever it is: the app goes to the background, then two seconds
    later the process ends with status 0. */
void PressPlatformAlertButton(StartupServices& services);

} // namespace qel
