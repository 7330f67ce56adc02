#include "app/AudioBusHostTransport.h"

#include "app/WrapperAudioBus.h"
#include "plugin/framework/EngineProxy.h"

namespace qel
{

AudioBusHostTransport::AudioBusHostTransport(EngineProxy& proxy) : engineProxy(proxy)
{
    WrapperAudioBus::audioBusConnectionSignal().Connect(this, &AudioBusHostTransport::Announce);
    WrapperAudioBus::hostTransportSignal().Connect(this, &AudioBusHostTransport::Announce);
}

AudioBusHostTransport::~AudioBusHostTransport()
{
    DisconnectAll();
}

WrapperAudioBus* AudioBusHostTransport::FindElement() const
{
    return dynamic_cast<WrapperAudioBus*>(engineProxy.GetElementProxy(WrapperAudioBus::path));
}

void AudioBusHostTransport::Announce()
{
    if (changed)
        changed();
}

bool AudioBusHostTransport::IsConnected() const
{
    const auto* element = FindElement();
    return element != nullptr && element->IsConnected();
}

bool AudioBusHostTransport::IsHostInfoValid() const
{
    const auto* element = FindElement();
    return element != nullptr && element->IsHostInfoValid();
}

bool AudioBusHostTransport::IsHostPlaying() const
{
    const auto* element = FindElement();
    return element != nullptr && element->IsHostPlaying();
}

bool AudioBusHostTransport::IsHostRecording() const
{
    const auto* element = FindElement();
    return element != nullptr && element->IsHostRecording();
}

void AudioBusHostTransport::SendRemoteControl(RemoteControl event)
{
    if (auto* element = FindElement(); element != nullptr && element->IsConnected())
        element->GetLink()->SendRemoteControl(event);
}

void AudioBusHostTransport::SwitchToHost()
{
    if (auto* element = FindElement(); element != nullptr && element->IsConnected())
        element->GetLink()->SwitchToHost();
}

} // namespace qel
