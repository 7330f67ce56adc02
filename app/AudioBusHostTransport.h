#pragma once

#include "app/platform/HostTransportSource.h"
#include "foundation/Trackable.h"

namespace qel
{

class EngineProxy;
class WrapperAudioBus;

/** The transport bar's view of the inter-app audio element: each query finds "/AudioBus" through
    the engine proxy and reads its host state, the remote controls go to its link, and changed
    runs on the message thread whenever the element announces a change of connection or of the
    host's transport. Without the element (the extension) it is never connected.

    Thread safety: message thread only. */
class AudioBusHostTransport final : public HostTransportSource, public Trackable
{
public:
    explicit AudioBusHostTransport(EngineProxy& proxy);
    ~AudioBusHostTransport() override;

    [[nodiscard]] bool IsConnected() const override;
    [[nodiscard]] bool IsHostInfoValid() const override;
    [[nodiscard]] bool IsHostPlaying() const override;
    [[nodiscard]] bool IsHostRecording() const override;
    void SendRemoteControl(RemoteControl event) override;
    void SwitchToHost() override;
    /** The desktop's host app is the JACK transport: our picture of a jack plug. */
    [[nodiscard]] juce::String GetHostIconName() const override { return "host_jack_30x30.svg"; }

private:
    [[nodiscard]] WrapperAudioBus* FindElement() const;
    void Announce();

    EngineProxy& engineProxy;
};

} // namespace qel
