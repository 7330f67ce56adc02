/*
 * Supplies what sequencers share outside the block loop: parameter registration and binding, links
 * to a groove and a manager, and the undo snapshot taken on the message thread. Setters store an
 * atomic that the audio thread can read, and some then call a hook on the calling thread so that a
 * derived class can react. ResolveReferences turns the stored paths into links, and the destroyed
 * signals undo them again. The block hooks default to doing nothing, so a derived class overrides
 * just those it needs.
 */
#include "engine/sequencers/SequencerBase.h"

#include "engine/element/ElementSignals.h"
#include "engine/element/ParameterInfo.h"
#include "engine/events/Groove.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/sequencers/StepDivision.h"
#include "foundation/RecursiveSpinLock.h"

namespace qel
{

namespace sequencer_params
{
// saved decides whether the description carries the Saved flag; the switches registered below pass
// false.
std::uint32_t Bool(const char* name, bool saved)
{
    ParameterDescription<bool> d(name, true, ParameterAccess::ReadWrite, ParameterScope::Element);
    d.SetFlag(ParameterFlags::Saved, saved);
    return ParameterRegistry::GetInstance().RegisterBool(d);
}

std::uint32_t Int(const char* name, int def, int min, int max, bool saved)
{
    ParameterDescription<int> d(name, def, min, max, ParameterUnit::Generic, 0, ParameterAccess::ReadWrite,
                                ParameterScope::Element);
    d.SetFlag(ParameterFlags::Saved, saved);
    return ParameterRegistry::GetInstance().RegisterInt(d);
}

// Unlike the int description, this constructor takes the range first and the default last.
std::uint32_t Float(const char* name, float def)
{
    ParameterDescription<float> d(name, 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr, ParameterAccess::ReadWrite,
                                  ParameterScope::Element, def);
    d.SetFlag(ParameterFlags::Saved, true);
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

std::uint32_t Text(const char* name)
{
    ParameterDescription<String> d(name, String(), ParameterAccess::ReadWrite, ParameterScope::Element);
    d.SetFlag(ParameterFlags::Saved, true);
    return ParameterRegistry::GetInstance().RegisterString(d);
}

SequencerBase::ParameterIds RegisterAll()
{
    // The registry hands out ids in this order.
    SequencerBase::ParameterIds ids;
    // A parameter inserted between two others would therefore shift the ids of those after it; add
    // new ones at the end.
    ids.overdub = Bool("Overdub", false);
    ids.record = Bool("Record", false);
    ids.midiInput = Int("MidiInput", -1, -1, 15, true);
    ids.midiChannel = Int("MidiChannel", -1, -1, 15, true);
    ids.groovePath = Text("GroovePath");
    ids.groovePositionDepth = Float("GroovePositionDepth", 0.5f);
    ids.grooveVelocityDepth = Float("GrooveVelocityDepth", 0.0f);
    ids.sequenceableManagerPath = Text("SequenceableManagerPath");
    {
        // The value is an index into the step divisions, hence the maximum of one below their
        // number; the text function turns it into a name.
        ParameterDescription<int> d("Resolution", 2, 0, numStepDivisions - 1, ParameterUnit::Generic, 0,
                                    ParameterAccess::ReadWrite, ParameterScope::Element);
        d.SetFlag(ParameterFlags::Saved, false);
        d.SetValueToTextFunction([](const Element*, int value) { return String(StepDivisionName(value)); });
        ids.resolution = ParameterRegistry::GetInstance().RegisterInt(d);
    }
    ids.quantize = Bool("Quantize", false);
    return ids;
}

[[maybe_unused]] const SequencerBase::ParameterIds& idsAtStart = SequencerBase::RegisterParameters();
} // namespace sequencer_params

// The function's static makes the registration happen once, whoever calls first: the initialiser
// above or a sequencer built during start-up.
const SequencerBase::ParameterIds& SequencerBase::RegisterParameters()
{
    static const ParameterIds ids = sequencer_params::RegisterAll();
    return ids;
}

// Binds each description to a setter and getter of this object, so a change made through the
// parameter also runs the setter's hook.
SequencerBase::SequencerBase(const String& typeName, const String& instanceName)
    : EventProcessor(typeName, instanceName)
{
    const ParameterIds& ids = RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.groovePositionDepth), *this,
                                       &SequencerBase::SetGroovePositionDepth, &SequencerBase::GetGroovePositionDepth));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.grooveVelocityDepth), *this,
                                       &SequencerBase::SetGrooveVelocityDepth, &SequencerBase::GetGrooveVelocityDepth));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.overdub), *this, &SequencerBase::SetOverdub,
                                      &SequencerBase::GetOverdub));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.record), *this, &SequencerBase::SetRecord,
                                      &SequencerBase::GetRecord));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.quantize), *this, &SequencerBase::SetQuantize,
                                      &SequencerBase::GetQuantize));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.midiInput), *this, &SequencerBase::SetMidiInput,
                                     &SequencerBase::GetMidiInput));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.midiChannel), *this, &SequencerBase::SetMidiChannel,
                                     &SequencerBase::GetMidiChannel));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.resolution), *this, &SequencerBase::SetResolution,
                                     &SequencerBase::GetResolution));
    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.groovePath), *this, &SequencerBase::SetGroovePath,
                                        &SequencerBase::GetGroovePath));
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.sequenceableManagerPath), *this,
                                        &SequencerBase::SetSequenceableManagerPath,
                                        &SequencerBase::GetSequenceableManagerPath));
    AddParameters(typeName, std::move(floats), std::move(bools), std::move(ints), std::move(strings));

    // The request is raised on the audio thread, which must not lock or allocate; the slot does
    // that work on the message thread.
    undoSnapshotRequest.Connect(this, &SequencerBase::TakeRequestedUndoSnapshot);
}

SequencerBase::~SequencerBase()
{
    // Slots into the groove and the undo request go first, then managers forget the holder.
    DisconnectAll();
    // The derived destructors have finished by now. The holder base still exists, so a manager can
    // compare the pointer and drop it from its list and scenes.
    holderDestroyed(this);
}

// Stores before calling the hook, so that an override calling GetStepsPerBar already gets the new
// grid.
void SequencerBase::SetResolution(std::int32_t index)
{
    resolution.store(index, std::memory_order_relaxed);
    OnResolutionChanged();
}

double SequencerBase::GetStepsPerBar() const noexcept
{
    return StepsPerBar(GetResolution());
}

// Stored as double, exposed as float. Each float fits a double exactly, so a value set here reads
// back unchanged.
float SequencerBase::GetGroovePositionDepth() const noexcept
{
    return static_cast<float>(groovePositionDepth.load(std::memory_order_relaxed));
}

void SequencerBase::SetGroovePositionDepth(float depth)
{
    groovePositionDepth.store(static_cast<double>(depth), std::memory_order_relaxed);
    OnGroovePositionDepthChanged();
}

float SequencerBase::GetGrooveVelocityDepth() const noexcept
{
    return static_cast<float>(grooveVelocityDepth.load(std::memory_order_relaxed));
}

void SequencerBase::SetGrooveVelocityDepth(float depth)
{
    grooveVelocityDepth.store(static_cast<double>(depth), std::memory_order_relaxed);
    OnGrooveVelocityDepthChanged();
}

// Answers the holder interface with the element's own path, the key under which a manager saves
// and finds this sequencer's scene assignments.
String SequencerBase::GetPath() const
{
    return EventProcessor::GetPath();
}

void SequencerBase::ResolveReferences()
{
    EventProcessor::ResolveReferences();
    // A path that finds nothing and one that finds another type of element both leave groove null.
    groove = dynamic_cast<Groove*>(FindElement(groovePath));
    if (groove != nullptr)
    {
        groove->GetSignals().destroyed.Connect(this, [this](Element* gone) { GrooveDestroyed(gone); }, this);
        groove->changed.Connect(this, [this]() { OnGrooveChanged(); }, this);
    }
    // Runs even without a groove, so a derived class can discard what it worked out from an
    // earlier one.
    OnGrooveChanged();
    // Without an element at that path the sequencer simply stays unregistered.
    if (Element* manager = FindElement(managerPath))
        SequenceableHolder::RegisterWith(*this, *manager);
}

void SequencerBase::GrooveDestroyed(Element* element)
{
    // An earlier groove may still report its end after the path was resolved to another; the
    // comparison keeps that from clearing the current link.
    if (element == groove)
    {
        // Cleared before the hook, which would otherwise find a pointer to a dying object.
        groove = nullptr;
        OnGrooveChanged();
    }
}

// The exchange lets one caller take each request. If a derived class calls this early, before
// committing a recording, the slot that arrives later finds the flag down and returns, so the
// snapshot is not overwritten with the recorded state.
void SequencerBase::TakeRequestedUndoSnapshot()
{
    if (! undoSnapshotDue.exchange(false, std::memory_order_acquire))
        return;
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    (void) SaveUndoSnapshot();
}

void SequencerBase::SetTransportChanged(EventProcessorState& state) noexcept
{
    // A bypassed sequencer is not asked to relocate; otherwise the flag makes the next stretch
    // find its position anew.
    if (! GetBypass(state))
        SetTimingChanged();
}

void SequencerBase::BeginBlock(RenderContext&, std::uint32_t) noexcept {}
void SequencerBase::OnTransportStart(RenderContext&, const RenderEvent&) noexcept {}
void SequencerBase::OnTransportStop(RenderContext&, const RenderEvent&) noexcept {}
void SequencerBase::OnTempoChanged(RenderContext&) noexcept {}
void SequencerBase::OnLocate(EventBuffer&, std::uint32_t) noexcept {}
void SequencerBase::Record(RenderContext&, std::span<const RenderEvent>, std::uint32_t, std::uint32_t) noexcept {}
void SequencerBase::Play(RenderContext&, EventBuffer&, std::uint32_t, std::uint32_t) noexcept {}
void SequencerBase::EndBlock() noexcept {}
void SequencerBase::OnUndoSnapshotRequested() noexcept {}
void SequencerBase::OnGrooveChanged() {}
void SequencerBase::OnGroovePositionDepthChanged() {}
void SequencerBase::OnGrooveVelocityDepthChanged() {}

// An override that does not call this version must emit resolutionChanged itself, or listeners
// miss the change.
void SequencerBase::OnResolutionChanged()
{
    resolutionChanged();
}

} // namespace qel
