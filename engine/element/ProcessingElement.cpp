/*
 * Moves events and audio through an element block by block and keeps the lists this needs.
 * ProcessEvents sends the block's events, joined by those PushPendingEvent left in the ring,
 * through the processors to the element and its sources; parameter events set deferred values, and
 * Render runs DoProcess, which calls ProcessBlock whole or per sub-block. The raw pointer lists
 * give the order while the child list owns the processors and sources, so adding and removing
 * touches both. Changes to the output list are counted as structure changes. Loading rebuilds
 * sources and processors through the same add and clear methods.
 */
#include "engine/element/ProcessingElement.h"
#include "engine/element/ProcessingElementRender.h"

#include <algorithm>
#include <new>

#include <tinyxml2.h>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementXmlSections.h"
#include "engine/element/EventProcessor.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/parameters/ParameterRegistry.h"
#include "plugin/bus/Bus.h"
#include "plugin/bus/MonitoringHelper.h"

namespace qel
{

namespace
{
std::uint32_t RegisterSyncToHost()
{
    ParameterDescription<bool> description("SyncToHost", false);
    description.SetDisplayName("Synchronize to host tempo");
    return ParameterRegistry::GetInstance().RegisterBool(description);
}

// Registered at static initialisation, as every element type does with its own names.
[[maybe_unused]] const std::uint32_t syncToHostAtStart = ProcessingElement::GetSyncToHostParameterId();

// A voice's calls are cut in the sub-blocks the elements render.
static_assert(VoiceContext::callUnitFrames == ProcessingElement::subBlockFrames);

} // namespace

ProcessingElement::ProcessingElement(const String& typeName, const String& instanceName)
    : Element(typeName, instanceName), displayType(typeName)
{
    // Both states must be ProcessingElementState or derived from it, because
    // GetSharedProcessingState casts the shared one without a check.
    SetStates(std::make_unique<ProcessingElementState>(*this), std::make_unique<ProcessingElementState>(*this));

    const ElementParameterIds& ids = ElementParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    [[maybe_unused]] const std::uint32_t syncToHost = GetSyncToHostParameterId(); // registered before any binding

    ParameterInfoList<bool> bools;
    // The lookups here and below are dereferenced directly, so both descriptions must be
    // registered before the first element is constructed.
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.bypass), *this, &ProcessingElement::SetBypass,
                                      &ProcessingElement::GetBypass));
    ParameterInfoList<String> strings;
    // No setter is passed, which makes the display type read-only as a parameter; SetDisplayType
    // changes it in code.
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.displayType), *this, nullptr,
                                        &ProcessingElement::GetDisplayType));

    AddParameters("ProcessingElement", {}, std::move(bools), {}, std::move(strings));
}

std::uint32_t ProcessingElement::GetSyncToHostParameterId()
{
    // The function-local static registers on the first call, even when threads race or a static
    // initialiser elsewhere calls first, so a caller never sees an id that is not yet set.
    static const std::uint32_t id = RegisterSyncToHost();
    return id;
}

ProcessingElement::~ProcessingElement()
{
    if (! outputs.empty() && outputs[0] != nullptr)
        outputs[0]->Release();

    // Announced from this destructor because the members declared in this class still exist here;
    // by the time the base destructor runs they are gone.
    EmitDestroyedOnce();

    // A meter may outlive its owner in a reader's hands; it must not ask a dead element.
    for (std::weak_ptr<MonitoringHelper>* meter : { &inputMeter, &outputMeter })
        if (const std::shared_ptr<MonitoringHelper> alive = meter->lock())
            alive->DetachOwner();
}

ProcessingElementState& ProcessingElement::GetSharedProcessingState() const noexcept
{
    return static_cast<ProcessingElementState&>(*GetSharedState());
}

//==================================================================================================
// Event processors and modulation sources

void ProcessingElement::AddEventProcessor(std::shared_ptr<EventProcessor> processor)
{
    // Taken before the move below, which leaves the shared pointer empty.
    EventProcessor* const added = processor.get();
    eventProcessors.push_back(added);
    if (added == nullptr)
        return;

    // The name is settled before the processor joins the child list, and a name the processor
    // already has is kept.
    if (added->GetName().IsEmpty())
        added->SetName(MakeUniqueChildName("EventProcessor", 0));

    InsertChildSorted(std::move(processor));
    // A processor that joins a prepared element has missed DoInit, so it is prepared here;
    // otherwise DoInit does it later.
    if (IsPrepared())
        added->Prepare(GetBlockSize(), GetSampleRate());

    eventProcessorAdded.Emit(this, added);
}

void ProcessingElement::RemoveAllEventProcessors()
{
    // Takes the front entry afresh on each pass, so no iterator is held while listeners run. Empty
    // slots are dropped without a signal or a child removal.
    while (! eventProcessors.empty())
    {
        EventProcessor* const processor = eventProcessors.front();
        eventProcessors.erase(eventProcessors.begin());
        if (processor == nullptr)
            continue;

        // Emitted while the child list still owns the processor. After RemoveChild the pointer may
        // be dangling, so nothing may use it from there on.
        eventProcessorRemoved.Emit(this, processor);
        RemoveChild(*processor);
    }
}

void ProcessingElement::AddControlSignalSource(std::shared_ptr<ControlSignalSource> source)
{
    // Unlike the processor chain, this list has no empty slots. The loops over sources rely on
    // that and call each entry without a null check.
    if (source == nullptr)
        return;

    ControlSignalSource* const added = source.get();
    if (added->GetName().IsEmpty())
    {
        String base = added->GetDisplayType();
        base += " ";
        const String name = MakeUniqueChildName(base, 1);
        added->SetName(name);
        added->SetDisplayName(name);
    }

    sources.push_back(added);
    InsertChildSorted(std::move(source));
    if (IsPrepared())
        added->Prepare(GetBlockSize(), GetSampleRate());

    sourceAdded.Emit(this, added);
}

void ProcessingElement::ClearControlSignalSources()
{
    // Implicit sources are stepped over and stay in place. For the others, erase supplies the next
    // iterator, which stays in use across the signal and the child removal, so a sourceRemoved
    // listener must not add or remove sources.
    for (auto it = sources.begin(); it != sources.end();)
    {
        ControlSignalSource* const source = *it;
        if (source->IsImplicit())
        {
            ++it;
            continue;
        }

        it = sources.erase(it);
        sourceRemoved.Emit(this, source);
        RemoveChild(*source);
    }
}

//==================================================================================================
// Posted events

bool ProcessingElement::PushPendingEvent(const RenderEvent& event) noexcept
{
    // Tested against the shared state before the ring is touched, so a bypassed element does not
    // collect events that would all arrive at once when bypass ends.
    if (GetSharedProcessingState().IsBypassed())
        return false;

    return pendingEvents.Push(event);
}

//==================================================================================================
// Outputs

void ProcessingElement::InitOutputBus(std::uint32_t index, Bus* bus)
{
    if (index >= outputs.size())
        SetOutputCount(index + 1);

    // Retain and Release are called for index 0 alone; the other entries are plain pointers, and
    // whoever handed in the bus must keep it alive while it is listed.
    if (index == 0)
    {
        if (outputs[0] != nullptr)
            outputs[0]->Release();
        outputs[0] = bus;
        if (bus != nullptr)
            bus->Retain();
    }
    else
    {
        outputs[index] = bus;
    }

    // The lambda captures nothing because ForEachMeter takes a plain function pointer; the index
    // travels as the extra argument.
    ForEachMeter([](MonitoringHelper& meter, std::uint32_t i) { meter.ResetBus(i); }, index);
    CountStructureChange();
    outputSet.Emit(this, index);

    if (bus != nullptr)
    {
        // This catches up on what DoInit leaves out while a required output 0 is missing. Clearing
        // an entry with nullptr prepares nothing.
        GetTemplateState()->Prepare(GetBlockSize(), GetSampleRate());
        GetSharedState()->Prepare(GetBlockSize(), GetSampleRate());
    }
}

void ProcessingElement::SetOutputCount(std::uint32_t count)
{
    outputs.resize(count, nullptr);
    ForEachMeter([](MonitoringHelper& meter, std::uint32_t n) { meter.SetNumBuses(n); }, count);
    CountStructureChange();
}

void ProcessingElement::RemoveOutput(const Bus* bus)
{
    const auto it = std::find(outputs.begin(), outputs.end(), bus);
    if (it != outputs.end())
        outputs.erase(it);
    CountStructureChange();
}

void ProcessingElement::RemoveOutputByName(const String& name)
{
    const auto it = std::find_if(outputs.begin(), outputs.end(),
                                 [&name](const Bus* bus) { return bus != nullptr && bus->GetName() == name; });
    if (it != outputs.end())
        outputs.erase(it);
    CountStructureChange();
}

Bus* ProcessingElement::FindOutputByName(const String& name) const noexcept
{
    // Returns the first match in list order, so with two buses of the same name the one at the
    // lower index wins.
    for (Bus* bus : outputs)
        if (bus != nullptr && bus->GetName() == name)
            return bus;
    return nullptr;
}

bool ProcessingElement::HasOutput(std::uint32_t index) const noexcept
{
    return GetOutput(index) != nullptr;
}

ChannelSetType ProcessingElement::GetOutputFormat(std::uint32_t index) const noexcept
{
    const Bus* bus = GetOutput(index);
    return bus != nullptr ? bus->GetLayout() : ChannelSetType::Empty;
}

std::uint32_t ProcessingElement::GetOutputChannelCount(std::uint32_t index) const noexcept
{
    // Goes through the format, so an empty entry or an index past the end becomes
    // ChannelSetType::Empty rather than a null access.
    return GetChannelCount(GetOutputFormat(index));
}

//==================================================================================================
// Meters

std::shared_ptr<MonitoringHelper> ProcessingElement::GetMonitoringHelper()
{
    return GetMeter(inputMeter, MonitoringTap::BeforeProcessing, inputMeterSlot);
}

std::shared_ptr<MonitoringHelper> ProcessingElement::GetOutputMonitoringHelper()
{
    return GetMeter(outputMeter, MonitoringTap::AfterProcessing, outputMeterSlot);
}

std::shared_ptr<MonitoringHelper> ProcessingElement::GetMeter(std::weak_ptr<MonitoringHelper>& slot, MonitoringTap tap,
                                                              std::uint8_t slotBit)
{
    // The slot holds a weak reference: callers share one meter while any of them keeps it, and a
    // new one is built after the last has let go.
    if (std::shared_ptr<MonitoringHelper> existing = slot.lock())
        return existing;

    // The callback captures this, which is why the destructor detaches meters that are still
    // alive.
    auto meter = std::make_shared<MonitoringHelper>(
        [this](std::uint32_t index) { return GetOutputFormat(index); }, tap);

    // The slots follow the output list from now on (SetOutputCount), so the meter gets them even
    // before the element is prepared; the rate comes with Prepare.
    meter->SetNumBuses(GetNumOutputs());
    if (IsPrepared())
        meter->SetSampleRate(GetSampleRate());

    // The meter is built and sized before the lock is taken, so the lock covers just the
    // publication and not the allocation.
    const ScopedSpinLock hold(GetLock());
    slot = meter;
    // The bit stays set after the meter dies, so it says that a reference was once set and not
    // that a reader exists. With both meters requested the value is 0x01 | 0x02 = 0x03.
    meterSlots = static_cast<std::uint8_t>(meterSlots | slotBit);
    CountStructureChange(); // the render feeds it from now on
    return meter;
}

void ProcessingElement::ForEachMeter(void (*action)(MonitoringHelper&, std::uint32_t), std::uint32_t argument) const
{
    // lock() yields a strong reference that keeps the meter alive during the action, even if its
    // last reader lets go meanwhile.
    for (const std::weak_ptr<MonitoringHelper>* meter : { &inputMeter, &outputMeter })
        if (const std::shared_ptr<MonitoringHelper> alive = meter->lock())
            action(*alive, argument);
}

void ProcessingElement::CaptureOutputs(MonitoringHelper& meter, std::uint32_t numFrames) const noexcept
{
    for (std::uint32_t i = 0; i < outputs.size(); ++i)
    {
        Bus* const bus = outputs[i];
        if (bus == nullptr || ! meter.IsBusEnabled(i))
            continue;

        // A silent bus is reported by the flag with no buffers, so its sample memory is not read.
        if (bus->IsSilent())
            meter.Capture(i, numFrames, nullptr, true);
        else
            meter.Capture(i, numFrames, bus->GetWritableBuffers(), false);
    }
}

//==================================================================================================
// Preparation

void ProcessingElement::Reset()
{
    Element::Reset();
    for (EventProcessor* processor : eventProcessors)
        if (processor != nullptr)
            processor->Reset();
}

void ProcessingElement::DoInit()
{
    // Skipped in one case: the element needs output 0 and has none. That is the starting condition
    // of a new element, since needsOutput0 is set by default and the output list is empty. The
    // meters, sources, processors and buses below are prepared either way.
    if (! (NeedsOutput0() && ! HasOutput(0)))
        Element::DoInit();

    const float rate = GetSampleRate();
    for (const std::weak_ptr<MonitoringHelper>* meter : { &inputMeter, &outputMeter })
        if (const std::shared_ptr<MonitoringHelper> alive = meter->lock())
            alive->SetSampleRate(rate);

    for (ControlSignalSource* source : sources)
        source->Prepare(GetBlockSize(), rate);

    // Empty slots are legal in the chain, so every loop over it has to test for nullptr.
    for (EventProcessor* processor : eventProcessors)
        if (processor != nullptr)
            processor->Prepare(GetBlockSize(), rate);

    for (Bus* bus : outputs)
        if (bus != nullptr)
            bus->SetNumFrames(GetBlockSize());
}

//==================================================================================================
// Per block

void ProcessingElement::ProcessEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    if (GetSharedProcessingState().IsBypassed())
        return;

    // The common case: nothing can add, remove or reorder events, so the caller's list is handled
    // without a copy. An event posted just after this test stays in the ring for a later block.
    if (pendingEvents.IsEmpty() && eventProcessors.empty() && ! HasEventFilter())
    {
        HandleEvents(context, events, numFrames);
        for (ControlSignalSource* source : sources)
            if (source->ReceivesEvents())
                source->HandleEvents(context, events, numFrames);
        return;
    }

    MergeAndDispatch(context, events, numFrames);
}

void ProcessingElement::MergeAndDispatch(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    EventBuffer merged = MakeBlockEventBuffer(context);
    try
    {
        // Room for the posted events too, so that taking them cannot fail half-way.
        merged.reserve(events.size() + pendingEvents.GetNumPending());
    }
    catch (const std::bad_alloc&)
    {
        // No memory for a list this block: the input goes on as it is, posted events wait.
        HandleEvents(context, events, numFrames);
        return;
    }

    // The filter applies to incoming and posted events alike, but not to what the processors do to
    // the list afterwards.
    const bool filter = HasEventFilter();
    for (const RenderEvent& event : events)
        if (! filter || AcceptsEvent(event))
            merged.push_back(event);

    bool tookPosted = false;
    RenderEvent posted;
    // The room test must come before Pop, because a popped event has left the ring and would be
    // lost if it could not be stored. With 3 incoming and 2 pending events at least 5 places are
    // reserved; events posted since then may stay in the ring. A posted event that the filter
    // rejects is consumed without using a place.
    while (merged.size() < merged.capacity() && pendingEvents.Pop(posted))
    {
        tookPosted = true;
        if (! filter || AcceptsEvent(posted))
            merged.push_back(posted);
    }

    // Posted events were appended behind the incoming ones, so the list may be out of order.
    // Without any, the incoming list is already sorted by time and the sort is saved.
    if (tookPosted)
        SortByTime(merged);

    // The processors run in chain order on the same list, before the element and its sources see
    // it.
    for (EventProcessor* processor : eventProcessors)
        if (processor != nullptr)
            processor->ProcessEvents(context, merged, numFrames);

    HandleEvents(context, merged, numFrames);
    for (ControlSignalSource* source : sources)
        if (source->ReceivesEvents())
            source->HandleEvents(context, merged, numFrames);
}

void ProcessingElement::HandleEvents(RenderContext&, EventBuffer& events, std::uint32_t) noexcept
{
    for (const RenderEvent& event : events)
        HandleEvent(event);
}

void ProcessingElement::HandleEvent(const RenderEvent& event) noexcept
{
    // Sorted out before ParameterChange::Read, so that only the three parameter event types are
    // decoded. It also means that the default branch of the switch below can only be a bool
    // change.
    if (event.type != EventType::FloatParameterChange && event.type != EventType::IntParameterChange
        && event.type != EventType::BoolParameterChange)
        return;

    const ParameterChange change = ParameterChange::Read(event);
    // A change without a target is meant for whichever element receives it; one that names another
    // element or a voice is left alone here.
    if (change.voiceAddressed || (change.target != nullptr && change.target != this))
        return;

    switch (event.type)
    {
    case EventType::FloatParameterChange:
        // An id this element does not bind is ignored, which matters for changes without a target.
        // std::get needs the value to hold the type that the event announces: a mismatch throws,
        // and in a noexcept method that ends the program.
        if (GetFloatParameterInfo(change.parameterId) != nullptr)
            SetFloatParameterDeferred(change.parameterId, std::get<float>(change.value), false);
        break;
    case EventType::IntParameterChange:
        if (GetIntParameterInfo(change.parameterId) != nullptr)
            SetIntParameterDeferred(change.parameterId, std::get<std::int32_t>(change.value), false);
        break;
    default:
        if (GetBoolParameterInfo(change.parameterId) != nullptr)
            SetBoolParameterDeferred(change.parameterId, std::get<bool>(change.value), false);
        break;
    }
}

bool ProcessingElement::AcceptsEvent(const RenderEvent&) const noexcept
{
    // An element that turns the filter on without overriding this still accepts everything, but
    // its events take the copying path through MergeAndDispatch.
    return true;
}

void ProcessingElement::Render(RenderContext& context, std::uint32_t numFrames) noexcept
{
    // Declared ahead of the render call so that its destructor runs last, after every use of the
    // scratch buffers.
    const ScopedArenaPosition scratch(context.GetBusBufferArena());
    // The lambdas call the virtual methods, so overrides of DoProcess and GetExactVoiceCallFrames
    // take effect here.
    RenderFoundStateWith(
        context, numFrames, GetStateFor(context),
        [this](RenderContext& c, std::uint32_t n, ProcessingElementState& s) noexcept { DoProcess(c, n, s); },
        [this](RenderContext& c, const ProcessingElementState& s) noexcept { return GetExactVoiceCallFrames(c, s); });
}

void ProcessingElement::DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept
{
    state.subBlockPosition = 0;

    // One call covers the whole block at position 0, whatever its length.
    if (state.HasConstantParameters())
    {
        ProcessBlock(context, state, numFrames);
        return;
    }

    // A nested DoProcess of the same state (a subclass rendering through its base) now runs at once.
    state.SetConstantParameters(true);
    // For 70 frames this runs three times, at positions 0, 32 and 64, with 32, 32 and 6 frames.
    // The modulated values must be updated before each ProcessBlock, which reads them. A block of
    // 0 frames does not enter the loop.
    for (std::uint32_t subBlock = 0; subBlock * subBlockFrames < numFrames; ++subBlock)
    {
        UpdateControlSignals(context, state, subBlock, numFrames);
        ProcessBlock(context, state, std::min(subBlockFrames, numFrames - subBlock * subBlockFrames));
        state.subBlockPosition += subBlockFrames;
    }
}

void ProcessingElement::ProcessBlock(RenderContext&, ProcessingElementState&, std::uint32_t) noexcept
{
}

std::uint32_t ProcessingElement::GetExactVoiceCallFrames(RenderContext&, const ProcessingElementState&) const noexcept
{
    // The cautious answer: a type that says nothing about itself gets its modulated values
    // refreshed every 32 frames.
    return subBlockFrames;
}

//==================================================================================================
// XML

void ProcessingElement::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    Element::SaveToXml(parent, context);
    // The base has just appended this element's node to parent, so it is the last child; the
    // sections below go inside it.
    tinyxml2::XMLElement* const xml = parent.LastChildElement();
    if (xml == nullptr)
        return;

    // A vector of derived pointers does not convert to a vector of Element pointers, hence the
    // copy. Since every entry comes from sources, the static_cast in the lambda holds.
    const std::vector<Element*> sourceElements(sources.begin(), sources.end());
    ElementXmlSections::SaveControlSignalSources(
        *xml, sourceElements,
        [](const Element& source) { return static_cast<const ControlSignalSource&>(source).IsImplicit(); },
        context);
    ElementXmlSections::SaveEventProcessors(*xml, eventProcessors, context);
}

bool ProcessingElement::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    ClearControlSignalSources();
    const bool loaded = Element::LoadFromXml(xml, context, version);

    // This test is what permits the unchecked cast in addSource: the element type is decided here
    // by dynamic_cast.
    const ElementXmlSections::SourceTest isSource = [](const Element& element) {
        return dynamic_cast<const ControlSignalSource*>(&element) != nullptr;
    };
    const ElementXmlSections::AddSource addSource = [this](ElementPtr source) {
        AddControlSignalSource(std::static_pointer_cast<ControlSignalSource>(std::move(source)));
    };
    const ElementXmlSections::AddEventProcessor addProcessor = [this](std::shared_ptr<EventProcessor> processor) {
        AddEventProcessor(std::move(processor));
    };

    // The loader stands left of && so that the children are loaded even when the element part has
    // failed.
    if (version == ElementLoadContext::legacyLayout)
        return ElementXmlSections::LoadLegacyChildren(xml, context, isSource, addSource, addProcessor) && loaded;

    ClearControlSignalSources();
    const bool sourcesLoaded = ElementXmlSections::LoadControlSignalSources(xml, context, version, isSource, addSource);
    // Needed because AddEventProcessor appends: without it the loaded processors would follow the
    // existing chain.
    RemoveAllEventProcessors();
    const bool processorsLoaded = ElementXmlSections::LoadEventProcessors(xml, context, version, addProcessor);

    // Each result was stored first, so a failure in one section does not keep the next from
    // loading.
    return loaded && sourcesLoaded && processorsLoaded;
}

} // namespace qel
