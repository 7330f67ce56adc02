#include "plugin/framework/DefaultPluginBase.h"

#include "engine/element/ElementExtras.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/Engine.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEventMidi.h"
#include "foundation/FlushToZero.h"
#include "foundation/Preferences.h"
#include "plugin/bus/Bus.h"
#include "plugin/framework/EngineProxy.h"
#include "plugin/framework/ExportedPluginParameter.h"
#include "plugin/framework/LivePluginRegistry.h"

#include <algorithm>
#include <limits>

namespace qel
{

DefaultPluginBase::DefaultPluginBase(PluginFormat format)
    : Plugin(format), renderContext(std::make_unique<RenderContext>())
{
    pendingEvents.reserve(reservedEvents);

    const PluginDefinition& definition = GetPluginDefinition();
    Preferences::Create(Preferences::InstanceSlot(), definition.GetManufacturerDomain(), definition.GetProductName());

    LivePluginRegistry::Register(this);
}

DefaultPluginBase::~DefaultPluginBase()
{
    EmitDestroyedOnce();
    LivePluginRegistry::Unregister(this);

    ReleaseSlots();
    engineProxy.reset();
    if (engine != nullptr)
        if (ElementSignals* signals = engine->FindSignals())
            signals->modified.Disconnect(this, &DefaultPluginBase::OnElementChanged);
    engine.reset();
}

//==================================================================================================
// Engine

void DefaultPluginBase::SetEngine(std::shared_ptr<Engine> newEngine)
{
    if (newEngine == nullptr)
    {
        ReleaseSlots();
        engineProxy.reset();
        engine.reset();
        return;
    }

    if (engineProxy != nullptr)
        engineProxy->SetEngine(newEngine.get());
    else
        engineProxy = std::make_unique<EngineProxy>(*this, newEngine.get());

    if (engine != nullptr && engine != newEngine)
    {
        // Errors nobody has seen yet move to the new engine, where its listener will see them.
        if (const ElementExtras* extras = engine->FindExtras())
            for (const std::unique_ptr<Error>& error : extras->storedErrors)
                newEngine->ReportError(std::make_unique<Error>(*error));

        if (ElementSignals* signals = engine->FindSignals())
            signals->modified.Disconnect(this, &DefaultPluginBase::OnElementChanged);
    }

    engine = std::move(newEngine);
    engine->ClearModifiedFlag();
    engine->GetSignals().modified.Connect(this, &DefaultPluginBase::OnElementChanged);

    for (const auto& slot : exportedParameters)
    {
        slot->SetEngineProxy(engineProxy.get());
        slot->Rebind();
    }
}

void DefaultPluginBase::OnElementChanged(Element*)
{
    EngineChangedSignal.Emit();
}

ExportedPluginParameter& DefaultPluginBase::AddExportedParameter(const String& defaultName)
{
    const auto index = static_cast<std::uint32_t>(exportedParameters.size());
    exportedParameters.push_back(std::make_shared<ExportedPluginParameter>(engineProxy.get(), index, defaultName));
    return *exportedParameters.back();
}

void DefaultPluginBase::ReleaseSlots()
{
    exportedParameters.clear();
    automationConnections.clear();
    nextSlot = 0;
}

void DefaultPluginBase::PrepareEngine(Engine& target) const
{
    // The element model counts block sizes in 16 bits.
    const auto frames = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(GetMaximumFramesPerBuffer(), std::numeric_limits<std::uint16_t>::max()));
    target.Prepare(frames, static_cast<float>(GetSampleRate()));
}

//==================================================================================================
// Set-up

void DefaultPluginBase::Init(std::uint32_t rate, const ChannelConfig& config, std::uint32_t maxFrames)
{
    Plugin::Init(rate, config, maxFrames);

    auto bus = std::make_unique<Bus>(config.second, maxFrames, nullptr);
    renderContext->SetSampleRate(static_cast<float>(rate));
    if (engine != nullptr)
    {
        PrepareEngine(*engine);
        engine->InitOutputBus(0, bus.get());
    }
    mainBus = std::move(bus); // the engine holds the new bus before the old one goes
}

void DefaultPluginBase::onSetSampleRate(std::uint32_t rate)
{
    Plugin::onSetSampleRate(rate);
    renderContext->SetSampleRate(static_cast<float>(rate));
    if (engine != nullptr)
        PrepareEngine(*engine);
}

void DefaultPluginBase::onSetMaximumFramesPerBuffer(std::uint32_t frames)
{
    Plugin::onSetMaximumFramesPerBuffer(frames);
    if (engine != nullptr)
        PrepareEngine(*engine);
}

void DefaultPluginBase::onSetAuxChannelConfig(const std::vector<AuxBus>& buses)
{
    Plugin::onSetAuxChannelConfig(buses);

    if (engine != nullptr)
        for (const auto& bus : auxOutputBuses)
            engine->RemoveOutput(bus.get());

    std::vector<std::shared_ptr<Bus>> created;
    const std::vector<AuxBus>& entries = GetAuxBuses();
    created.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        auto bus = std::make_shared<Bus>(entries[i].layout, GetMaximumFramesPerBuffer(), nullptr);
        bus->SetName(entries[i].name);
        if (engine != nullptr)
            engine->InitOutputBus(static_cast<std::uint32_t>(i + 1), bus.get());
        created.push_back(std::move(bus));
    }
    auxOutputBuses = std::move(created);

    if (engine != nullptr && mainBus != nullptr)
        engine->InitOutputBus(0, mainBus.get());
}

void DefaultPluginBase::Reset()
{
    resetRequested.store(true, std::memory_order_release);
    // A note queued before (a block skipped just before the host's flush) must not start after
    // it. The rest stays: controllers set up state a fresh instance has too (a program queues
    // its full volume, controller 7, as it loads), and engine events apply whenever they come.
    // Other threads queue under the plugin lock: while one does, the notes stay.
    const ScopedTrySpinLock scope(GetLock());
    if (scope.IsLocked())
        std::erase_if(pendingEvents, [](const RenderEvent& event) { return IsNoteOnEvent(event); });
}

//==================================================================================================
// Per block

void DefaultPluginBase::onProcessInPlace(BufferSet& buffers)
{
    const ScopedFlushToZero flushToZero;
    doProcessInPlace(buffers);
}

void DefaultPluginBase::doProcessInPlace(BufferSet& buffers)
{
    const ScopedTrySpinLock scope(GetLock());
    // Another thread is changing the plugin, or it has nothing to render into yet: the block is
    // skipped; the queued events wait for the next one with their offsets.
    if (! scope.IsLocked() || engine == nullptr || mainBus == nullptr)
    {
        buffers.skip = true;
        return;
    }

    const std::uint32_t numFrames = buffers.main.GetNumFrames();

    // Every aux bus renders into the host's buffers: a host that passed fewer entries, or fewer
    // channels, than the plugin's aux buses gets the block skipped rather than a write through a
    // missing table.
    if (buffers.aux.size() < auxOutputBuses.size())
    {
        buffers.skip = true;
        return;
    }
    for (std::size_t i = 0; i < auxOutputBuses.size(); ++i)
        if (buffers.aux[i].GetNumChannels() < auxOutputBuses[i]->GetNumChannels())
        {
            buffers.skip = true;
            return;
        }

    mainBus->SetBuffers(buffers.main.GetChannels());
    // An instrument has no input: the engine's first writer overwrites whatever the host's
    // buffers held. A plugin with an input keeps the host's data as its input.
    if (GetChannelConfig().first == ChannelSetType::Empty)
        mainBus->Allocate(numFrames);

    for (std::size_t i = 0; i < auxOutputBuses.size(); ++i)
    {
        auxOutputBuses[i]->SetBuffers(buffers.aux[i].GetChannels());
        auxOutputBuses[i]->Allocate(numFrames);
    }

    // The engine may be one swapped in since the request: it resets a fresh tree, which is harmless.
    if (resetRequested.exchange(false, std::memory_order_acq_rel))
        engine->RequestReset();
    SortByTime(pendingEvents);
    engine->ProcessEvents(*renderContext, pendingEvents, numFrames);
    engine->Render(*renderContext, numFrames);

    if (mainBus->IsSilent())
        buffers.skip = true;

    pendingEvents.clear();
    renderContext->BeginBlock(numFrames);
}

void DefaultPluginBase::onMidiDispatch(std::uint8_t port, std::uint8_t channel, std::uint8_t status,
                                       std::uint8_t data1, std::uint8_t data2, std::int64_t sampleOffset)
{
    if (status == 0xF0)
        return;

    const int kind = status == 0x90 && data2 == 0 ? 0x80 : status;
    pendingEvents.push_back(MakeEventFromMidi(sampleOffset, kind, port, channel, data1, data2));
}

void DefaultPluginBase::onEventDispatch(const RenderEvent& event)
{
    pendingEvents.push_back(event);
}

void DefaultPluginBase::onSetMusicalContext(const MusicalContext& context)
{
    renderContext->SetMusicalContext(context);
}

void DefaultPluginBase::onSetOfflineRendering(bool offline)
{
    renderContext->SetWaitForData(offline);
}

//==================================================================================================
// Host parameters

String DefaultPluginBase::GetParameterName(std::uint32_t index) const
{
    return index < GetNumExportedParameters() ? exportedParameters[index]->GetName() : String();
}

String DefaultPluginBase::GetParameterText(std::uint32_t index) const
{
    return index < GetNumExportedParameters() ? exportedParameters[index]->ToString() : String();
}

float DefaultPluginBase::GetNormalizedParameter(std::uint32_t index) const
{
    return index < GetNumExportedParameters() ? exportedParameters[index]->GetNormalizedParameter() : 0.0f;
}

void DefaultPluginBase::SetNormalizedParameter(std::uint32_t index, float value)
{
    if (index < GetNumExportedParameters())
        exportedParameters[index]->SetNormalizedParameter(value);
}

float DefaultPluginBase::GetParameter(std::uint32_t index) const
{
    return index < GetNumExportedParameters() ? exportedParameters[index]->GetParameter() : 0.0f;
}

void DefaultPluginBase::SetParameter(std::uint32_t index, float value)
{
    if (index < GetNumExportedParameters())
        exportedParameters[index]->SetParameter(value);
}

String DefaultPluginBase::GetParameterValueToText(std::uint32_t index, float value) const
{
    return index < GetNumExportedParameters() ? exportedParameters[index]->GetParameterValueToText(value) : String();
}

float DefaultPluginBase::GetParameterValueFromText(std::uint32_t index, const String& text) const
{
    return index < GetNumExportedParameters() ? exportedParameters[index]->GetParameterValueFromText(text) : 0.0f;
}

float DefaultPluginBase::ParameterNormalizedToNatural(std::uint32_t index, float value) const
{
    return index < GetNumExportedParameters() ? exportedParameters[index]->ParameterNormalizedToNatural(value) : 0.0f;
}

float DefaultPluginBase::ParameterNaturalToNormalized(std::uint32_t index, float value) const
{
    return index < GetNumExportedParameters() ? exportedParameters[index]->ParameterNaturalToNormalized(value) : 0.0f;
}

void DefaultPluginBase::GetParameterInfo(std::uint32_t index, ParamInfo& info) const
{
    if (index < GetNumExportedParameters())
    {
        exportedParameters[index]->GetParameterInfo(info);
        return;
    }

    info.type = 0;
    info.attribute = 0;
    info.minimum = 0.0f;
    info.maximum = 0.0f;
    info.defaultValue = 0.0f;
}

int DefaultPluginBase::GetParameterType(std::uint32_t index) const
{
    return index < GetNumExportedParameters() ? exportedParameters[index]->GetKind() : 5;
}

} // namespace qel
