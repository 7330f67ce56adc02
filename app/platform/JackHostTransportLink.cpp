#include "app/platform/JackHostTransportLink.h"

#include <dlfcn.h>

#include <jack/jack.h>
#include <jack/transport.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include "foundation/QuietJack.h"

namespace qel
{

// The entry points the link uses, taken from the JACK library at run time.
struct JackHostTransportLink::Client
{
    decltype(&jack_client_open) open = nullptr;
    decltype(&jack_client_close) close = nullptr;
    decltype(&jack_on_shutdown) onShutdown = nullptr;
    decltype(&jack_transport_query) query = nullptr;
    decltype(&jack_transport_start) start = nullptr;
    decltype(&jack_transport_stop) stop = nullptr;
    decltype(&jack_transport_locate) locate = nullptr;
    jack_client_t* handle = nullptr;

    bool Load()
    {
        // Loaded once, quiet, for the life of the process: a failed connection is the link's
        // answer, not the terminal's.
        void* library = QuietJackLibrary();
        if (library == nullptr)
            return false;
        const auto take = [library](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            return function != nullptr;
        };
        return take(open, "jack_client_open") && take(close, "jack_client_close")
               && take(onShutdown, "jack_on_shutdown") && take(query, "jack_transport_query")
               && take(start, "jack_transport_start") && take(stop, "jack_transport_stop")
               && take(locate, "jack_transport_locate");
    }
};

JackHostTransportLink::JackHostTransportLink() = default;

JackHostTransportLink::~JackHostTransportLink()
{
    Disconnect();
}

void JackHostTransportLink::SetAudioDevice(void* device)
{
    const auto* audioDevice = static_cast<juce::AudioIODevice*>(device);
    const bool onJack = audioDevice != nullptr && audioDevice->getTypeName() == jackDeviceType;
    const bool wasConnected = IsConnected();
    if (onJack)
        (void) Connect();
    else
        Disconnect();
    if (IsConnected() != wasConnected && connectionChanged)
        connectionChanged();
}

bool JackHostTransportLink::Connect()
{
    if (client != nullptr && ! serverGone.load())
        return true;
    Disconnect();

    auto opened = std::make_unique<Client>();
    if (! opened->Load())
        return false;
    jack_status_t status {};
    // A client of its own: the toolkit's device keeps its client to itself.
    opened->handle = opened->open("KestrovaZell transport", JackNoStartServer, &status);
    if (opened->handle == nullptr)
        return false;
    opened->onShutdown(opened->handle, &JackHostTransportLink::OnServerShutdown, this);
    serverGone.store(false);
    client = std::move(opened);
    return true;
}

void JackHostTransportLink::Disconnect()
{
    if (client == nullptr)
        return;
    // After a shutdown the server is gone, but the client's resources are still to be freed.
    client->close(client->handle);
    client.reset();
    serverGone.store(false);
}

void JackHostTransportLink::OnServerShutdown(void* link)
{
    // On a JACK thread: only the flag and the owner's hand-over.
    auto& self = *static_cast<JackHostTransportLink*>(link);
    self.serverGone.store(true);
    if (self.connectionChanged)
        self.connectionChanged();
}

bool JackHostTransportLink::IsConnected() const noexcept
{
    return client != nullptr && ! serverGone.load();
}

void JackHostTransportLink::Query(HostTransportReport& report) noexcept
{
    report = {};
    if (! IsConnected())
    {
        report.answered = false;
        return;
    }
    jack_position_t position {};
    const jack_transport_state_t state = client->query(client->handle, &position);

    HostTransportReport::Transport transport;
    // Starting (waiting for slow-sync clients) is not rolling yet.
    transport.playing = state == JackTransportRolling;
    report.transport = transport;

    if ((position.valid & JackPositionBBT) != 0 && position.beat_type > 0.0f && position.ticks_per_beat > 0.0)
    {
        // Bars and beats count from 1; beats are of the meter's note value.
        const double quarterPerBeat = 4.0 / static_cast<double>(position.beat_type);
        const double beats = static_cast<double>(position.bar - 1) * static_cast<double>(position.beats_per_bar)
                             + static_cast<double>(position.beat - 1)
                             + static_cast<double>(position.tick) / position.ticks_per_beat;
        report.beatAndTempo = HostTransportReport::BeatAndTempo { beats * quarterPerBeat,
                                                                  position.beats_per_minute * quarterPerBeat };
    }
}

void JackHostTransportLink::SendRemoteControl(HostTransportSource::RemoteControl event)
{
    if (! IsConnected())
        return;
    using RemoteControl = HostTransportSource::RemoteControl;
    switch (event)
    {
        case RemoteControl::togglePlayPause:
        {
            jack_position_t position {};
            if (client->query(client->handle, &position) == JackTransportStopped)
                client->start(client->handle);
            else
                client->stop(client->handle);
            break;
        }
        case RemoteControl::rewind:
            (void) client->locate(client->handle, 0);
            break;
        case RemoteControl::toggleRecord: // JACK's transport does not record
            break;
    }
}

} // namespace qel
