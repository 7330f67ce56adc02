#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/element/ElementLoadContext.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "tests/app/PluginStartupSupport.h"

namespace
{

// The progress values the worker shows after each element load.
std::vector<double> Progress(qel::ProgramLoadingWorkerThread& loader, int keygroups, int elements)
{
    tinyxml2::XMLDocument document;
    auto* keygroupXml = document.NewElement("Keygroup");
    auto* layerXml = document.NewElement("Layer");
    for (int i = 0; i < keygroups; ++i)
        loader.OnDocumentElement(*keygroupXml);
    loader.OnDocumentElement(*layerXml);

    qel::Keygroup keygroup("k");
    qel::Layer layer("l");
    qel::ElementLoadContext context;
    std::vector<double> seen;
    for (int i = 0; i < elements; ++i)
    {
        EXPECT_TRUE(loader.OnElementLoad(keygroups > 0 ? static_cast<qel::Element&>(keygroup) : layer, context, 0));
        seen.push_back(loader.GetProgress());
    }
    return seen;
}

} // namespace

TEST(ProgramLoading, ProgressIsWrittenEveryHundredthOfTheKeygroupsOrFollowsTheElementCount)
{
    qel::test::PianoStartup startup(false);
    {
        auto plugin = startup.Start();
        const auto seen = Progress(plugin->GetProgramLoader(), 250, 250);
        EXPECT_DOUBLE_EQ(seen[0], 1.0 / 250); // c = 3: keygroups 0, 3, 6, ...
        EXPECT_DOUBLE_EQ(seen[2], 1.0 / 250);
        EXPECT_DOUBLE_EQ(seen[3], 4.0 / 250);
        EXPECT_DOUBLE_EQ(seen[6], 7.0 / 250);
    }
    {
        auto plugin = startup.Start();
        const auto seen = Progress(plugin->GetProgramLoader(), 50, 50);
        EXPECT_DOUBLE_EQ(seen[1], 2.0 / 50); // every keygroup
    }
    {
        auto plugin = startup.Start();
        const auto seen = Progress(plugin->GetProgramLoader(), 0, 2000);
        EXPECT_NEAR(seen[999], 0.75, 1e-12);
        EXPECT_NEAR(seen[1999], 1.0 - std::pow(1000.0 / 3000.0, 2.0), 1e-12);
    }
}

TEST(ProgramLoading, ARequestDuringALoadRetriesAndAFinishedLoadIsNotRepeated)
{
    qel::test::PianoStartup startup;
    auto plugin = startup.Start();
    plugin->requestLoadScript(); // before the device is known: nothing
    qel::test::PumpUntil([] { return false; }, 50);
    EXPECT_FALSE(plugin->GetProgramLoader().isThreadRunning());
    EXPECT_FALSE(plugin->IsReady());

    ASSERT_TRUE(startup.LoadProgram(*plugin));
    auto* part = dynamic_cast<qel::Part*>(plugin->GetEngine()->FindElement(qel::MyPlugin::partPath));
    const auto* program = part->GetProgram();
    int starts = 0;
    plugin->GetProgramLoader().started.Connect(&starts, [&] { ++starts; });
    plugin->requestLoadScript(); // installed: the pending state is applied again, nothing loads
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(part->GetProgram(), program);
    EXPECT_TRUE(plugin->IsReady());
}

// A plug-in client may run its own message thread while the host deletes the instance from
// another one: here the test's main thread is the message thread and a host thread creates,
// loads and deletes plug-ins just as their program install is queued or running.
TEST(ProgramLoading, APluginDeletedOffTheMessageThreadWhileItsProgramInstallsIsSafe)
{
    qel::test::PianoStartup startup;
    std::atomic<bool> hostDone { false };
    std::thread host([&] {
        for (int round = 0; round < 12; ++round)
        {
            auto plugin = startup.Start();
            plugin->setDeviceInfos(startup.deviceInfo);
            plugin->requestLoadScript();
            auto& loader = plugin->GetProgramLoader();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (! loader.IsInstallPending() && loader.isThreadRunning() && std::chrono::steady_clock::now() < end)
                std::this_thread::yield();
            // Half the rounds let the message thread start the install first.
            if (round % 2 == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            plugin.reset();
        }
        hostDone = true;
    });
    // What counts is what the sanitizers see: no plug-in used after its deletion.
    EXPECT_TRUE(qel::test::PumpUntil([&] { return hostDone.load(); }, 120000));
    host.join();
}
