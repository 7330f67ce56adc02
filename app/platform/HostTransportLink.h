#pragma once

#include <functional>
#include <optional>

#include "app/platform/HostTransportSource.h"

namespace qel
{

/** What the host's transport reported for one block. A host that offers no transport state, or
    no beat and tempo, leaves that part empty; answered is false when something it offers failed
    to answer this block. Positions are quarter-note beats. */
struct HostTransportReport
{
    struct Transport
    {
        bool playing = false;
        bool recording = false;
        bool cycling = false;
        double cycleStart = 0.0;
        double cycleEnd = 0.0;
    };

    struct BeatAndTempo
    {
        double beat = 0.0;
        double tempo = 120.0; // beats per minute
    };

    std::optional<Transport> transport;
    std::optional<BeatAndTempo> beatAndTempo;
    bool answered = true;
};

/** The inter-app audio element's link to the host whose transport the app follows: on a device
    that belongs to such a host it is connected and reports the host's transport every block; on
    any other device, or without one, it is not connected. The desktop's host is the JACK
    transport (JackHostTransportLink).

    Thread safety: SetAudioDevice on the message thread or at device start, while no block runs;
    IsConnected any thread; Query on the audio thread (no lock, no allocation); the remote
    controls on the message thread. connectionChanged may be called on any thread, also the
    host library's own: its receiver must only hand work over to the message thread. */
class HostTransportLink
{
public:
    virtual ~HostTransportLink() = default;

    /** The running audio device (the standalone passes its juce::AudioIODevice), or null while
        the device is stopped. */
    virtual void SetAudioDevice(void* device) = 0;
    [[nodiscard]] virtual bool IsConnected() const noexcept = 0;
    /** The host's transport for the coming block; not called while not connected. */
    virtual void Query(HostTransportReport& report) noexcept = 0;
    virtual void SendRemoteControl(HostTransportSource::RemoteControl event) = 0;
    /** Brings the host app to the front; nothing for a host that has no window to switch to. */
    virtual void SwitchToHost() = 0;

    /** Set by the owner before the first SetAudioDevice. */
    std::function<void()> connectionChanged;
};

} // namespace qel
