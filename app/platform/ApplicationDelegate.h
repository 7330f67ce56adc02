#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <ostream>
#include <vector>

namespace qel
{

/** The app's hooks on top of the toolkit's application life cycle: the end of the start, URLs
    handed to the app, the push service's answers, and the suspend, resume and quit steps. The
    standalone program's application object drives it. Message thread. */
class ApplicationDelegate
{
public:
    using TokenObserver = std::function<void(const juce::MemoryBlock& token)>;

    explicit ApplicationDelegate(std::ostream& log) : log(log) {}

    /** After the toolkit's normal start: keyWindow is the application's main window, which is
        then sized to fit its content. */
    void DidFinishLaunching(const std::function<void()>& sizeKeyWindowToFit);
    /** A URL handed to the app from outside: logged and accepted; nothing else uses it. */
    bool OpenUrl(const juce::String& url);
    /** Posts "PushDeviceToken" with the token to every observer. */
    void DidRegisterForRemoteNotifications(const juce::MemoryBlock& token);
    /** Logged; no retry. */
    void DidFailToRegisterForRemoteNotifications(const juce::String& error);

    // The rest of the life cycle keeps the toolkit's behaviour; each step is logged.
    void WillSuspend();
    void DidResume();
    void WillQuit();

    /** Observes "PushDeviceToken". */
    void ObservePushDeviceToken(TokenObserver observer) { tokenObservers.push_back(std::move(observer)); }

    static constexpr const char* pushDeviceTokenNotification = "PushDeviceToken";

private:
    std::ostream& log;
    std::vector<TokenObserver> tokenObservers;
};

} // namespace qel
