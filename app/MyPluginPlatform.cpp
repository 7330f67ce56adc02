#include "app/MyPlugin.h"

#include "app/FileLocations.h"
#include "app/WrapperAudioBus.h"
#include "app/platform/NativeHooks.h"
#include "app/platform/NativeStartup.h"
#include "app/platform/PushNotificationRegister.h"
#include "app/platform/PushNotificationRegisterWrapper.h"
#include "app/platform/QELWebService.h"
#include "foundation/TraceLog.h"

namespace qel
{

void MyPlugin::AddAudioBusElement(Engine& engineRoot)
{
    audioBusElement = std::make_shared<WrapperAudioBus>(GetEngineProxy());
    audioBusElement->SetSaved(false); // the host connection is not part of the engine's state
    engineRoot.SetProcessingChild(audioBusElement);
}

void MyPlugin::CreatePushRegistration()
{
    // The desktop has no push service: the register never delivers a token, so nothing is sent.
    const LinuxNativeHooks hooks;
    pushRegistration = std::make_shared<PushNotificationRegisterWrapper>(
        QELWebService::getInstance(), std::make_unique<NullPushNotificationRegister>(),
        PushNotificationRegisterWrapper::DeviceFacts::ForThisMachine(hooks), TraceStream());
}

void MyPlugin::initPluginIOS()
{
    // Once per process, when the first plugin is built: the desktop's analytics client collects
    // nothing and finds no crash reports.
    static NullAnalytics client;
    static DesktopStartupServices services;
    static const bool started = [this] {
        const StartupForm form =
            GetFormat() == PluginFormat::Standalone ? StartupForm::standalone : StartupForm::extension;
        RunNativeStartup(services, client, juce::File(FileLocationsManager::LibraryPath().ToJuce()), form,
                         TraceStream());
        return true;
    }();
    (void) started;
    analytics = &client;
}

void MyPlugin::setNativeAudioEngine(void* device)
{
    // Not while a block reads the element's link.
    const std::lock_guard scope(GetLock());
    if (audioBusElement != nullptr)
        audioBusElement->setNativeAudioEngine(device);
}

} // namespace qel
