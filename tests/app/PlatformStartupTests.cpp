// What the piano's start-up creates besides the engine: in the standalone the inter-app audio
// element "/AudioBus" (not saved with the engine) and the push registration; in both deliverables
// the analytics client. On the desktop they are there and do nothing.

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "app/WrapperAudioBus.h"
#include "app/platform/ApplicationDelegate.h"
#include "app/platform/NativeHooks.h"
#include "app/platform/NativeStartup.h"
#include "app/platform/PushNotificationRegisterWrapper.h"
#include "app/platform/QELWebService.h"
#include "engine/element/ElementSaveContext.h"
#include "tests/app/PluginStartupSupport.h"

namespace qel
{
namespace
{

// Runs the same checks for two formats, using the presence of the element and of the push
// registration as the only difference. Each round builds its own roots and its own plugin, so
// nothing from the standalone round is left for the extension round.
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
        // No soundbank is written, since no program is needed here. The second argument is the
        // extension flag and so the opposite of standalone: the first case gives startup(false,
        // false), the second startup(false, true). Being declared before the plugin, startup is
        // destroyed after it, so the temporary roots outlast the plugin.
        test::PianoStartup startup(false, ! c.standalone);
        auto& service = QELWebService::getInstance();
        auto plugin = startup.Start(c.format);

        auto* element = plugin->GetEngine()->FindElement(WrapperAudioBus::path);
        EXPECT_EQ(element != nullptr, c.standalone);
        // Holds in both rounds: the standalone compares two pointers to the same element, the
        // extension two null pointers.
        EXPECT_EQ(element, plugin->GetAudioBusElement());
        EXPECT_EQ(plugin->GetPushRegistration() != nullptr, c.standalone);
        // An ASSERT, because the next line dereferences the pointer.
        ASSERT_NE(plugin->GetAnalytics(), nullptr);
        EXPECT_FALSE(plugin->GetAnalytics()->DidCrashOnPreviousRun());

        // Inert: no token, no request; no host, no sync.
        EXPECT_EQ(test::RenderPeak(*plugin, 4), 0.0f);
        // Read after the four blocks, so a request left in flight by the start-up or by the
        // rendering would be counted.
        EXPECT_EQ(service.GetNumRequestsInFlight(), 0);
        EXPECT_FALSE(plugin->GetEngine()->GetSyncToHost());
        // In the extension round element is null, so whatever dereferences it has to stay inside
        // this branch.
        if (c.standalone)
        {
            EXPECT_EQ(element->GetTypeName(), String(WrapperAudioBus::typeName));
            EXPECT_FALSE(plugin->GetAudioBusElement()->IsConnected());
            // The engine's own state leaves the element out.
            tinyxml2::XMLDocument document;
            ElementSaveContext context;
            plugin->GetEngine()->SaveToXml(document, context);
            // With a null file the printer collects the text in memory, and true selects the
            // compact form. The characters belong to the printer, so they are copied into a string
            // below.
            tinyxml2::XMLPrinter printer(nullptr, true);
            document.Print(&printer);
            const std::string text = printer.CStr();
            // Shows first that the engine really wrote its elements; on an empty document the
            // absence check that follows would pass without proving anything.
            EXPECT_NE(text.find("Part"), std::string::npos);
            EXPECT_EQ(text.find("AudioBus"), std::string::npos);
        }
    }
}


/** Records what the start-up sequence asks of the system, in order. */
struct RecordingStartupServices final : StartupServices
{
    void DisableIdleTimer() override { steps.push_back("idle timer"); }
    void HideStatusBar() override { steps.push_back("status bar"); }
    bool RunsOnForeignPlatform() const override
    {
        // Recorded from a const method, which is why steps is mutable.
        steps.push_back("platform check");
        return foreign;
    }
    void ShowAlert(const juce::String& title, const juce::String& message, const juce::String& button,
                   std::function<void()> onButton) override
    {
        steps.push_back(("alert " + title + " / " + message + " / " + button).toStdString());
        // The callback is kept and not run, so the start-up sequence carries on past the alert and
        // a test can press the button later. It stays empty when no alert was shown, which the
        // tests use as their evidence.
        alertButton = std::move(onButton);
    }
    bool ExcludeFromBackup(const juce::File& folder, juce::String& error) override
    {
        // Only the last part of the path is recorded: "/tmp/app/Library" becomes "backup Library".
        // The error text is written on failure only.
        steps.push_back(("backup " + folder.getFileName()).toStdString());
        if (! backupWorks)
            error = "read-only";
        return backupWorks;
    }
    void Suspend() override { steps.push_back("suspend"); }
    // Notes the duration without waiting, so 2000 costs the test no time.
    void SleepMs(int ms) override { steps.push_back("sleep " + std::to_string(ms)); }
    // Returns to the caller instead of ending the process, which keeps the test program running.
    void Exit(int status) override { steps.push_back("exit " + std::to_string(status)); }

    bool foreign = false;
    bool backupWorks = true;
    mutable std::vector<std::string> steps;
    std::function<void()> alertButton;
};

// Writes into the step list of the services through a reference, so the client's start is ordered
// among the system calls in a single list. The services must therefore outlive this object.
struct RecordingAnalytics final : Analytics
{
    explicit RecordingAnalytics(std::vector<std::string>& steps) : steps(steps) {}
    void Start() override
    {
        // Recorded before the throw, so a failing client still leaves its "analytics" step.
        steps.push_back("analytics");
        if (fails)
            throw std::runtime_error("no configuration file");
    }
    bool DidCrashOnPreviousRun() const override { return crashed; }
    std::vector<std::string>& steps;
    bool fails = false;
    bool crashed = false;
};

// Table-driven: each row sets the answers of the two recorders and lists the expected steps and
// log lines in full. Whole lists are compared, so a missing, additional or misplaced entry fails
// as well as a wrong one.
TEST(NativeStartup, TheStepsRunInOrderAndTheExtensionKeepsOnlyItsOwn)
{
    struct Case
    {
        const char* what;
        StartupForm form;
        // The rows fill these four by position. The failing row, for instance, reads false, false,
        // true, false: not foreign, backup fails, client throws, no earlier crash.
        bool foreign, backupWorks, analyticsFails, crashed;
        std::vector<std::string> steps;
        std::vector<std::string> log;
    };
    const std::string configuring =
        "Analytics: configuring the client, automatic crash collection off, unsent reports sent";
    const std::vector<Case> cases {
        { "standalone", StartupForm::standalone, false, true, false, false,
          { "idle timer", "status bar", "platform check", "analytics", "backup Library" },
          { "Idle timer disabled", "Status bar hidden", "app not on a foreign platform", configuring,
            "Success excluding Library from backup" } },
        { "extension", StartupForm::extension, false, true, false, false,
          { "platform check", "analytics", "backup Library" },
          { "app not on a foreign platform", configuring, "Success excluding Library from backup" } },
        { "standalone on a foreign system: the alert does not stop the sequence", StartupForm::standalone, true,
          true, false, false,
          { "idle timer", "status bar", "platform check", "alert Error / Not allowed to run on MACOS. / OK",
            "analytics", "backup Library" },
          { "Idle timer disabled", "Status bar hidden", "app on a foreign platform", configuring,
            "Success excluding Library from backup" } },
        { "extension on a foreign system: only the log line", StartupForm::extension, true, true, false, false,
          { "platform check", "analytics", "backup Library" },
          { "app on a foreign platform", configuring, "Success excluding Library from backup" } },
        { "failing client and backup: logged, the sequence goes on", StartupForm::extension, false, false, true,
          false, { "platform check", "analytics", "backup Library" },
          { "app not on a foreign platform", configuring, "Analytics: no configuration file",
            "Error excluding Library from backup read-only" } },
        { "a crash on the previous run", StartupForm::extension, false, true, false, true,
          { "platform check", "analytics", "backup Library" },
          { "app not on a foreign platform", configuring, "Analytics: the previous run crashed",
            "Success excluding Library from backup" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RecordingStartupServices services;
        services.foreign = c.foreign;
        services.backupWorks = c.backupWorks;
        // Has to come after services, whose step list it refers to.
        RecordingAnalytics analytics(services.steps);
        analytics.fails = c.analyticsFails;
        analytics.crashed = c.crashed;
        std::ostringstream log;
        RunNativeStartup(services, analytics, juce::File("/tmp/app/Library"), c.form, log);
        EXPECT_EQ(services.steps, c.steps);
        std::vector<std::string> lines;
        // Splitting with getline drops the line ends, so the expected entries are written without
        // them.
        std::istringstream read(log.str());
        for (std::string line; std::getline(read, line);)
            lines.push_back(line);
        EXPECT_EQ(lines, c.log);
        // Both conditions are needed: of the six rows only the standalone on a foreign system
        // keeps a callback, while the extension there has just its log line.
        EXPECT_EQ(services.alertButton != nullptr, c.foreign && c.form == StartupForm::standalone);
    }
}

TEST(NativeStartup, ThePlatformAlertsButtonSuspendsWaitsTwoSecondsAndEnds)
{
    RecordingStartupServices services;
    services.foreign = true;
    RecordingAnalytics analytics(services.steps);
    std::ostringstream log;
    RunNativeStartup(services, analytics, juce::File("/tmp/app/Library"), StartupForm::standalone, log);
    ASSERT_NE(services.alertButton, nullptr);
    // Drops the steps of the start-up itself, so the comparison covers just what the button does.
    services.steps.clear();
    services.alertButton();
    EXPECT_EQ(services.steps, (std::vector<std::string> { "suspend", "sleep 2000", "exit 0" }));
}

TEST(NativeStartup, TheDesktopLeavesTheLibraryOutOfBackupsWithACacheDirectoryTag)
{
    // Reserves a unique path without creating anything there, so the first call meets a folder
    // that does not exist and must report that.
    const juce::TemporaryFile folder;
    DesktopStartupServices services;
    juce::String error;
    EXPECT_FALSE(services.ExcludeFromBackup(folder.getFile(), error));
    EXPECT_EQ(error, "no such folder");

    ASSERT_TRUE(folder.getFile().createDirectory());
    for (int run = 0; run < 2; ++run) // the second start finds its tag in place
    {
        EXPECT_TRUE(services.ExcludeFromBackup(folder.getFile(), error)) << error;
        const juce::String tag = folder.getFile().getChildFile("CACHEDIR.TAG").loadFileAsString();
        // Only the first line is pinned: the signature must be followed directly by a line end,
        // and whatever comes after it is free.
        EXPECT_TRUE(tag.startsWith(juce::String(DesktopStartupServices::cacheTagSignature) + "\n")) << tag;
    }
    EXPECT_FALSE(services.RunsOnForeignPlatform());
    (void) folder.getFile().deleteRecursively();
}

TEST(ApplicationDelegate, HooksLogAcceptUrlsAndPostTheDeviceToken)
{
    std::ostringstream log;
    ApplicationDelegate delegate(log);
    int fitted = 0;
    std::vector<juce::MemoryBlock> tokens;
    // Registered before the token arrives. The lambda stores a copy, so the comparison below does
    // not depend on the lifetime of the block passed in.
    delegate.ObservePushDeviceToken([&](const juce::MemoryBlock& token) { tokens.push_back(token); });

    delegate.DidFinishLaunching([&] { ++fitted; });
    EXPECT_TRUE(delegate.OpenUrl("kestrova://preset/Evening"));
    // The length is given explicitly because the token is binary data, not text; the last byte,
    // 0xff, is not valid UTF-8.
    const juce::MemoryBlock token("\x01\x02\xff", 3);
    delegate.DidRegisterForRemoteNotifications(token);
    delegate.DidFailToRegisterForRemoteNotifications("no network");
    delegate.WillSuspend();
    delegate.DidResume();
    delegate.WillQuit();

    EXPECT_EQ(fitted, 1);
    // Stops the test before tokens[0] is read from an empty list.
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0], token);
    // The whole log is compared, so its line order also proves that every hook wrote exactly one
    // line, in call order. The token's bytes do not appear in it.
    EXPECT_EQ(log.str(), "Application: did finish launching\n"
                         "Open URL: kestrova://preset/Evening\n"
                         "Application: posting PushDeviceToken\n"
                         "Failed To Register For Remote Notifications With Error: no network\n"
                         "Application: will suspend\n"
                         "Application: did resume\n"
                         "Application: will quit\n");
}

} // namespace
} // namespace qel
