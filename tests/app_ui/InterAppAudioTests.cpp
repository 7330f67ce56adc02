// The inter-app audio element "/AudioBus" over a fake host link: the host's transport (rolling,
// stopped, position, tempo) reaches the element, the engine and the plugin's musical context, and
// the transport bar reads it through the element; taps reach the host's link. The last test runs
// the editor of the standalone's plugin on a JACK device of a dummy server.

#include <gtest/gtest.h>

#include <vector>

#include <dlfcn.h>

#include "app/AudioBusHostTransport.h"
#include "app/WrapperAudioBus.h"
#include "app/platform/IAAHostTransport.h"
#include "engine/element/Engine.h"
#include "plugin/bus/BufferSet.h"
#include "plugin/framework/DefaultPluginBase.h"
#include "plugin/framework/EngineProxy.h"
#include "tests/app/JackTestSupport.h"
#include "tests/app_ui/AppUiTestSupport.h"

namespace qel
{
namespace
{

struct FakeHostLink final : HostTransportLink
{
    void SetAudioDevice(void* device) override { connected = device != nullptr; }
    bool IsConnected() const noexcept override { return connected; }
    void Query(HostTransportReport& out) noexcept override { out = report; }
    void SendRemoteControl(HostTransportSource::RemoteControl event) override { sent.push_back(event); }
    void SwitchToHost() override { ++switches; }

    void Report(bool playing, double beat, double tempo)
    {
        report = {};
        report.transport = HostTransportReport::Transport { playing };
        report.beatAndTempo = HostTransportReport::BeatAndTempo { beat, tempo };
    }

    bool connected = false;
    HostTransportReport report;
    std::vector<HostTransportSource::RemoteControl> sent;
    int switches = 0;
};

// A plugin whose engine root carries the element over a fake link, synchronised before each
// block as the piano's plugin does; it keeps every context the element hands it.
class InterAppPlugin final : public DefaultPluginBase
{
public:
    InterAppPlugin() : DefaultPluginBase(PluginFormat::Standalone)
    {
        auto root = std::make_shared<Engine>(String());
        SetEngine(root);
        root->SetSyncToHost(false);
        root->SetAutoPlay(false);
        element = std::make_shared<WrapperAudioBus>(GetEngineProxy(), [this] {
            auto made = std::make_unique<FakeHostLink>();
            link = made.get();
            return made;
        });
        element->SetSaved(false);
        root->SetProcessingChild(element);
    }

    void memoryWarningReceived() override {}
    void setAudioTimestamp(const void*) override {}
    void setNativeAudioEngine(void* device) override { element->setNativeAudioEngine(device); }
    void onSetMusicalContext(const MusicalContext& context) override
    {
        handed.push_back(context);
        DefaultPluginBase::onSetMusicalContext(context);
    }
    void doProcessInPlace(BufferSet& buffers) override
    {
        element->syncWithHost(buffers.main.GetNumFrames());
        DefaultPluginBase::doProcessInPlace(buffers);
    }

    void Start()
    {
        setNativeAudioEngine(&device);
        Init(48000, { ChannelSetType::Empty, ChannelSetType::Stereo }, frames);
    }

    void RunBlock()
    {
        float* table[2] = { left.data(), right.data() };
        buffers.skip = false;
        buffers.main.Set(2, frames, table);
        onProcessInPlace(buffers);
    }

    static constexpr std::uint32_t frames = 64;
    std::shared_ptr<WrapperAudioBus> element;
    FakeHostLink* link = nullptr;
    std::vector<MusicalContext> handed;

private:
    int device = 0; // stands for the running audio device
    std::vector<float> left = std::vector<float>(frames), right = std::vector<float>(frames);
    BufferSet buffers;
};

int DeliverCountedSignals(int& counter)
{
    counter = 0;
    AsyncSignalChannel::DeliverPending();
    return counter;
}

TEST(InterAppAudio, TheHostsTransportReachesTheElementTheEngineAndThePlugin)
{
    InterAppPlugin plugin;
    int transportChanges = 0;
    AsyncSignalChannel::DeliverPending(); // what earlier tests left to announce is not counted
    WrapperAudioBus::hostTransportSignal().Connect(&transportChanges, [&] { ++transportChanges; });
    auto* engine = plugin.GetEngine();
    ASSERT_EQ(engine->FindElement(WrapperAudioBus::path), plugin.element.get());

    // No device yet: no link, nothing read, nothing handed over.
    plugin.RunBlock();
    EXPECT_EQ(plugin.link, nullptr);
    EXPECT_FALSE(plugin.element->IsConnected());
    EXPECT_FALSE(plugin.element->IsHostInfoValid());

    plugin.Start();
    ASSERT_NE(plugin.link, nullptr);
    EXPECT_TRUE(plugin.element->IsConnected());

    plugin.link->Report(false, 8.0, 90.0);
    plugin.RunBlock(); // switches "SyncToHost" on for the next block
    plugin.RunBlock();
    EXPECT_TRUE(plugin.element->IsHostInfoValid());
    EXPECT_FALSE(plugin.element->IsHostPlaying());
    EXPECT_TRUE(engine->GetSyncToHost());
    ASSERT_FALSE(plugin.handed.empty());
    EXPECT_EQ(plugin.handed.back().playState, PlayState::Stopped);
    EXPECT_EQ(plugin.handed.back().tempo, 90.0f);
    EXPECT_EQ(plugin.handed.back().beatPosition, 8.0);
    EXPECT_EQ(engine->GetTempo(), 90.0f);
    EXPECT_EQ(DeliverCountedSignals(transportChanges), 1); // the first valid report

    // The host starts rolling: the first context starts at 0 with a jump, the next follows.
    plugin.handed.clear();
    plugin.link->Report(true, 8.0, 140.0);
    plugin.RunBlock();
    plugin.link->Report(true, 8.5, 140.0);
    plugin.RunBlock();
    EXPECT_TRUE(plugin.element->IsHostPlaying());
    ASSERT_EQ(plugin.handed.size(), 2u);
    EXPECT_EQ(plugin.handed[0].playState, PlayState::Playing);
    EXPECT_EQ(plugin.handed[0].beatPosition, 0.0);
    EXPECT_TRUE(plugin.handed[0].positionChanged);
    EXPECT_EQ(plugin.handed[1].beatPosition, 8.5);
    EXPECT_FALSE(plugin.handed[1].positionChanged);
    EXPECT_EQ(plugin.element->GetHostContext().tempo, 140.0f);
    EXPECT_EQ(engine->GetTempo(), 140.0f);
    EXPECT_EQ(DeliverCountedSignals(transportChanges), 1);

    // The host stops answering: invalid, announced once, the last valid state kept.
    plugin.handed.clear();
    plugin.link->report.answered = false;
    plugin.RunBlock();
    plugin.RunBlock();
    EXPECT_FALSE(plugin.element->IsHostInfoValid());
    EXPECT_TRUE(plugin.element->IsHostPlaying());
    EXPECT_TRUE(plugin.handed.empty());
    EXPECT_EQ(DeliverCountedSignals(transportChanges), 1);

    // The device stops: the link is told, and blocks read nothing.
    plugin.setNativeAudioEngine(nullptr);
    EXPECT_FALSE(plugin.element->IsConnected());
    plugin.link->Report(false, 0.0, 100.0);
    plugin.RunBlock();
    EXPECT_FALSE(plugin.element->IsHostInfoValid());
    WrapperAudioBus::hostTransportSignal().Disconnect(&transportChanges);
}

TEST(InterAppAudio, RemoteActionsDriveTheEngineAndRewindKeepsItPlaying)
{
    InterAppPlugin plugin;
    plugin.Start();
    auto* engine = plugin.GetEngine();
    auto& actions = WrapperAudioBus::audioBusActionSignal();
    using Action = WrapperAudioBus::eABAction;

    actions.Emit(Action::play, true);
    for (int block = 0; block < 100; ++block)
        plugin.RunBlock();
    ASSERT_TRUE(engine->IsPlaying());
    const double playedBeats = engine->GetBeatPosition();
    EXPECT_GT(playedBeats, 0.2);

    actions.Emit(Action::rewind, false);
    plugin.RunBlock();
    EXPECT_TRUE(engine->IsPlaying());
    EXPECT_LT(engine->GetBeatPosition(), playedBeats / 10.0);

    actions.Emit(Action::record, true);
    plugin.RunBlock();
    EXPECT_TRUE(engine->IsRecording());
    actions.Emit(Action::play, false); // while recording: recording ends, playback goes on
    plugin.RunBlock();
    EXPECT_FALSE(engine->IsRecording());
}

TEST(InterAppAudio, TheTransportBarShowsTheElementsHostAndSendsItTheTaps)
{
    InterAppPlugin plugin;
    plugin.Start();
    AudioBusHostTransport source(*plugin.GetEngineProxy());
    IAAHostTransport bar(source, 257);
    const auto settle = [&] {
        AsyncSignalChannel::DeliverPending();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    };

    plugin.link->report.answered = false; // connected, not answering yet
    plugin.RunBlock();
    settle();
    EXPECT_FALSE(bar.IsShown());

    plugin.link->Report(false, 0.0, 120.0);
    plugin.RunBlock();
    settle();
    EXPECT_TRUE(bar.IsShown());
    EXPECT_FALSE(bar.GetPlayButton().getToggleState());

    plugin.link->Report(true, 0.0, 120.0);
    plugin.RunBlock();
    settle();
    EXPECT_TRUE(bar.GetPlayButton().getToggleState());

    bar.GetPlayButton().triggerClick();
    bar.GetRewindButton().triggerClick();
    bar.GetHostButton().triggerClick();
    settle();
    using R = HostTransportSource::RemoteControl;
    EXPECT_EQ(plugin.link->sent, (std::vector<R> { R::togglePlayPause, R::rewind }));
    EXPECT_EQ(plugin.link->switches, 1);

    plugin.link->report.answered = false;
    plugin.RunBlock();
    settle();
    EXPECT_FALSE(bar.IsShown());
}

TEST(InterAppAudio, WithoutAJackServerTheLinkFailsAndKeepsTheJackLibraryLoaded)
{
    // Unloading the library after a failed connection strands what it allocated for the attempt
    // (a leak the sanitizer reports at exit, from a module that is gone). This program does not
    // link the library: only the link loads it here.
    const test::ScopedJackServerName server("qel-no-such-server-" + juce::Uuid().toString());
    test::TypedDevice jack(JackHostTransportLink::jackDeviceType);
    JackHostTransportLink link;
    link.SetAudioDevice(&jack);
    EXPECT_FALSE(link.IsConnected());
    void* loaded = dlopen("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr);
    if (loaded != nullptr)
        dlclose(loaded); // the reference NOLOAD took
}

TEST(InterAppAudio, OnAJackDeviceTheEditorsBarFollowsAndDrivesTheJackTransport)
{
    if (! test::DummyJackServer::IsInstalled())
        GTEST_SKIP() << "jackd is not installed (scripts/setup installs it)";
    const test::DummyJackServer server("qel-app-ui-tests-jack");
    ASSERT_TRUE(server.running) << "the dummy JACK server did not start";
    test::AppUiHarness harness("ipad");
    IAAHostTransport* bar = harness.editor->GetTransportBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->IsShown());

    // As the standalone starts its device: the device first, then the preparation.
    test::TypedDevice jack(JackHostTransportLink::jackDeviceType);
    harness.plugin->setNativeAudioEngine(&jack);
    harness.plugin->Init(48000, { ChannelSetType::Empty, ChannelSetType::Stereo }, 512);
    const auto blocksUntil = [&](auto done) {
        return test::PumpUntil([&] {
            (void) test::RenderPeak(*harness.plugin, 1);
            AsyncSignalChannel::DeliverPending();
            return done();
        });
    };
    EXPECT_TRUE(blocksUntil([&] { return bar->IsShown(); }));
    EXPECT_FALSE(bar->GetPlayButton().getToggleState());

    bar->GetPlayButton().triggerClick();
    EXPECT_TRUE(blocksUntil([&] { return bar->GetPlayButton().getToggleState(); })) << "JACK's transport rolls";
    bar->GetPlayButton().triggerClick();
    EXPECT_TRUE(blocksUntil([&] { return ! bar->GetPlayButton().getToggleState(); })) << "and stops";

    harness.plugin->setNativeAudioEngine(nullptr); // the device stops
    EXPECT_TRUE(blocksUntil([&] { return ! bar->IsShown(); }));
}

} // namespace
} // namespace qel
