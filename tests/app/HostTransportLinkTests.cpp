// The desktop's host transport: the inter-app audio element follows the JACK transport only while
// the standalone plays on a JACK device, and is not connected otherwise. The last test runs a
// dummy JACK server of its own, with a timebase master that publishes bar, beat and tempo.

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/transport.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <csignal>
#include <cstdlib>

#include "app/WrapperAudioBus.h"
#include "app/platform/JackHostTransportLink.h"
#include "engine/element/Engine.h"
#include "tests/app/PluginStartupSupport.h"

namespace qel
{
namespace
{

// A stopped device that only carries its type name, which is all the link looks at.
class TypedDevice final : public juce::AudioIODevice
{
public:
    explicit TypedDevice(const juce::String& type) : juce::AudioIODevice("test device", type) {}
    juce::StringArray getOutputChannelNames() override { return { "1", "2" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
    int getDefaultBufferSize() override { return 256; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return false; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 0; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

// The JACK server the link looks for, for this scope; none runs under this name unless started.
class ScopedJackServerName
{
public:
    explicit ScopedJackServerName(const juce::String& name)
    {
        if (const char* old = std::getenv("JACK_DEFAULT_SERVER"))
            previous = old;
        setenv("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    }
    ~ScopedJackServerName()
    {
        if (previous.isNotEmpty())
            setenv("JACK_DEFAULT_SERVER", previous.toRawUTF8(), 1);
        else
            unsetenv("JACK_DEFAULT_SERVER");
    }

private:
    juce::String previous;
};

void RunBlocks(MyPlugin& plugin, int blocks)
{
    (void) test::RenderPeak(plugin, blocks, 256);
}

TEST(HostTransportLink, WithoutAJackDeviceOrServerTheElementIsNotConnected)
{
    const ScopedJackServerName server("qel-no-such-server-" + juce::Uuid().toString());
    TypedDevice alsa("ALSA"), jack(JackHostTransportLink::jackDeviceType);

    JackHostTransportLink link;
    int changes = 0;
    link.connectionChanged = [&] { ++changes; };
    for (void* device : { static_cast<void*>(nullptr), static_cast<void*>(&alsa), static_cast<void*>(&jack) })
    {
        link.SetAudioDevice(device);
        EXPECT_FALSE(link.IsConnected());
        HostTransportReport report;
        link.Query(report);
        EXPECT_FALSE(report.answered);
        EXPECT_FALSE(report.transport.has_value());
        link.SendRemoteControl(HostTransportSource::RemoteControl::togglePlayPause); // nothing to send to
    }
    EXPECT_EQ(changes, 0);

    // The standalone's plugin on a device that is not JACK's: the element is there and says so.
    test::PianoStartup startup(false);
    auto plugin = std::make_unique<MyPlugin>(Plugin::PluginFormat::Standalone);
    plugin->setNativeAudioEngine(&alsa);
    plugin->Init(48000, { ChannelSetType::Empty, ChannelSetType::Stereo }, 256);
    auto* element = plugin->GetAudioBusElement();
    ASSERT_NE(element, nullptr);
    ASSERT_NE(element->GetLink(), nullptr);
    RunBlocks(*plugin, 3);
    EXPECT_FALSE(element->IsConnected());
    EXPECT_FALSE(element->IsHostInfoValid());
    EXPECT_FALSE(plugin->GetEngine()->GetSyncToHost()); // the engine keeps its own tempo
    plugin->setNativeAudioEngine(nullptr);
}

// A dummy JACK server under its own name for the test's scope, stopped (and its semaphores
// removed) afterwards.
class DummyJackServer
{
public:
    explicit DummyJackServer(const juce::String& serverName) : name(serverName)
    {
        started = process.start(juce::StringArray { "jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000",
                                                    "-p", "256" },
                                0);
    }
    ~DummyJackServer()
    {
        if (started)
        {
            (void) process.kill();
            (void) process.waitForProcessToFinish(10000);
        }
        for (const auto& file : juce::File("/dev/shm").findChildFiles(juce::File::findFiles, false, "jack_sem.*_" + name + "_*"))
            (void) file.deleteFile();
    }

    bool started = false;

private:
    juce::String name;
    juce::ChildProcess process;
};

// Publishes bar 3, beat 2 of a 4/4 bar at 135 beats per minute while the server runs.
void PublishBarBeat(jack_transport_state_t, jack_nframes_t, jack_position_t* position, int, void*)
{
    position->valid = static_cast<jack_position_bits_t>(position->valid | JackPositionBBT);
    position->bar = 3;
    position->beat = 2;
    position->tick = 960;
    position->beats_per_bar = 4.0f;
    position->beat_type = 4.0f;
    position->ticks_per_beat = 1920.0;
    position->beats_per_minute = 135.0;
}

TEST(HostTransportLink, OnAJackDeviceTheElementFollowsTheJackTransport)
{
    if (juce::File("/usr/bin/jackd").existsAsFile() == false)
        GTEST_SKIP() << "jackd is not installed (scripts/setup installs it)";
    const juce::String name = "qel-transport-test-" + juce::String(juce::Random::getSystemRandom().nextInt(1000000));
    const ScopedJackServerName scopedName(name);
    DummyJackServer server(name);
    ASSERT_TRUE(server.started);

    // The test's own client: the timebase master. Bounded wait for the server to come up.
    jack_client_t* master = nullptr;
    for (int attempt = 0; attempt < 200 && master == nullptr; ++attempt)
    {
        jack_status_t status {};
        master = jack_client_open("qel test timebase", JackNoStartServer, &status);
        if (master == nullptr)
            juce::Thread::sleep(50);
    }
    ASSERT_NE(master, nullptr) << "the dummy JACK server did not start";
    ASSERT_EQ(jack_set_timebase_callback(master, 0, &PublishBarBeat, nullptr), 0);
    ASSERT_EQ(jack_activate(master), 0);
    jack_transport_stop(master);
    (void) jack_transport_locate(master, 0); // the master publishes at the next cycle, also while stopped

    test::PianoStartup startup(false);
    auto plugin = std::make_unique<MyPlugin>(Plugin::PluginFormat::Standalone);
    TypedDevice jack(JackHostTransportLink::jackDeviceType);
    plugin->setNativeAudioEngine(&jack);
    plugin->Init(48000, { ChannelSetType::Empty, ChannelSetType::Stereo }, 256);
    auto* element = plugin->GetAudioBusElement();
    ASSERT_NE(element, nullptr);
    ASSERT_TRUE(element->IsConnected());

    const auto waitFor = [&](auto done) {
        return test::PumpUntil([&] {
            RunBlocks(*plugin, 1);
            return done();
        }, 20000);
    };
    // Bar 3, beat 2 and half a beat: 9.5 quarter notes from the start.
    ASSERT_TRUE(waitFor([&] { return element->IsHostInfoValid() && element->GetHostContext().beatPosition == 9.5; }))
        << element->IsConnected() << element->IsHostInfoValid() << " beat " << element->GetHostContext().beatPosition
        << " tempo " << element->GetHostContext().tempo;
    EXPECT_FALSE(element->IsHostPlaying());
    EXPECT_EQ(element->GetHostContext().playState, PlayState::Stopped);
    EXPECT_EQ(element->GetHostContext().tempo, 135.0f);
    EXPECT_TRUE(waitFor([&] { return plugin->GetEngine()->GetSyncToHost() && plugin->GetEngine()->GetTempo() == 135.0f; }));

    // The transport bar's play button sends JACK's start; the element sees it roll.
    element->GetLink()->SendRemoteControl(HostTransportSource::RemoteControl::togglePlayPause);
    EXPECT_TRUE(waitFor([&] { return element->IsHostPlaying(); }));
    element->GetLink()->SendRemoteControl(HostTransportSource::RemoteControl::togglePlayPause);
    EXPECT_TRUE(waitFor([&] { return ! element->IsHostPlaying(); }));

    // The device stops: the link lets go of the server.
    plugin->setNativeAudioEngine(nullptr);
    EXPECT_FALSE(element->IsConnected());
    plugin.reset();
    jack_client_close(master);
}

} // namespace
} // namespace qel
