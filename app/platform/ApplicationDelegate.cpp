#include "app/platform/ApplicationDelegate.h"

namespace qel
{

void ApplicationDelegate::DidFinishLaunching(const std::function<void()>& sizeKeyWindowToFit)
{
    log << "Application: did finish launching" << std::endl;
    if (sizeKeyWindowToFit)
        sizeKeyWindowToFit();
}

bool ApplicationDelegate::OpenUrl(const juce::String& url)
{
    log << "Open URL: " << url << std::endl;
    return true;
}

void ApplicationDelegate::DidRegisterForRemoteNotifications(const juce::MemoryBlock& token)
{
    log << "Application: posting " << pushDeviceTokenNotification << std::endl;
    for (const TokenObserver& observer : tokenObservers)
        observer(token);
}

void ApplicationDelegate::DidFailToRegisterForRemoteNotifications(const juce::String& error)
{
    log << "Failed To Register For Remote Notifications With Error: " << error << std::endl;
}

void ApplicationDelegate::WillSuspend()
{
    log << "Application: will suspend" << std::endl;
}

void ApplicationDelegate::DidResume()
{
    log << "Application: did resume" << std::endl;
}

void ApplicationDelegate::WillQuit()
{
    log << "Application: will quit" << std::endl;
}

} // namespace qel
