#pragma once

#include <atomic>
#include <memory>

#include "app/platform/HostTransportLink.h"

namespace qel
{

/** The desktop's host transport: the JACK transport, followed while the standalone plays on a
    JACK device. Given a JACK device, the link opens a JACK client of its own on the same server
    (never starting one) and reports the server's transport each block: rolling or stopped, and,
    while a timebase master publishes bar, beat and tick, the position and tempo in quarter notes.
    JACK has no recording state and no cycle. On any other device, without a device, without the
    JACK library or when the server goes away, it is not connected.

    The JACK library is loaded when first needed, as the toolkit's JACK device does, so the app
    also runs where JACK is not installed.

    Thread safety: as HostTransportLink. jack_transport_query is real-time safe and may be called
    from any thread, so Query runs on the audio thread whatever client renders the audio. */
class JackHostTransportLink final : public HostTransportLink
{
public:
    /** The toolkit's type name of its JACK devices. */
    static constexpr const char* jackDeviceType = "JACK";

    JackHostTransportLink();
    ~JackHostTransportLink() override;

    JackHostTransportLink(const JackHostTransportLink&) = delete;
    JackHostTransportLink& operator=(const JackHostTransportLink&) = delete;

    void SetAudioDevice(void* device) override;
    [[nodiscard]] bool IsConnected() const noexcept override;
    void Query(HostTransportReport& report) noexcept override;
    void SendRemoteControl(HostTransportSource::RemoteControl event) override;
    void SwitchToHost() override {}

    /** Opens the client when there is none, true when connected afterwards. Also for tests that
        run their own JACK server; SetAudioDevice calls it for a JACK device. */
    bool Connect();
    /** Closes the client. */
    void Disconnect();

private:
    struct Client;
    static void OnServerShutdown(void* link);

    std::unique_ptr<Client> client;
    std::atomic<bool> serverGone { false };
};

} // namespace qel
