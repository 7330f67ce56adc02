#include "app/platform/NativeStartup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <exception>

#include "app/platform/NativeHooks.h"

namespace qel
{

void RunNativeStartup(StartupServices& services, Analytics& analytics, const juce::File& libraryFolder,
                      StartupForm form, std::ostream& log)
{
    const bool standalone = form == StartupForm::standalone;
    if (standalone)
    {
        log << "Idle timer disabled" << std::endl;
        services.DisableIdleTimer();
        log << "Status bar hidden" << std::endl;
        services.HideStatusBar();
    }

    if (services.RunsOnForeignPlatform())
    {
        log << "app on a foreign platform" << std::endl;
        if (standalone)
            services.ShowAlert("Error", "Not allowed to run on MACOS.", "OK",
                               [&services] { PressPlatformAlertButton(services); });
    }
    else
    {
        log << "app not on a foreign platform" << std::endl;
    }

    try
    {
        log << "Analytics: configuring the client, automatic crash collection off, unsent reports sent"
            << std::endl;
        analytics.Start();
        if (analytics.DidCrashOnPreviousRun())
            log << "Analytics: the previous run crashed" << std::endl;
    }
    catch (const std::exception& error)
    {
        log << "Analytics: " << error.what() << std::endl;
    }

    const juce::String name = libraryFolder.getFileName();
    juce::String error;
    if (services.ExcludeFromBackup(libraryFolder, error))
        log << "Success excluding " << name << " from backup" << std::endl;
    else
        log << "Error excluding " << name << " from backup " << error << std::endl;
}

void PressPlatformAlertButton(StartupServices& services)
{
    services.Suspend();
    services.SleepMs(2000);
    services.Exit(0);
}

//==================================================================================================

void DesktopStartupServices::DisableIdleTimer()
{
    // The toolkit asks the X server; without a display (a test, a host without one) there is no
    // screen to keep awake.
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0')
        juce::Desktop::setScreenSaverEnabled(false);
}

void DesktopStartupServices::HideStatusBar() {}

bool DesktopStartupServices::RunsOnForeignPlatform() const
{
    return (juce::SystemStats::getOperatingSystemType() & juce::SystemStats::Linux) == 0;
}

void DesktopStartupServices::ShowAlert(const juce::String& title, const juce::String& message,
                                       const juce::String& button, std::function<void()> onButton)
{
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                                     .withTitle(title)
                                     .withMessage(message)
                                     .withButton(button),
                                 [onButton = std::move(onButton)](int) {
                                     if (onButton)
                                         onButton();
                                 });
}

bool DesktopStartupServices::ExcludeFromBackup(const juce::File& folder, juce::String& error)
{
    if (! folder.isDirectory())
    {
        error = "no such folder";
        return false;
    }
    const juce::File tag = folder.getChildFile("CACHEDIR.TAG");
    const juce::String text = juce::String(cacheTagSignature) + "\n"
                            + "# Backups leave this folder out: it holds the settings and data that\n"
                            + "# Kestrova Zell Zezud makes again when they are missing.\n";
    if (tag.loadFileAsString() == text || tag.replaceWithText(text, false, false, "\n"))
        return true;
    error = "cannot write " + tag.getFullPathName();
    return false;
}

void DesktopStartupServices::Suspend()
{
    juce::Process::hide();
}

void DesktopStartupServices::SleepMs(int milliseconds)
{
    juce::Thread::sleep(milliseconds);
}

void DesktopStartupServices::Exit(int status)
{
    std::exit(status);
}

} // namespace qel
