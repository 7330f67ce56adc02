#pragma once

#include <functional>

#include <juce_core/juce_core.h>

namespace qel
{

/** The host app's transport as the inter-app audio layer sees it: whether a host is connected
    and answering, its playing and recording states, and the remote-control requests the app may
    send it. The app's bar reads the inter-app audio element (AudioBusHostTransport);
    UnconnectedHostTransport is never connected.

    Thread safety: the queries may be called on the message thread while the audio thread updates
    the state; changed is called on any thread and must only hand work to the message thread. */
class HostTransportSource
{
public:
    enum class RemoteControl
    {
        togglePlayPause = 1,
        toggleRecord = 2,
        rewind = 3,
    };

    virtual ~HostTransportSource() = default;

    [[nodiscard]] virtual bool IsConnected() const = 0;
    [[nodiscard]] virtual bool IsHostInfoValid() const = 0;
    [[nodiscard]] virtual bool IsHostPlaying() const = 0;
    [[nodiscard]] virtual bool IsHostRecording() const = 0;
    virtual void SendRemoteControl(RemoteControl event) = 0;
    /** Switches to the host app; nothing when its address cannot be read. */
    virtual void SwitchToHost() = 0;
    /** The file name of the host's icon among the app's common pictures; empty when the host
        shows none. */
    [[nodiscard]] virtual juce::String GetHostIconName() const { return {}; }

    /** Called when the connection or the host's transport state changes. The transport bar sets
        it when created and clears it when destroyed (message thread); a source that calls it from
        another thread keeps those calls out of the bar's creation and destruction. */
    std::function<void()> changed;
};

class UnconnectedHostTransport final : public HostTransportSource
{
public:
    [[nodiscard]] bool IsConnected() const override { return false; }
    [[nodiscard]] bool IsHostInfoValid() const override { return false; }
    [[nodiscard]] bool IsHostPlaying() const override { return false; }
    [[nodiscard]] bool IsHostRecording() const override { return false; }
    void SendRemoteControl(RemoteControl) override {}
    void SwitchToHost() override {}
};

} // namespace qel
