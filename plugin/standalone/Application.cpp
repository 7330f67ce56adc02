/*
 * Runs the standalone program from start to exit: it settles which process is the running
 * instance, opens the window with the session named on the command line, and saves and tears down
 * at the end. When BecomeRunningInstance has handed the command line over, initialise stops there,
 * so window stays null and the later methods test it before use. A later start's text goes from
 * the channel's thread through callAsync to TakeHandOver and on to anotherInstanceStarted. Quit
 * requests from outside pass through systemRequestedQuit, which asks the plugin first.
 */
#include "plugin/standalone/Application.h"

#include <cstdio>
#include <cstdlib>

#include "plugin/standalone/StandaloneTestNote.h"
#include "plugin/standalone/StandaloneTrace.h"

namespace qel
{

Application::~Application() = default;

const juce::String Application::getApplicationName()
{
    return Plugin::GetPluginDefinition().GetProductName();
}

const juce::String Application::getApplicationVersion()
{
    return Plugin::GetPluginDefinition().GetVersionString();
}

juce::File Application::GetSessionFile(const juce::String& commandLine)
{
    auto text = commandLine;
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing mark. A quoted name of 9 characters becomes substring(1, 8), the 7 between the
    // marks.
    if (text.length() >= 2 && (text[0] == '"' || text[0] == '\'') && text.getLastCharacter() == text[0])
        text = text.substring(1, text.length() - 1);

    if (text.isEmpty())
        return {};

    // getChildFile leaves absolute paths and "~" paths as they are.
    return juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

juce::String Application::HandOverText(const juce::String& commandLine)
{
    // The test looks at the unquoted, trimmed text but hands on the original, because
    // anotherInstanceStarted unquotes and trims again. Sent through GetSessionFile, a URL would
    // turn into a path below the working folder.
    if (commandLine.isEmpty() || commandLine.unquoted().trim().contains("://"))
        return commandLine;
    return GetSessionFile(commandLine).getFullPathName();
}

bool Application::BecomeRunningInstance(const juce::String& commandLine)
{
   #if JUCE_LINUX
    const juce::String name = getApplicationName();
    // Each start has to build the same name here, or the two would look in different folders and
    // never meet. Spaces are dropped, so "My Synth" gives "MySynth".
    auto channel = std::make_unique<InstanceChannel>(name.removeCharacters(" ").toStdString());
    switch (channel->TryClaim())
    {
        case InstanceChannel::Claim::first:
            // The listener's thread hands each text to the message thread.
            if (! channel->Listen([](std::string text) {
                    // The application is looked up when the message runs, not captured, so a
                    // hand-over that arrives after it has gone does nothing.
                    juce::MessageManager::callAsync([handed = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()))] {
                        if (auto* application = dynamic_cast<Application*>(juce::JUCEApplicationBase::getInstance()))
                            application->TakeHandOver(handed);
                    });
                }))
                std::fprintf(stderr, "%s: later starts cannot hand over their files: %s\n", name.toRawUTF8(), channel->GetError().c_str());
            // Kept even when Listen failed: destroying the channel would give the lock back, and
            // the next start would open a second window.
            instanceChannel = std::move(channel);
            return true;
        // Without a usable folder or lock the program still starts; it only loses the one-instance
        // rule.
        case InstanceChannel::Claim::unavailable:
            std::fprintf(stderr, "%s: the one-instance check is off: %s\n", name.toRawUTF8(), channel->GetError().c_str());
            return true;
        case InstanceChannel::Claim::running:
            break;
    }

    if (channel->Send(HandOverText(commandLine).toStdString()))
    {
        std::printf("%s is running already: it takes this start's command line\n", name.toRawUTF8());
    }
    else
    {
        std::fprintf(stderr, "%s is running already, but %s\n", name.toRawUTF8(), channel->GetError().c_str());
        setApplicationReturnValue(1);
    }
    // quit only asks the message loop to end and then returns, so initialise needs the false below
    // to stop before it makes a window.
    quit();
    return false;
   #else
    juce::ignoreUnused(commandLine);
    return true;
   #endif
}

void Application::initialise(const juce::String& commandLine)
{
    // A start that finds the program running hands its command line over and never makes a window.
    if (! BecomeRunningInstance(commandLine))
        return;

    const auto& definition = Plugin::GetPluginDefinition();
    juce::Desktop::getInstance().setOrientationsEnabled(definition.GetSupportedOrientations());
    window = std::make_unique<StandalonePluginWindow>(definition.GetProductName(),
                                                      juce::Colour(StandalonePluginWindow::defaultBackground));
    window->centreWithSize(window->getWidth(), window->getHeight());
    window->setVisible(true);
    if (definition.IsFullScreen())
        window->setFullScreen(true);

    const auto session = GetSessionFile(commandLine);
    // A command line that names no existing file loads nothing, and the window stays open as it
    // is.
    if (session.existsAsFile())
        window->LoadSession(session);
    if (lifecycle != nullptr)
        lifecycle->Started(*window);

    // Text that is not a number reads as 0 and is raised to 1 ms, so a set variable leads to a
    // quit request whatever it holds.
    if (const char* quitAfter = std::getenv("QEL_STANDALONE_QUIT_AFTER_MS"))
        startTimer(std::max(juce::String(quitAfter).getIntValue(), 1));
}

void Application::timerCallback()
{
    // The quit asked for through the environment waits for a plugin still loading its program (a
    // minute at most), so that what it saves on the way out is its state and not an empty one.
    constexpr int pollMs = 250;
    constexpr int longestPostponeMs = 60000;
    auto* plugin = window != nullptr ? window->GetPlugin() : nullptr;
    if (plugin != nullptr && !plugin->IsReady() && quitPostponedMs < longestPostponeMs)
    {
        // Counts planned waits, not measured time: 240 waits of 250 ms reach the limit of 60000,
        // and the quit then goes on even if the plugin is still not ready.
        quitPostponedMs += pollMs;
        startTimer(pollMs);
        return;
    }

    // The timer repeats until stopped. Left running, it would ask again after a plugin had refused
    // to quit.
    stopTimer();
    StandaloneTrace("Quit requested");
    systemRequestedQuit();
}

void Application::shutdown()
{
    stopTimer();
    // The channel's destructor joins the listening thread, so no new hand-over can be posted after
    // this line.
    instanceChannel.reset(); // later starts find no instance from here on
    // A start that found the program running handed its command line over and was never
    // initialised (it has no window): started to play the test note, it played none and says so.
    if (window == nullptr && std::getenv(StandaloneTestNote::environmentVariable) != nullptr)
    {
        std::fputs("Test note: no note played, another instance is running\n", stderr);
        setApplicationReturnValue(1);
    }
    if (lifecycle != nullptr)
        lifecycle->Quitting();
    // Has to come before window.reset, since the window does the saving.
    if (const char* sessionPath = std::getenv("QEL_STANDALONE_SAVE_SESSION_ON_QUIT"); sessionPath != nullptr && window != nullptr)
        if (window->SaveSession(juce::File::getCurrentWorkingDirectory().getChildFile(sessionPath)))
            StandaloneTrace("Session saved");

    window.reset();
    StandaloneTrace("Shut down");
}

void Application::anotherInstanceStarted(const juce::String& commandLine)
{
    if (commandLine.isEmpty() || window == nullptr)
        return;
    // A URL given to the lifecycle ends here even when OpenUrl returns false; it is not tried as a
    // session file afterwards.
    if (const juce::String url = commandLine.unquoted().trim(); url.contains("://") && lifecycle != nullptr)
    {
        (void) lifecycle->OpenUrl(url);
        return;
    }

    window->LoadSession(juce::File::getCurrentWorkingDirectory().getChildFile(commandLine));
}

void Application::TakeHandOver(const juce::String& text)
{
    StandaloneTrace("Another instance started: " + text);
    if (window != nullptr)
    {
        if (window->isMinimised())
            window->setMinimised(false);
        window->toFront(true);
        StandaloneTrace("Window brought to the front");
    }
    anotherInstanceStarted(text);
}

void Application::systemRequestedQuit()
{
    auto* plugin = window != nullptr ? window->GetPlugin() : nullptr;
    // With no window or no plugin there is nobody to ask, so the program quits at once. A false
    // from CanQuit leaves it running.
    if (plugin == nullptr || plugin->CanQuit())
        quit();
}

void Application::memoryWarningReceived()
{
    if (window != nullptr)
        window->memoryWarningReceived();
}

void Application::suspended()
{
    if (lifecycle != nullptr)
        lifecycle->Suspended();
}

void Application::resumed()
{
    if (lifecycle != nullptr)
        lifecycle->Resumed();
}

juce::JUCEApplicationBase* Application::Create()
{
    return new Application();
}

} // namespace qel
