// The desktop's host transport: the inter-app audio element follows the JACK transport only while
// the standalone plays on a JACK device, and is not connected otherwise. The last test runs a
// dummy JACK server of its own, with a timebase master that publishes bar, beat and tempo.

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/transport.h>

#include "app/WrapperAudioBus.h"
#include "app/platform/JackHostTransportLink.h"
#include "engine/element/Engine.h"
#include "tests/app/JackTestSupport.h"
#include "tests/app/PluginStartupSupport.h"

namespace qel
{
namespace
{

using test::DummyJackServer;
using test::ScopedJackServerName;
using test::TypedDevice;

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
    if (! DummyJackServer::IsInstalled())
        GTEST_SKIP() << "jackd is not installed (scripts/setup installs it)";
    const DummyJackServer server("qel-app-tests-jack");
    ASSERT_TRUE(server.running) << "the dummy JACK server did not start";

    // The test's own client: the timebase master.
    jack_status_t status {};
    jack_client_t* master = jack_client_open("qel test timebase", JackNoStartServer, &status);
    ASSERT_NE(master, nullptr);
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
    auto* engine = plugin->GetEngine();
    EXPECT_TRUE(waitFor([&] { return engine->GetSyncToHost() && engine->GetTempo() == 135.0f; }));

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
