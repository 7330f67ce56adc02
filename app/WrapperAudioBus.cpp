#include "app/WrapperAudioBus.h"

#include "app/platform/JackHostTransportLink.h"
#include "engine/element/Engine.h"
#include "plugin/framework/EngineProxy.h"
#include "plugin/framework/Plugin.h"

namespace qel
{

AsyncSignal<>& WrapperAudioBus::audioBusConnectionSignal()
{
    static AsyncSignal<> signal;
    return signal;
}

AsyncSignal<>& WrapperAudioBus::hostTransportSignal()
{
    static AsyncSignal<> signal;
    return signal;
}

SignalN<dummy_mutex, WrapperAudioBus::eABAction, bool>& WrapperAudioBus::audioBusActionSignal()
{
    static SignalN<dummy_mutex, eABAction, bool> signal;
    return signal;
}

WrapperAudioBus::WrapperAudioBus(EngineProxy* proxy, LinkFactory makeLink)
    : ProcessingElement(typeName, typeName), engineProxy(proxy), linkFactory(std::move(makeLink))
{
    if (! linkFactory)
        linkFactory = [] { return std::make_unique<JackHostTransportLink>(); };
    // Created before any block may emit from the audio thread.
    (void) audioBusConnectionSignal();
    (void) hostTransportSignal();
}

WrapperAudioBus::~WrapperAudioBus()
{
    if (link != nullptr)
    {
        link->connectionChanged = nullptr;
        link->SetAudioDevice(nullptr);
    }
}

void WrapperAudioBus::DoInit()
{
    ProcessingElement::DoInit();
    root = FindElement("/");
    if (link != nullptr || audioDevice == nullptr)
        return;
    link = linkFactory();
    if (link == nullptr)
        return;
    link->connectionChanged = [] { audioBusConnectionSignal().Emit(); };
    link->SetAudioDevice(audioDevice);
    audioBusActionSignal().Connect(this, &WrapperAudioBus::onAction);
}

void WrapperAudioBus::setNativeAudioEngine(void* device)
{
    audioDevice = device;
    if (link != nullptr)
        link->SetAudioDevice(device);
}

void WrapperAudioBus::Render(RenderContext&, std::uint32_t) noexcept
{
}

void WrapperAudioBus::syncWithHost(std::uint32_t) noexcept
{
    if (root == nullptr || audioDevice == nullptr || link == nullptr)
        return;

    HostTransportReport report;
    if (link->IsConnected())
        link->Query(report);
    else
        report.answered = false;

    MusicalContext context;
    bool recording = false;
    if (report.transport)
    {
        context.playState = report.transport->playing ? PlayState::Playing : PlayState::Stopped;
        context.looping = report.transport->cycling;
        context.loopStart = report.transport->cycleStart;
        context.loopEnd = report.transport->cycleEnd;
        recording = report.transport->recording;
    }
    else
    {
        context.playState = PlayState::Stopped; // a host without transport state never plays
    }
    if (report.beatAndTempo)
    {
        context.tempo = static_cast<float>(report.beatAndTempo->tempo);
        context.beatPosition = report.beatAndTempo->beat;
        context.songPosition = report.beatAndTempo->beat;
    }
    const bool valid = report.answered;

    if (context.playState != hostContext.playState)
    {
        // The first context after a start or stop begins at the start.
        context.beatPosition = 0.0;
        context.songPosition = 0.0;
        context.positionChanged = true;
        hostTransportSignal().Emit();
    }
    else if (recording != hostRecording.load(std::memory_order_relaxed)
             || valid != hostInfoValid.load(std::memory_order_relaxed))
    {
        hostTransportSignal().Emit();
    }

    hostInfoValid.store(valid, std::memory_order_relaxed);
    if (! valid)
        return;

    hostContext = context;
    hostRecording.store(recording, std::memory_order_relaxed);
    hostPlaying.store(context.playState == PlayState::Playing, std::memory_order_relaxed);

    const std::uint32_t syncId = GetSyncToHostParameterId();
    const bool connected = link->IsConnected();
    if (root->GetBoolParameter(syncId) != connected)
        root->SetBoolParameterDeferred(syncId, connected, true);
    // The deferred write takes force at the next block; until then the current switch decides.
    if (root->GetBoolParameter(syncId) && engineProxy != nullptr)
        if (Plugin* plugin = engineProxy->FindPlugin())
            plugin->onSetMusicalContext(context);
}

void WrapperAudioBus::onAction(eABAction action, bool flag)
{
    auto* engine = dynamic_cast<Engine*>(FindElement("/"));
    if (engine == nullptr)
        return;
    const auto& ids = Engine::GetParameterIds();
    switch (action)
    {
        case eABAction::play:
            engine->SetBoolParameterDeferred(ids.playing, flag, true);
            break;
        case eABAction::record:
            engine->SetBoolParameterDeferred(ids.recording, flag, true);
            break;
        case eABAction::rewind:
        {
            const bool wasPlaying = engine->IsPlaying();
            engine->SetBoolParameterDeferred(ids.playing, false, true);
            engine->PostLocate(0.0);
            engine->SetBoolParameterDeferred(ids.playing, wasPlaying, true);
            break;
        }
    }
}

} // namespace qel
