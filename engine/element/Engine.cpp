/*
 * Runs the top of an element tree: it holds the list of child processing elements, drives them
 * block by block and keeps the transport, tempo and meter they play to. Setters such as SetPlaying
 * store an atomic value and queue an event; HandleEvents later turns queued events, controllers
 * and the host's state into positions, writes them to the render context and then passes the
 * events on to the children. The block methods try treeLock and give up for that block instead of
 * waiting. Beat positions are kept for the first frame of a block, so an event inside the block is
 * converted by its frame offset. The remaining code registers the parameters, saves and loads the
 * children as XML and delivers errors.
 */
#include "engine/element/Engine.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

#include <tinyxml2.h>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/ElementExtras.h"
#include "engine/element/MidiStateEvents.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "vfs/Path.h"

QEL_REGISTER_ELEMENT(Engine, &qel::ElementTypeRegistration::CreateNamed<qel::Engine>)

namespace qel
{

namespace
{
// Two semitones either side of 440 Hz.
constexpr float minimumTuning = 391.995483f;
constexpr float maximumTuning = 493.883392f;

// The description's display hint for the tempo and meter parameters.
constexpr std::int32_t tempoDisplayHint = 6;

// Controllers with a transport meaning at the engine.
constexpr std::int32_t stopAndRewindController = 117;
constexpr std::int32_t playPauseController = 118;
constexpr std::int32_t recordToggleController = 119;
constexpr std::int32_t allSoundOffController = 120;
constexpr std::int32_t engineAllNotesOffController = 123;
constexpr std::int32_t engineSustainController = 64;

// Null until SetGlobalSourceFactory is called; until then FindModulationSource finds existing
// sources but creates none.
std::atomic<Engine::GlobalSourceFactory> globalSourceFactory { nullptr };

Engine::ParameterIds Register()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    Engine::ParameterIds ids;

    // 440 is the geometric mean of the two limits, so on a logarithmic scale the default lies
    // halfway between them.
    ids.globalTune = registry.RegisterFloat(ParameterDescription<float>(
        "GlobalTune", minimumTuning, maximumTuning, ParameterUnit::Hertz, static_cast<std::int32_t>(ParameterUnit::Hertz),
        std::make_shared<LogMapper>(minimumTuning, maximumTuning, 0.0f), ParameterAccess::ReadWrite,
        ParameterScope::Element, 440.0f, 32));

    ids.tempo = registry.RegisterFloat(ParameterDescription<float>("Tempo", 10.0f, 400.0f, ParameterUnit::Generic,
                                                                   tempoDisplayHint, nullptr, ParameterAccess::ReadWrite,
                                                                   ParameterScope::Element, 120.0f, 32));

    // The transport switches are commands, not settings: not saved.
    ParameterDescription<bool> playing("Playing", false, ParameterAccess::ReadWrite, ParameterScope::Element);
    playing.SetFlag(ParameterFlags::Saved, false);
    ids.playing = registry.RegisterBool(playing);

    ParameterDescription<bool> recording("Recording", false, ParameterAccess::ReadWrite, ParameterScope::Element);
    recording.SetFlag(ParameterFlags::Saved, false);
    ids.recording = registry.RegisterBool(recording);

    ids.autoPlay = registry.RegisterBool(
        ParameterDescription<bool>("AutoPlay", true, ParameterAccess::ReadWrite, ParameterScope::Element));

    ids.displayName = registry.RegisterString(
        ParameterDescription<String>("DisplayName", "Default", ParameterAccess::ReadWrite, ParameterScope::Element));

    ids.meterNumerator = registry.RegisterInt(ParameterDescription<int>(
        "MeterNumerator", 4, 1, 99, ParameterUnit::Generic, tempoDisplayHint, ParameterAccess::ReadWrite,
        ParameterScope::Element));

    ids.meterDenominator = registry.RegisterInt(ParameterDescription<int>(
        "MeterDenominator", 4, 1, 16, ParameterUnit::Generic, tempoDisplayHint, ParameterAccess::ReadWrite,
        ParameterScope::Element));

    return ids;
}

// Registered at static initialisation, as every element type does with its own names.
[[maybe_unused]] const Engine::ParameterIds& engineRegisteredAtStart = Engine::GetParameterIds();

// Fields not set here keep their defaults from the empty braces, so a caller that wants to reach
// every input, channel and layer has to write -1 into them itself.
RenderEvent MakeEvent(EventType type, std::uint64_t time) noexcept
{
    RenderEvent event {};
    event.type = type;
    event.time = time;
    return event;
}

bool IsController(const RenderEvent& event, std::int32_t controller) noexcept
{
    return event.type == EventType::Controller && event.data1 == controller;
}

// What a host's panic sends, for every channel and input (-1: every part takes it), at the
// block's start: all sound off, all notes off, then sustain off, each with value 0. The pedal goes
// last: a script that plays a noise when the pedal goes up learns first that nothing sounds.
constexpr std::int32_t enginePanicControllers[] = { allSoundOffController, engineAllNotesOffController,
                                                   engineSustainController };

// The panic, then events, into flushed; false when the block arena has no room.
bool EnginePanicBefore(const EventBuffer& events, EventBuffer& flushed) noexcept
{
    try
    {
        // Reserving the full size first (5 events need room for 8) means a lack of memory shows
        // here, before anything is written. The exception must be caught in this function, since
        // it is noexcept.
        flushed.reserve(events.size() + std::size(enginePanicControllers));
        for (const std::int32_t controller : enginePanicControllers)
        {
            RenderEvent& panic = flushed.emplace_back(MakeEvent(EventType::Controller, 0));
            panic.input = -1;
            panic.channel = -1;
            panic.layer = -1;
            panic.data1 = controller;
        }
        // The panic events have time 0 and the incoming times are unsigned, so putting the panic
        // in front keeps a sorted list sorted.
        flushed.insert(flushed.end(), events.begin(), events.end());
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace

const Engine::ParameterIds& Engine::GetParameterIds()
{
    // A function-local static registers on the first call, whichever code makes it, so callers
    // during static initialisation do not depend on the order of initialisation. Later calls
    // return the same ids.
    static const ParameterIds ids = Register();
    return ids;
}

void Engine::SetGlobalSourceFactory(GlobalSourceFactory factory) noexcept
{
    // Pairs with the acquire load in FindModulationSource: whatever was written before the factory
    // was installed is visible to the thread that calls it.
    globalSourceFactory.store(factory, std::memory_order_release);
}

Engine::Engine(const String& instanceName) : ProcessingElement("Engine", instanceName)
{
    SetReceivesEvents(true);
    SetPendingEventCapacity(pendingEventCapacity);

    // Must come before the Find calls below: the first use registers the parameters, and the
    // descriptions found by id are dereferenced without a check.
    const ParameterIds& ids = GetParameterIds();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.globalTune), *this, &Engine::SetGlobalTune,
                                       &Engine::GetGlobalTune));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.tempo), *this, &Engine::SetTempo, &Engine::GetTempo));
    // The null setter makes this a value that can be read but not set.
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ElementParameterIds::Get().memorySize), *this, nullptr,
                                       &Element::GetTotalMemoryUsageMB));

    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.playing), *this, &Engine::SetPlaying, &Engine::IsPlaying));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.recording), *this, &Engine::SetRecording,
                                      &Engine::IsRecording));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.autoPlay), *this, &Engine::SetAutoPlay, &Engine::GetAutoPlay));
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &Engine::SetSyncToHost,
                                      &Engine::GetSyncToHost));

    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.meterNumerator), *this, &Engine::SetMeterNumerator,
                                     &Engine::GetMeterNumerator));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.meterDenominator), *this, &Engine::SetMeterDenominator,
                                     &Engine::GetMeterDenominator));

    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.displayName), *this, &Engine::SetDisplayName,
                                        &Engine::GetDisplayName));

    AddParameters("Engine", std::move(floats), std::move(bools), std::move(ints), std::move(strings));
}

Engine::~Engine() = default;

//==================================================================================================
// Tree

void Engine::AddProcessingChild(std::shared_ptr<ProcessingElement> child)
{
    if (child != nullptr)
        InsertProcessingChild(std::move(child), processingChildren.size());
}

void Engine::SetProcessingChild(std::shared_ptr<ProcessingElement> child)
{
    if (child == nullptr)
        return;

    // A child without a namesake in the list goes to the end. Otherwise the new one takes over the
    // old place: with A, B, C and a new B, position is 1, the list shrinks to A, C, and the
    // insertion gives A, B, C again.
    std::size_t position = processingChildren.size();
    if (Element* existing = FindElement(child->GetName()))
    {
        const auto it = std::find(processingChildren.begin(), processingChildren.end(), existing);
        if (it != processingChildren.end())
        {
            position = static_cast<std::size_t>(it - processingChildren.begin());
            // processingChildren holds plain pointers, so the entry goes before RemoveChild, which
            // may end the old child's life.
            processingChildren.erase(it);
        }
        // The name lookup may find an element that belongs to another parent; that one stays where
        // it is.
        if (existing->GetParent() == this)
            RemoveChild(*existing);
    }

    InsertProcessingChild(std::move(child), position);
}

void Engine::InsertProcessingChild(std::shared_ptr<ProcessingElement> child, std::size_t position)
{
    // The reference is taken before the move, which leaves child empty. The sorted child list
    // receives the ownership, while processingChildren just points to the object and keeps the
    // render order.
    ProcessingElement& added = *child;
    InsertChildSorted(std::move(child));
    processingChildren.insert(processingChildren.begin() + static_cast<std::ptrdiff_t>(position), &added);

    // A child that joins a prepared engine has missed DoInit and InitOutputBus, so both steps are
    // made up for here. Before that, the engine's own preparation reaches it through the list.
    if (IsPrepared())
    {
        added.Prepare(GetBlockSize(), GetSampleRate());
        GiveOutputTo(added);
    }

    NotifyChangedToRoot();
}

void Engine::GiveOutputTo(ProcessingElement& child)
{
    if (HasOutput(0))
        child.InitOutputBus(0, GetOutput(0));
}

ControlSignalSource* Engine::FindModulationSource(const String& name, bool lock)
{
    // An element that has the name but is no source gives null at once; the factory is not asked,
    // so no second element of that name is made.
    if (Element* found = FindElement(name))
        return dynamic_cast<ControlSignalSource*>(found);

    const GlobalSourceFactory factory = globalSourceFactory.load(std::memory_order_acquire);
    if (factory == nullptr)
        return nullptr;

    std::shared_ptr<ControlSignalSource> source = factory(name);
    if (source == nullptr)
        return nullptr;

    source->SetGlobal(true);
    // Kept because the move below empties source; the tree owns the object from then on.
    ControlSignalSource* const created = source.get();
    if (lock)
    {
        // Just the insertion is under the lock. The factory has already run, which keeps the time
        // short in which a block would find the lock taken and be skipped.
        const ScopedSpinLock hold(treeLock);
        AddControlSignalSource(std::move(source));
    }
    else
    {
        AddControlSignalSource(std::move(source));
    }
    return created;
}

void Engine::Reset()
{
    ProcessingElement::Reset();
    for (ProcessingElement* child : processingChildren)
        child->Reset();
}

void Engine::DoInit()
{
    ProcessingElement::DoInit();
    for (ProcessingElement* child : processingChildren)
        child->Prepare(GetBlockSize(), GetSampleRate());
}

void Engine::InitOutputBus(std::uint32_t index, Bus* bus)
{
    // The base goes first, since the children are given what GetOutput(0) answers afterwards. They
    // all receive the same bus; buses other than 0 are not passed down.
    ProcessingElement::InitOutputBus(index, bus);
    if (index == 0)
        for (ProcessingElement* child : processingChildren)
            child->InitOutputBus(0, GetOutput(0));
}

//==================================================================================================
// XML

void Engine::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    ProcessingElement::SaveToXml(parent, context);
    // Relies on the base save having appended this element as the last child of parent; the
    // processing children are written into that same element, after the base's content.
    tinyxml2::XMLElement* const xml = parent.LastChildElement();
    if (xml == nullptr)
        return;

    for (ProcessingElement* child : processingChildren)
        if (child->IsSaved())
            child->SaveToXml(*xml, context);
}

bool Engine::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    bool result = ProcessingElement::LoadFromXml(xml, context, version);

    // The list is emptied before the children are removed, so it never points to a child that is
    // already gone. This happens even when the base load has failed.
    const std::vector<ProcessingElement*> previous = std::move(processingChildren);
    processingChildren.clear();
    for (ProcessingElement* child : previous)
        RemoveChild(*child);
    NotifyChangedToRoot();

    for (const tinyxml2::XMLElement* childXml = xml.FirstChildElement(); childXml != nullptr;
         childXml = childXml->NextSiblingElement())
    {
        // Sections and names the factory does not know ("Automation") are no children. Sources
        // standing directly in a legacy document were taken as sources already.
        auto child = std::dynamic_pointer_cast<ProcessingElement>(ElementFactory::Instance().Create(childXml->Name()));
        if (child == nullptr || dynamic_cast<ControlSignalSource*>(child.get()) != nullptr)
            continue;

        // Loading comes before adding, so a prepared engine prepares the child with its loaded
        // state. A child that fails is destroyed at the end of the turn, and its siblings are
        // still loaded.
        if (child->LoadFromXml(*childXml, context, version))
            AddProcessingChild(std::move(child));
        else
            result = false;
    }
    return result;
}

//==================================================================================================
// Errors

void Engine::ReportError(std::unique_ptr<Error> error)
{
    if (error == nullptr)
        return;

    error->SetPath((Path() / Path(error->GetPath())).GetString());

    // A listener gets a plain pointer to an error that dies when this method returns, so it must
    // not keep it. Without a listener the error is stored for FlushPendingErrors.
    if (errorReported.IsConnected())
        errorReported.Emit(error.get());
    else
        GetExtras().storedErrors.push_back(std::move(error));
}

void Engine::FlushPendingErrors()
{
    ElementExtras* const extras = FindExtras();
    if (extras == nullptr)
        return;

    auto& stored = extras->storedErrors;
    // The connection is tested again on every turn because a listener may disconnect while it is
    // called; the errors not yet delivered then stay stored.
    while (! stored.empty() && errorReported.IsConnected())
    {
        // The oldest error is taken out of the list before it is emitted, so a listener that calls
        // back into this method does not get it twice.
        const std::unique_ptr<Error> error = std::move(stored.front());
        stored.erase(stored.begin());
        errorReported.Emit(error.get());
    }
}

//==================================================================================================
// Musical state

void Engine::SetTempo(float bpm) noexcept
{
    // Two values are kept: tempoParameter is the one set here, tempo the one in force. With sync
    // on and the host at 140, setting 100 leaves 140 in force; switching sync off brings back the
    // 100.
    tempoParameter.store(bpm, std::memory_order_relaxed);
    if (! syncToHost.load(std::memory_order_relaxed))
        tempo.store(bpm, std::memory_order_relaxed);
}

void Engine::SetSyncToHost(bool on)
{
    const bool was = syncToHost.exchange(on, std::memory_order_relaxed);
    // Only the change from on to off acts here. Switching on needs nothing, since the next
    // HandleEvents compares the host's tempo and meter with the engine's and takes them over.
    if (was && ! on)
    {
        tempo.store(tempoParameter.load(std::memory_order_relaxed), std::memory_order_relaxed);
        Notify(GetParameterIds().tempo, true);
    }
}

void Engine::SetPlaying(bool on)
{
    if (on)
    {
        // The flag changes at once, so a getter agrees before the next block. HandleEvents then
        // finds the engine already playing and just sets the position, without a second
        // notification.
        playing.store(true, std::memory_order_relaxed);
        PostTransport(EventType::TransportStart);
        return;
    }

    if (recording.load(std::memory_order_relaxed))
    {
        // Stop while recording ends the recording; playback goes on.
        playing.store(true, std::memory_order_relaxed);
        recording.store(false, std::memory_order_relaxed);
        Notify(GetParameterIds().recording, false);
        PostTransport(EventType::RecordStop);
        return;
    }

    // The stop event is posted even when the engine was stopped already, because HandleEvents also
    // uses it to cancel a count-in. The exchanged value tells a first stop from a repeated one.
    const bool wasPlaying = playing.exchange(false, std::memory_order_relaxed);
    PostTransport(EventType::TransportStop);
    if (! wasPlaying)
    {
        // Stop pressed twice silences everything.
        RenderEvent allSoundOff = MakeEvent(EventType::Controller, 0);
        allSoundOff.input = -1;
        allSoundOff.channel = -1;
        allSoundOff.layer = -1;
        allSoundOff.data1 = allSoundOffController;
        allSoundOff.data2 = 127;
        PushPendingEvent(allSoundOff);
    }
}

void Engine::SetRecording(bool on)
{
    // The flag is set here and not by the event: for RecordStart, HandleEvents just arms the
    // count-in, and only when the engine is not playing.
    recording.store(on, std::memory_order_relaxed);
    PostTransport(on ? EventType::RecordStart : EventType::RecordStop);
}

void Engine::PostLocate(double beat) noexcept
{
    RenderEvent event = MakeEvent(EventType::Locate, 0);
    LocateCommand { beat }.WriteTo(event);
    PushPendingEvent(event);
}

void Engine::PostTransport(EventType type) noexcept
{
    PushPendingEvent(MakeEvent(type, 0));
}

void Engine::Notify(std::uint32_t parameterId, bool markModified)
{
    ParameterChanged(parameterId, markModified);
}

double Engine::BeatsFor(double samples) const noexcept
{
    // At 48000 Hz and 120 beats per minute, 24000 samples give 120 * 24000 / 2880000 = 1 beat.
    // Without a sample rate the answer is 0 instead of a division by zero.
    const double samplesPerMinute = static_cast<double>(GetSampleRate()) * 60.0;
    return samplesPerMinute > 0.0 ? tempo.load(std::memory_order_relaxed) * samples / samplesPerMinute : 0.0;
}

void Engine::ArmCountIn() noexcept
{
    // One 4-beat bar and one sample before zero, whatever the meter; the start comes at 3.95 beats.
    const double samplesPerBeat = static_cast<double>(GetSampleRate()) / (tempo.load(std::memory_order_relaxed) / 60.0);
    countInPending = true;
    // At 48000 Hz and 120 beats per minute a beat has 24000 samples, so the countdown is 94800 and
    // the position starts at -BeatsFor(96001), just below -4. The transport therefore starts at
    // about beat -0.05 and reaches zero shortly after.
    countInCountdown = static_cast<std::int32_t>(samplesPerBeat * 3.95);
    beatPosition = -BeatsFor(std::trunc(4.0 * samplesPerBeat) + 1.0);
}

//==================================================================================================
// Per block

void Engine::ProcessEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    if (! treeLock.TryLock())
    {
        // The tree is being changed: keep the events for the first block that gets the lock.
        if (GetSharedProcessingState().IsBypassed())
            return;

        for (const RenderEvent& event : events)
        {
            // The time is a frame offset in this block and means nothing in a later one, so the
            // deferred copy takes effect at the first frame.
            RenderEvent deferred = event;
            deferred.time = 0;
            PushPendingEvent(deferred);
        }
        return;
    }

    // The exchange consumes the request, so one request causes one reset. It is done with the lock
    // held, because Reset walks the children.
    if (resetRequested.exchange(false, std::memory_order_acq_rel))
    {
        Reset();
        // The event chains see the panic before any new event; without room for it the notes the
        // processors held are gone all the same.
        EventBuffer flushed = MakeBlockEventBuffer(context);
        if (EnginePanicBefore(events, flushed))
        {
            ProcessingElement::ProcessEvents(context, flushed, numFrames);
            // The lock was taken without a guard object, so every way out after TryLock has to
            // release it by hand.
            treeLock.Unlock();
            return;
        }
    }
    ProcessingElement::ProcessEvents(context, events, numFrames);
    treeLock.Unlock();
}

void Engine::Render(RenderContext& context, std::uint32_t numFrames) noexcept
{
    if (! treeLock.TryLock())
        return;

    ProcessingElement::Render(context, numFrames);
    treeLock.Unlock();
}

void Engine::DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState&) noexcept
{
    for (ProcessingElement* child : processingChildren)
        child->Render(context, numFrames);
}

// The order of the steps matters. Transport events and the count-in settle the engine's own state
// first, then the host's values are read from the context, and only then are they replaced by what
// the children shall see. The children get their events after that, with the context complete, and
// the position moves on to the next block last.
void Engine::HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    const ScopedTrySpinLock hold(treeLock);
    if (! hold.IsLocked())
        return;

    const ParameterIds& ids = GetParameterIds();

    // Parameter events addressed to the engine take effect first.
    ProcessingElement::HandleEvents(context, events, numFrames);

    // Holds transport events the engine derives itself. A posted TransportStart is in events
    // already and reaches the children that way; a controller, the count-in or the host's
    // transport needs an extra event here.
    EventBuffer generated = MakeBlockEventBuffer(context);
    // HandleEvents is noexcept, so an allocation failure that left this lambda would end the
    // program.
    const auto generate = [&generated](EventType type, std::uint64_t time) noexcept {
        try
        {
            generated.push_back(MakeEvent(type, time));
        }
        catch (const std::bad_alloc&)
        {
            // No block memory: the children miss this transport event, the engine's own state
            // has changed all the same.
        }
    };

    const auto stopPlaying = [this, &ids]() {
        playing.store(false, std::memory_order_relaxed);
        Notify(ids.playing, false);
    };
    const auto startPlaying = [this, &ids](bool markModified) {
        playing.store(true, std::memory_order_relaxed);
        Notify(ids.playing, markModified);
    };
    const auto setRecording = [this, &ids](bool on) {
        recording.store(on, std::memory_order_relaxed);
        Notify(ids.recording, false);
    };

    for (const RenderEvent& event : events)
    {
        const auto offset = static_cast<double>(event.time);
        // Both flags are read anew for each event, so earlier events of the same block count: two
        // play/pause controllers in one block start and then stop the transport.
        const bool isPlaying = playing.load(std::memory_order_relaxed);
        const bool isRecording = recording.load(std::memory_order_relaxed);

        if (event.type == EventType::TransportStart)
        {
            // Chosen so that the position equals stopPosition at the event's frame. With
            // stopPosition 8 and an event at frame 240 (48000 Hz, 120 beats per minute, 0.01
            // beat), the block starts at 7.99.
            beatPosition = stopPosition - BeatsFor(offset);
            if (! isPlaying)
                startPlaying(true);
        }
        else if (event.type == EventType::TransportStop)
        {
            countInPending = false;
            // The reverse of the start: the position at the block's first frame plus the beats up
            // to the event is where the transport stopped.
            stopPosition = beatPosition + BeatsFor(offset);
            if (isPlaying)
            {
                stopPlaying();
                if (isRecording)
                    setRecording(false);
            }
        }
        else if (event.type == EventType::RecordStart)
        {
            if (! isPlaying)
                ArmCountIn();
        }
        else if (event.type == EventType::Locate)
        {
            // Setting both positions makes the jump work in either state: beatPosition carries on
            // from there when playing, and a later start begins at stopPosition.
            stopPosition = LocateCommand::Read(event).beatPosition;
            beatPosition = stopPosition - BeatsFor(offset);
            context.positionChanged = true;
        }
        else if (IsController(event, stopAndRewindController))
        {
            generate(EventType::TransportStop, event.time);
            stopPosition = 0.0;
            beatPosition = 0.0 - BeatsFor(offset);
            context.positionChanged = true;
            if (isPlaying)
                stopPlaying();
            if (isRecording)
            {
                recording.store(false, std::memory_order_relaxed);
                generate(EventType::RecordStop, event.time);
                Notify(ids.recording, false);
            }
        }
        else if (IsController(event, playPauseController))
        {
            // While recording, the controller ends just the recording and playback goes on, the
            // same rule as in SetPlaying.
            if (isPlaying && isRecording)
            {
                generate(EventType::RecordStop, event.time);
                setRecording(false);
            }
            else if (isPlaying)
            {
                generate(EventType::TransportStop, event.time);
                stopPosition = beatPosition + BeatsFor(offset);
                stopPlaying();
            }
            else
            {
                generate(EventType::TransportStart, event.time);
                beatPosition = stopPosition - BeatsFor(offset);
                startPlaying(false);
            }
        }
        else if (IsController(event, recordToggleController))
        {
            if (isRecording)
            {
                generate(EventType::RecordStop, event.time);
            }
            else
            {
                generate(EventType::RecordStart, event.time);
                if (! isPlaying)
                    ArmCountIn();
            }
            // isRecording still holds the value from before this event, so the branch above and
            // this switch act on the same state.
            setRecording(! isRecording);
        }
    }

    // The count-in runs out within this block: the transport starts at that frame.
    if (countInPending && ! playing.load(std::memory_order_relaxed))
    {
        // Both sides are widened to signed 64 bits, since comparing with the unsigned numFrames
        // would turn a negative countdown into a huge number. A countdown of 94800 with blocks of
        // 512 has 80 left after 185 blocks, so the start falls on frame 80 of the next one. A
        // countdown equal to the block length waits and starts at frame 0.
        if (static_cast<std::int64_t>(countInCountdown) < static_cast<std::int64_t>(numFrames))
        {
            countInPending = false;
            generate(EventType::TransportStart, static_cast<std::uint64_t>(std::max(countInCountdown, 0)));
            startPlaying(false);
        }
        countInCountdown -= static_cast<std::int32_t>(numFrames);
    }
    else
    {
        // A transport that started by other means ends the count-in, so it cannot cause a second
        // start.
        countInPending = false;
    }

    context.SetTuningReference(GetGlobalTune());

    // With sync on, the host's values flow into the engine and are notified when they differ. With
    // sync off, the engine's tempo flows into the context instead, and the children play to it.
    if (syncToHost.load(std::memory_order_relaxed))
    {
        if (static_cast<double>(context.tempo) != tempo.load(std::memory_order_relaxed))
        {
            tempo.store(context.tempo, std::memory_order_relaxed);
            Notify(ids.tempo, true);
        }
        if (context.numerator != meterNumerator.load(std::memory_order_relaxed))
        {
            meterNumerator.store(context.numerator, std::memory_order_relaxed);
            Notify(ids.meterNumerator, true);
        }
        if (context.denominator != meterDenominator.load(std::memory_order_relaxed))
        {
            meterDenominator.store(context.denominator, std::memory_order_relaxed);
            Notify(ids.meterDenominator, true);
        }
    }
    else
    {
        context.tempo = static_cast<float>(tempo.load(std::memory_order_relaxed));
    }

    bool hostPlaying = false;
    // Must read the host's beat position before the branch below overwrites it with the engine's
    // own.
    if (context.playState != PlayState::NoTransport)
        context.songPosition = context.beatPosition;

    if (context.playState == PlayState::Playing)
    {
        hostPlaying = true;
    }
    else
    {
        const double samplesPerMinute = static_cast<double>(GetSampleRate()) * 60.0;
        const double currentTempo = tempo.load(std::memory_order_relaxed);
        // Length in quarter-note beats: 4/4 gives 4, 6/8 gives 6 * 4 / 8 = 3.
        const double barLength = meterNumerator.load(std::memory_order_relaxed) * 4.0
                                 / meterDenominator.load(std::memory_order_relaxed);
        context.beatPosition = beatPosition;
        context.barPosition = std::fmod(beatPosition, barLength);
        // At beat 5.25 in 4/4 the bar position is 1.25 and 2.75 beats remain; the fraction 0.75
        // leads to the next beat. fmod keeps the sign, so a count-in at -1.5 gives 5.5 here, and
        // the outer fmod reduces it to 1.5. Exactly on a bar line the result is 0, not a full bar.
        const double beatsToNextBar = std::fmod(barLength - context.barPosition, barLength);
        context.samplesToNextBeat = (beatsToNextBar - std::floor(beatsToNextBar)) * samplesPerMinute / currentTempo;
        context.samplesToNextBar = beatsToNextBar * samplesPerMinute / currentTempo;
        if (context.playState == PlayState::NoTransport)
            context.songPosition = playing.load(std::memory_order_relaxed) ? beatPosition : stopPosition;
    }

    // Auto play: the engine's transport follows the host's.
    if (autoPlay.load(std::memory_order_relaxed) && hostPlaying != hostWasPlaying)
    {
        generate(hostPlaying ? EventType::TransportStart : EventType::TransportStop, 0);
        playing.store(hostPlaying, std::memory_order_relaxed);
        Notify(ids.playing, false);
    }

    // From here on the context carries the engine's state; the host's play state must have been
    // read before this.
    context.playState = playing.load(std::memory_order_relaxed) ? PlayState::Playing : PlayState::Stopped;

    ProcessMidiStateEvents(midiState, context, events);

    EventBuffer* childEvents = &events;
    EventBuffer combined = MakeBlockEventBuffer(context);
    if (! generated.empty())
    {
        try
        {
            combined.reserve(events.size() + generated.size());
            combined.insert(combined.end(), events.begin(), events.end());
            combined.insert(combined.end(), generated.begin(), generated.end());
            SortByTime(combined);
            // The pointer is switched last, after copying and sorting, so a failed allocation
            // leaves it on the incoming events. Sorting is needed because the generated events
            // were appended at the end whatever their time.
            childEvents = &combined;
        }
        catch (const std::bad_alloc&)
        {
            // No block memory: the children get the incoming events alone.
        }
    }

    for (ProcessingElement* child : processingChildren)
        if (child->ReceivesEvents())
            child->ProcessEvents(context, *childEvents, numFrames);

    // Updated even with auto play off, so switching it on while the host is already playing does
    // not start the engine.
    hostWasPlaying = hostPlaying;
    // The position advances while stopped too, and the count-in depends on that: its negative
    // position has to run up before the transport starts. A start sets the position again from
    // stopPosition.
    beatPosition += BeatsFor(static_cast<double>(numFrames));
}

} // namespace qel
