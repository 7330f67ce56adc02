// What the piano's start-up creates besides the engine: in the standalone the inter-app audio
// element "/AudioBus" (not saved with the engine) and the push registration; in both deliverables
// the analytics client. On the desktop they are there and do nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tinyxml2.h>

#include "app/WrapperAudioBus.h"
#include "app/platform/NativeHooks.h"
#include "app/platform/PushNotificationRegisterWrapper.h"
#include "app/platform/QELWebService.h"
#include "engine/element/ElementSaveContext.h"
#include "tests/app/PluginStartupSupport.h"

namespace qel
{
namespace
{

TEST(PlatformStartup, TheStandaloneHasTheInterAppElementAndThePushRegistrationBothInert)
{
    struct Case
    {
        Plugin::PluginFormat format;
        bool standalone;
    };
    for (const Case c : { Case { Plugin::PluginFormat::Standalone, true },
                          Case { Plugin::PluginFormat::AudioUnitExtension, false } })
    {
        SCOPED_TRACE(static_cast<int>(c.format));
        test::PianoStartup startup(false, ! c.standalone);
        auto& service = QELWebService::getInstance();
        auto plugin = startup.Start(c.format);

        auto* element = plugin->GetEngine()->FindElement(WrapperAudioBus::path);
        EXPECT_EQ(element != nullptr, c.standalone);
        EXPECT_EQ(element, plugin->GetAudioBusElement());
        EXPECT_EQ(plugin->GetPushRegistration() != nullptr, c.standalone);
        ASSERT_NE(plugin->GetAnalytics(), nullptr);
        EXPECT_FALSE(plugin->GetAnalytics()->DidCrashOnPreviousRun());

        // Inert: no token, no request; no host, no sync.
        EXPECT_EQ(test::RenderPeak(*plugin, 4), 0.0f);
        EXPECT_EQ(service.GetNumRequestsInFlight(), 0);
        EXPECT_FALSE(plugin->GetEngine()->GetSyncToHost());
        if (c.standalone)
        {
            EXPECT_EQ(element->GetTypeName(), String(WrapperAudioBus::typeName));
            EXPECT_FALSE(plugin->GetAudioBusElement()->IsConnected());
            // The engine's own state leaves the element out.
            tinyxml2::XMLDocument document;
            ElementSaveContext context;
            plugin->GetEngine()->SaveToXml(document, context);
            tinyxml2::XMLPrinter printer(nullptr, true);
            document.Print(&printer);
            const std::string text = printer.CStr();
            EXPECT_NE(text.find("Part"), std::string::npos);
            EXPECT_EQ(text.find("AudioBus"), std::string::npos);
        }
    }
}

} // namespace
} // namespace qel
