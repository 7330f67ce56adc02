/*
 * Carries a control signal from a source to an element's parameter, scaled by a ratio that may
 * itself be modulated. Resolve turns the stored path and mapper name into pointers; from then on
 * voice events are passed to the source, and Modulate fetches the ratio, renders the source and
 * lets the parameter's modulation type apply the signal. A recorded pass notes its inputs in a
 * SteadyRouteInputs, which HoldSteady later checks to tell whether the contribution is still the
 * same. Change counters and the shared edit count make such records lapse.
 */
#include "engine/element/SignalConnection.h"

#include <bit>
#include <mutex>
#include <tinyxml2.h>

#include "engine/element/ControlSignalMapper.h"
#include "engine/element/ControlSignalSource.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/Engine.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
// Runs once, from the static in ParameterIds::Get, so each parameter is registered a single time
// and all routes share the ids.
SignalConnection::ParameterIds RegisterConnectionParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    SignalConnection::ParameterIds ids;

    // Ratio has no range (stored as (1, 0)): it is modulated in raw units and never clamped.
    ParameterDescription<float> ratio("Ratio", 1.0f, 0.0f, ParameterUnit::Generic, 0,
                                      std::make_shared<DummyMapper>(1.0f, 0.0f), ParameterAccess::ReadWrite,
                                      ParameterScope::State, 1.0f, 32);
    ratio.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
    ratio.SetVoiceCombination(VoiceCombination::Multiply);
    ratio.SetFlag(ParameterFlags::Bounded, false);
    ratio.SetFallbackRange(1.0f, 0.0f);
    ids.ratio = registry.RegisterFloat(ratio);

    ids.source = registry.RegisterString(
        ParameterDescription<String>("Source", "???????", ParameterAccess::ReadOnly, ParameterScope::Element));
    ids.destination = registry.RegisterString(
        ParameterDescription<String>("Destination", "???????", ParameterAccess::ReadOnly, ParameterScope::Element));
    ids.mapper = registry.RegisterString(
        ParameterDescription<String>("Mapper", String(), ParameterAccess::ReadWrite, ParameterScope::Element));

    ParameterDescription<int> mode("ConnectionMode", 0, 0, 1, ParameterUnit::Generic, 0, ParameterAccess::ReadOnly,
                                   ParameterScope::Element);
    mode.SetDisplayName("Connection Mode");
    // Value 1 reads "Edition" and 0 reads "Modulation"; any other value, such as 2, is shown as
    // its number.
    mode.SetValueToTextFunction([](const Element*, int value) -> String {
        return value == 1 ? String("Edition") : value == 0 ? String("Modulation") : String::Number(value);
    });
    ids.connectionMode = registry.RegisterInt(mode);

    ids.bypass = registry.RegisterBool(
        ParameterDescription<bool>("Bypass", false, ParameterAccess::ReadWrite, ParameterScope::Element));
    ids.inverted = registry.RegisterBool(
        ParameterDescription<bool>("Inverted", false, ParameterAccess::ReadWrite, ParameterScope::Element));

    // Registered once for the type, but the constructor adds it only to routes in edition mode.
    ids.offset = registry.RegisterFloat(ParameterDescription<float>("Offset", 0.0f, 1.0f, ParameterUnit::Generic, 0,
                                                                    nullptr, ParameterAccess::ReadWrite,
                                                                    ParameterScope::State, 0.0f, 32));
    return ids;
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const SignalConnection::ParameterIds& signalConnectionRegisteredAtStart = SignalConnection::ParameterIds::Get();

// Finds how the modulated parameter combines its value with a signal. The holder's kind tells
// which ParameterInfo type the base reference really is, so the static casts depend on the two
// agreeing. The pointer is borrowed from the parameter's description. Null, as for kind None,
// makes Modulate apply nothing.
const ParameterModulationType* ModulationTypeOf(const ElementParamEnvelope& holder) noexcept
{
    const ParameterInfoBase& parameter = holder.GetParameterInfo();
    switch (holder.GetKind())
    {
        case ElementParamEnvelope::Kind::Float:
            return static_cast<const ParameterInfo<float>&>(parameter).GetTypedDescription().GetModulationType().get();
        case ElementParamEnvelope::Kind::Int:
            return static_cast<const ParameterInfo<int>&>(parameter).GetTypedDescription().GetModulationType().get();
        case ElementParamEnvelope::Kind::Bool:
            return static_cast<const ParameterInfo<bool>&>(parameter).GetTypedDescription().GetModulationType().get();
        case ElementParamEnvelope::Kind::None: break;
    }
    return nullptr;
}
} // namespace

// The function-local static registers on the first call, whoever makes it, so static initialisers
// in other files may ask for the ids before the reference above is set up.
const SignalConnection::ParameterIds& SignalConnection::ParameterIds::Get()
{
    static const ParameterIds ids = RegisterConnectionParameters();
    return ids;
}

// Takes either bound pointers or just a path and a mapper name that Resolve looks up later. The
// order matters: the states first, then the parameters, then the cached ratio record, and last the
// ratio's value, which is set through the parameter system.
SignalConnection::SignalConnection(const String& name, ElementParamEnvelope& envelope, const String& path,
                                   ControlSignalSource* boundSource, bool persistent, ConnectionMode mode,
                                   const String& mapperText, float ratio, ControlSignalMapper* boundMapper)
    : ParameterConnection("SignalConnection", name, envelope, mode, persistent), source(boundSource),
      mapperName(mapperText), sourcePath(path)
{
    SetStates(std::make_unique<SignalConnectionState>(*this), std::make_unique<SignalConnectionState>(*this));

    // Getting the ids registers the parameters if that has not happened yet; the Find results
    // below are dereferenced directly and rely on it.
    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.ratio), *this, &SignalConnection::SetRatio,
                                       &SignalConnection::GetRatio));
    // A modulation route has no offset parameter at all, which is why GetCurrentOffset asks for
    // the mode before it looks the parameter up.
    if (IsEdition())
        floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.offset), *this, &SignalConnection::SetOffset,
                                           &SignalConnection::GetOffset));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.bypass), *this, &SignalConnection::SetBypassed,
                                      &SignalConnection::IsBypassed));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.inverted), *this, &SignalConnection::SetInverted,
                                      &SignalConnection::IsInverted));
    ParameterInfoList<int> ints;
    // The null setter matches the ReadOnly access the mode was registered with; source and
    // destination below do the same.
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.connectionMode), *this, nullptr,
                                     &SignalConnection::GetModeValue));
    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.source), *this, nullptr,
                                        &SignalConnection::GetSourcePath));
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.destination), *this, nullptr,
                                        &SignalConnection::GetDestinationName));
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.mapper), *this, &SignalConnection::SetMapperName,
                                        &SignalConnection::GetMapperName));
    AddParameters("SignalConnection", std::move(floats), std::move(bools), std::move(ints), std::move(strings));

    // Can only be found once AddParameters has run. Keeping the pointer spares FindRatioState a
    // lookup by id in every block.
    ratioParameter = GetFloatParameterInfo(ids.ratio);

    if (boundMapper != nullptr)
    {
        // The destroyed signal is what clears this raw pointer, so the two are set together here
        // and in BindMapper.
        mapper = boundMapper;
        mapper->GetSignals().destroyed.Connect(this, &SignalConnection::OnMapperDestroyed);
    }

    SetFloatParameter(ids.ratio, ratio);
}

SignalConnection::~SignalConnection()
{
    // The mapper may outlive the route; it must not call back into it.
    DisconnectAll();
}

// Builds a route that is not bound yet: source and mapper are passed as null and only their path
// and name are kept until Resolve. The constructor takes no inverted argument, so that setting
// follows separately.
std::unique_ptr<ParameterConnection> SignalConnection::Create(ElementParamEnvelope& envelope,
                                                              const ConnectionRequest& request)
{
    auto connection = std::make_unique<SignalConnection>(request.name, envelope, request.sourcePath, nullptr,
                                                         request.persistent, request.mode, request.mapperName,
                                                         request.ratio, nullptr);
    connection->SetInverted(request.inverted);
    return connection;
}

//==================================================================================================
// Settings

String SignalConnection::GetDestinationName() const
{
    return GetHolder().GetParameterName();
}

// Changes the name alone. The mapper in use stays bound until BindMapper runs again, which Resolve
// does on each call that finds an owner.
void SignalConnection::SetMapperName(const String& name)
{
    mapperName = name;
}

Element* SignalConnection::GetResolvedSource() const
{
    return source;
}

// Gives the value as this context last computed it: lastValue of the envelope's state when the
// parameter has an envelope with a state for the context, otherwise the plain set value. An id
// this route does not have gives 0.
float SignalConnection::GetCurrentValue(RenderContext& context, std::uint32_t parameterId) noexcept
{
    ParameterInfo<float>* record = GetFloatParameterInfo(parameterId);
    if (record == nullptr)
        return 0.0f;

    if (ElementParamEnvelope* holder = record->GetEnvelope())
        if (ElementState* state = holder->GetStateFor(context))
            return static_cast<const ElementParamEnvelopeState&>(*state).lastValue;

    return record->GetValue(*this);
}

float SignalConnection::GetCurrentRatio(RenderContext& context) noexcept
{
    return GetCurrentValue(context, ParameterIds::Get().ratio);
}

float SignalConnection::GetCurrentOffset(RenderContext& context) noexcept
{
    return IsEdition() ? GetCurrentValue(context, ParameterIds::Get().offset) : 0.0f;
}

//==================================================================================================
// Binding

void SignalConnection::Resolve(bool lockSource)
{
    Element* const owner = GetHolder().GetOwner();
    if (owner == nullptr)
        return;

    // A source that is already bound is kept, so repeated calls do not add the route to it twice.
    // When nothing is found the route stays unbound and a later call tries again.
    if (source == nullptr)
    {
        // Paths are relative to the element whose parameter is modulated.
        const String& path = sourcePath.get();
        // The cast gives null for an element that is no signal source, which then counts as not
        // found. Only paths that begin with "@" get the second search.
        auto* found = dynamic_cast<ControlSignalSource*>(owner->FindElement(path));
        if (found == nullptr && path.StartsWith("@"))
            found = owner->FindModulationSource(path, lockSource);

        if (found != nullptr)
        {
            source = found;
            ElementParamEnvelope::CountEdit();
            // The guard must live until AddConnection has returned, as that call changes the
            // source's list of routes. With lockSource false no lock is taken here.
            std::unique_lock<RecursiveSpinLock> guard(found->GetLock(), std::defer_lock);
            if (lockSource)
                guard.lock();
            found->AddConnection(*this);
        }
    }

    // Also runs when the source was bound before or could not be found, so a changed mapper name
    // takes effect on any call.
    BindMapper(owner);
}

// Rebinds the mapper from its name. The old one is let go first, so the route is never connected
// to two mappers; an empty name, a null owner or a name that finds no mapper leaves the route
// without one.
void SignalConnection::BindMapper(Element* owner)
{
    ElementParamEnvelope::CountEdit();
    if (mapper != nullptr)
    {
        // FindSignals may return null, unlike the GetSignals used for connecting, so there may be
        // nothing to disconnect from.
        if (ElementSignals* signals = mapper->FindSignals())
            signals->destroyed.Disconnect(this, &SignalConnection::OnMapperDestroyed);
        mapper = nullptr;
    }

    const String& name = mapperName.get();
    if (name.IsEmpty() || owner == nullptr)
        return;

    if (auto* found = dynamic_cast<ControlSignalMapper*>(owner->FindMapperByName(name)))
    {
        mapper = found;
        mapper->GetSignals().destroyed.Connect(this, &SignalConnection::OnMapperDestroyed);
    }
}

// A null argument counts as the bound mapper. The name is cleared with the pointer, so a later
// Resolve does not search for the mapper that has gone.
void SignalConnection::OnMapperDestroyed(Element* destroyed)
{
    if (destroyed != nullptr && destroyed != static_cast<Element*>(mapper))
        return;

    mapper = nullptr;
    mapperName = String();
    ElementParamEnvelope::CountEdit();
}

// Clears this side of the link only and does not touch the source's list; DetachFromSource is the
// way that goes through the source.
void SignalConnection::ForgetSource() noexcept
{
    source = nullptr;
    ElementParamEnvelope::CountEdit();
}

// The flag is stored before the edit is counted. The new count ends any held ratio record, since
// RatioStillHeld compares it.
void SignalConnection::SetBypassed(bool on) noexcept
{
    bypass.store(on, std::memory_order_relaxed);
    ElementParamEnvelope::CountEdit();
}

void SignalConnection::SetInverted(bool on) noexcept
{
    inverted.store(on, std::memory_order_relaxed);
    ElementParamEnvelope::CountEdit();
}

// Leaves the source pointer as it is; within this class ForgetSource is what clears it.
void SignalConnection::DetachFromSource()
{
    if (source != nullptr)
        source->RemoveConnection(*this);
}

// Live means that some ancestor is an Engine. The route itself is not tested, and a route without
// a parent is not live.
bool SignalConnection::IsInLiveTree() const noexcept
{
    for (const Element* e = GetParent(); e != nullptr; e = e->GetParent())
        if (dynamic_cast<const Engine*>(e) != nullptr)
            return true;
    return false;
}

void SignalConnection::ResolveReferences()
{
    // The holder may drop this route below; keep it alive until the call is over.
    const std::shared_ptr<Element> keepAlive = weak_from_this().lock();

    Element::ResolveReferences();
    Resolve(false);

    // Within a live tree a path that finds nothing means the route is dropped. Outside one it is
    // kept, since the source may only be reachable once the tree has been joined to an engine.
    if (source == nullptr && IsInLiveTree())
        GetHolder().DeleteConnection(*this);
}

//==================================================================================================
// Voices

void SignalConnection::TriggerVoice(RenderContext& context, const RenderEvent& event, std::uint32_t startOffset)
{
    Element::StartVoice(context, event);

    if (source == nullptr)
        return;

    // Pending writes go into the source's settings before its voice starts, so the voice begins
    // with the latest values.
    if (ElementState* settings = source->GetTemplateState())
        source->ApplyPendingParameters(*settings);
    // A source that does not run per voice in this context is left alone: a new note must not
    // restart a signal that other voices share.
    if (source->IsPerVoice(context))
        source->TriggerVoice(context, event, startOffset);
}

void SignalConnection::StartVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    TriggerVoice(context, noteEvent, 0);
}

void SignalConnection::RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    Element::RetriggerVoice(context, noteEvent);
    if (source != nullptr && source->IsPerVoice(context))
        source->RetriggerVoice(context, noteEvent);
}

void SignalConnection::ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    Element::ReleaseVoice(context, noteEvent);
    // Release has its own test, separate from the IsPerVoice used for start and retrigger, so a
    // source can answer differently for a voice that is ending.
    if (source != nullptr && source->IsPerVoiceForRelease(context))
        source->ReleaseVoice(context, noteEvent);
}

//==================================================================================================
// Blocks

namespace
{
// Unmodulated and unchanged since the route's settings last moved: the ratio is the value its
// state holds.
bool RatioHoldsItsValue(const ElementParamEnvelope& holder, const ElementParamEnvelopeState& state,
                        const SignalConnectionState& settings) noexcept
{
    // All four conditions are needed: no routes on the ratio, no change flagged in its state, one
    // value for the whole block, and a state computed under the present settings. The last only
    // works after Modulate has brought the settings' counter up to date.
    return ! holder.IsModulated() && ! state.changed && state.constant
           && state.GetChangeCounter() == settings.GetChangeCounter();
}

// The held ratio as the holder would give it, without a block of its own.
void TakeHeldRatio(ElementParamEnvelopeState& state, std::uint32_t numFrames) noexcept
{
    // The buffer now points at a single float, so it may be read at index 0 only. That fits
    // because RatioHoldsItsValue has already required state.constant.
    state.valueBuffer = &state.lastValue;
    state.blockFrames = numFrames;
}

// Records the held ratio of a voice's own ratio state: nothing but a holder edit or a change of
// the route's settings can alter it (the ratio holder has no routes, so no evaluation of its own
// ever runs on it; its voice starts come through the holder, which forgets the record). Nor can
// the settings change under the record: the route's counter moves with every deferred or
// audio-thread write and every immediate one counts a holder edit. Settings under which the route
// skips itself (a ratio of 0 on an additive holder) are never recorded.
void RecordHeldRatio(SteadyRouteInputs& inputs, const ElementParamEnvelope& ratioHolder,
                     const ElementParamEnvelopeState& ratioState, bool skipsItself, std::uint16_t routeCounter) noexcept
{
    // A shared state is not the voice's own, so it is never marked as held. The ratio is kept as
    // bits so that it can be compared exactly.
    inputs.ratioHeld = &ratioState != ratioHolder.GetSharedState() && ! skipsItself;
    inputs.ratio = std::bit_cast<std::uint32_t>(ratioState.lastValue);
    inputs.routeCounter = routeCounter;
    inputs.edits = ElementParamEnvelope::GetEditCount();
}
} // namespace

// Needs no look at the ratio's state: a record lapses as soon as the route's counter or the edit
// count differs from the recorded one. If a record was made at edit count 12 and a bypass switch
// makes it 13, the ratio is looked up again.
inline bool SignalConnection::RatioStillHeld(const SteadyRouteInputs& inputs) const noexcept
{
    return inputs.ratioHeld && inputs.routeCounter == GetChangeCounter()
           && inputs.edits == ElementParamEnvelope::GetEditCount();
}

// Sets holder even when it returns null: holder is null when the ratio has no envelope, and set
// when the envelope has no state for this context. Callers may use holder only with a state in
// hand.
inline ElementParamEnvelopeState* SignalConnection::FindRatioState(RenderContext& context,
                                                            ElementParamEnvelope*& holder) const noexcept
{
    holder = ratioParameter != nullptr ? ratioParameter->GetEnvelope() : nullptr;
    if (holder == nullptr)
        return nullptr;
    return static_cast<ElementParamEnvelopeState*>(holder->GetStateFor(context));
}

// Applies the source's pending writes before handing out its state, so the render that follows
// sees them. Null means there is no source or no state for this context, and both callers then
// give up.
inline ControlSignalSourceState* SignalConnection::PrepareSourceState(RenderContext& context) noexcept
{
    if (source == nullptr)
        return nullptr;
    if (ElementState* sourceSettings = source->GetTemplateState())
        source->ApplyPendingParameters(*sourceSettings);
    return static_cast<ControlSignalSourceState*>(source->GetStateFor(context));
}

// Takes the frame count from the holder's state, for callers that have already set blockFrames for
// this block.
void SignalConnection::ApplyModulation(RenderContext& context, ElementParamEnvelopeState& state,
                                       std::uint32_t numValues) noexcept
{
    ApplyModulation(context, state, state.blockFrames, numValues);
}

void SignalConnection::ApplyModulation(RenderContext& context, ElementParamEnvelopeState& state,
                                       std::uint32_t numFrames, std::uint32_t numValues) noexcept
{
    Modulate(context, state, numFrames, numValues, nullptr);
}

// True means inputs now describes this block's contribution and may be given to HoldSteady. False
// does not mean that nothing was applied.
bool SignalConnection::ApplyModulationRecorded(RenderContext& context, ElementParamEnvelopeState& state,
                                               std::uint32_t numValues, SteadyRouteInputs& inputs) noexcept
{
    return Modulate(context, state, state.blockFrames, numValues, &inputs);
}

// Does one block of the route: settings, ratio, source, then the modulation of state.valueBuffer.
// With inputs null nothing is recorded and the result is false. It is also false when the route
// applied its signal but the inputs cannot vouch for a later block.
bool SignalConnection::Modulate(RenderContext& context, ElementParamEnvelopeState& state, std::uint32_t numFrames,
                                std::uint32_t numValues, SteadyRouteInputs* inputs) noexcept
{
    SignalConnectionState& settings = GetTemplateConnectionState();
    ApplyPendingParameters(settings);

    // An additive route of ratio 0 adds nothing; while its settings stay as they were nothing of
    // it needs evaluating either.
    ElementParamEnvelope& holder = GetHolder();
    // Say an additive route's ratio goes from 0.5 to 0. In the first block the counters differ, so
    // the route is still evaluated once; the next line then evens the counters, and from the
    // following block on it returns here.
    if (holder.IsAdditive() && settings.ratio == 0.0f && settings.GetChangeCounter() == GetChangeCounter())
        return false;
    // Must come before the ratio is looked at, because RatioHoldsItsValue compares the ratio
    // state's counter with this one.
    settings.SetChangeCounter(GetChangeCounter());

    // The ratio's own block: it may be modulated by routes of its own. A ratio this voice found
    // held is held still while nothing that could change it happened (RatioStillHeld).
    float heldRatio = 0.0f;
    const float* ratio = &heldRatio;
    bool ratioIsScalar = true;
    if (inputs != nullptr && RatioStillHeld(*inputs))
    {
        heldRatio = std::bit_cast<float>(inputs->ratio);
    }
    else
    {
        // Cleared up front so that every return below leaves no old ratio record standing;
        // RecordHeldRatio sets it again when the ratio qualifies.
        if (inputs != nullptr)
            inputs->ratioHeld = false;
        ElementParamEnvelope* ratioHolder = nullptr;
        ElementParamEnvelopeState* const ratioFound = FindRatioState(context, ratioHolder);
        if (ratioFound == nullptr)
            return false;
        auto& ratioState = *ratioFound;
        if (RatioHoldsItsValue(*ratioHolder, ratioState, settings))
        {
            TakeHeldRatio(ratioState, numFrames);
            if (inputs != nullptr)
                RecordHeldRatio(*inputs, *ratioHolder, ratioState, holder.IsAdditive() && settings.ratio == 0.0f,
                                GetChangeCounter());
        }
        else
        {
            // Computes the ratio over the same numFrames as the source and clears the way for a
            // ratio that varies within the block.
            ratioHolder->ComputeBlock(context, numFrames, ratioState, settings);
        }
        ratioIsScalar = ratioState.constant;
        // A constant ratio is one float that Apply reads as a scalar; otherwise the pointer leads
        // to the block of values just computed.
        ratio = ratioIsScalar ? &ratioState.lastValue : ratioState.valueBuffer;
    }

    ControlSignalSourceState* const sourceFound = PrepareSourceState(context);
    if (sourceFound == nullptr)
        return false;
    auto& sourceState = *sourceFound;
    // Rendered before the bypass test, so a bypassed route still keeps its source running and the
    // signal does not stand still meanwhile.
    source->RenderSignal(context, numFrames, sourceState);

    // A route switched off lets its former contribution go in this block.
    if (IsBypassed() || sourceState.IsBypassed() || sourceState.values == nullptr)
    {
        state.changed = true;
        return false;
    }

    const ParameterModulationType* const type = ModulationTypeOf(holder);
    if (type == nullptr)
        return false;

    // Describes the signal without copying it: buffer points into the source's state, so it is
    // valid only while that state keeps this block. Inversion and mapper are handed on for Apply
    // to deal with.
    ModulationSignal signal;
    signal.buffer = sourceState.values;
    signal.renderPosition = context.GetSubBlockOffset();
    signal.sampleOffset = sourceState.subBlockPosition;
    signal.polarity = static_cast<std::int32_t>(source->GetPolarity());
    signal.constant = sourceState.constant;
    signal.previousConstant = sourceState.previousConstant;
    signal.inverted = IsInverted();
    signal.mapper = mapper;

    // Apply gets copies of the two flags and its results are written back, so a holder that was
    // constant can become one with a value per frame, and later routes on it see that.
    bool single = state.constant;
    bool changed = state.changed;
    type->Apply(signal, state.valueBuffer, ratio, ratioIsScalar, single, changed, numValues);
    state.constant = single;
    state.changed = changed;

    // What this contribution depends on, when a later call can tell whether it is the same. A
    // source's shared state is not the voice's own: its value is nothing the voice's counts cover
    // (RenderSteadySignal never holds it either).
    if (inputs == nullptr || ! ratioIsScalar || mapper != nullptr || ! sourceState.constant
        || ! source->HoldsSteadySignal(sourceState)
        || &sourceState == source->GetSharedState())
        return false;
    // Reached only with a scalar ratio, no mapper and a constant, steady signal of the voice's
    // own, so one ratio and one signal value stand for the whole block. Both are stored as bits,
    // which keeps the later comparison exact: 0.0 and -0.0 count as different.
    inputs->source = source;
    inputs->ratio = std::bit_cast<std::uint32_t>(*ratio);
    inputs->signal = std::bit_cast<std::uint32_t>(sourceState.values[0]);
    inputs->polarity = signal.polarity;
    inputs->inverted = signal.inverted;
    inputs->sourceCounter = sourceState.GetChangeCounter();
    inputs->echo = source->GetSteadyValueEcho(context, sourceState);
    inputs->restsUnrendered = source->RestsUnrendered(sourceState);
    return true;
}

// Tells whether this block's contribution equals the recorded one, so that the caller need not
// apply it again. It never touches the holder's values. On false the caller cannot rely on the
// record and needs a full Modulate pass.
bool SignalConnection::HoldSteady(RenderContext& context, std::uint32_t numFrames,
                                  SteadyRouteInputs& inputs) noexcept
{
    // The same steps as Modulate up to the source's render, each bailing out where Modulate
    // would do anything else than it did when it recorded the inputs.
    if (source == nullptr || inputs.source != source || mapper != nullptr)
        return false;

    SignalConnectionState& settings = GetTemplateConnectionState();
    ApplyPendingParameters(settings);
    // Under a ratio record the settings are as they were (RecordHeldRatio): taken, and the route
    // does not skip itself. Otherwise they are checked (the ratio first: the holder's switch is
    // read only for a ratio of 0) and the ratio is looked up.
    if (! RatioStillHeld(inputs))
    {
        if (settings.GetChangeCounter() != GetChangeCounter() || (settings.ratio == 0.0f && GetHolder().IsAdditive()))
            return false;
        if (! HoldsRecordedRatio(context, numFrames, settings, inputs))
            return false;
    }

    // Comes after the ratio checks, so a route whose ratio has moved gives up before its source is
    // touched.
    ControlSignalSourceState* const sourceFound = PrepareSourceState(context);
    if (sourceFound == nullptr)
        return false;
    auto& sourceState = *sourceFound;
    if (IsBypassed() || sourceState.IsBypassed() || IsInverted() != inputs.inverted
        || static_cast<std::int32_t>(source->GetPolarity()) != inputs.polarity)
        return false;

    float value = 0.0f;
    // The source must both agree to a steady block and give the very value recorded. With 0.5
    // recorded, a steady 0.25 is refused, because the contribution would differ.
    if (! source->RenderSteadySignal(context, numFrames, sourceState, value)
        || std::bit_cast<std::uint32_t>(value) != inputs.signal)
        return false;
    // The value is the same, but the source's counter and echo may have moved on, so they are
    // refreshed for the next check. Ratio, signal, polarity and inversion were just found equal
    // and stay.
    inputs.sourceCounter = sourceState.GetChangeCounter();
    inputs.echo = source->GetSteadyValueEcho(context, sourceState);
    inputs.restsUnrendered = source->RestsUnrendered(sourceState);
    return true;
}

// The slower check for when no ratio record stands: it finds the ratio's state and compares its
// value with the recorded bits. On success it also makes a new record where it can, so the next
// block may pass through RatioStillHeld alone.
bool SignalConnection::HoldsRecordedRatio(RenderContext& context, std::uint32_t numFrames,
                                          const SignalConnectionState& settings, SteadyRouteInputs& inputs) noexcept
{
    ElementParamEnvelope* ratioHolder = nullptr;
    ElementParamEnvelopeState* const ratioFound = FindRatioState(context, ratioHolder);
    if (ratioFound == nullptr)
        return false;
    auto& ratioState = *ratioFound;
    if (! RatioHoldsItsValue(*ratioHolder, ratioState, settings)
        || std::bit_cast<std::uint32_t>(ratioState.lastValue) != inputs.ratio)
        return false;
    TakeHeldRatio(ratioState, numFrames);
    RecordHeldRatio(inputs, *ratioHolder, ratioState, false, GetChangeCounter()); // HoldSteady checked
    return true;
}

// True only when the source has a state for this context, neither side is bypassed and the phase
// is finished. No source, no state or a bypassed route gives false, so a missing source is not
// taken for one that has ended.
bool SignalConnection::HasFinishedSource(RenderContext& context) noexcept
{
    if (source == nullptr || IsBypassed())
        return false;
    ElementState* const state = source->GetStateFor(context);
    if (state == nullptr)
        return false;
    const auto& sourceState = static_cast<const ControlSignalSourceState&>(*state);
    return ! sourceState.IsBypassed() && sourceState.phase == ControlSignalSourceState::finished;
}

//==================================================================================================
// Parameters and XML

std::uint32_t SignalConnection::MapParameterId(std::uint32_t parameterId) const
{
    // The four ids from the generic base stand for this route's own parameters, in the order of
    // the array below: base + 2 gives the ratio. An id outside that range, base + 4 for one, comes
    // back unchanged.
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId >= base && parameterId < base + 4)
    {
        const ParameterIds& ids = ParameterIds::Get();
        const std::uint32_t mapped[] = { ids.bypass, ids.inverted, ids.ratio, ids.connectionMode };
        return mapped[parameterId - base];
    }
    return parameterId;
}

// The element's own names come first; "ModulationRatio" is accepted as a second name for the
// ratio. The result 0 means not found, and a null name is not turned into a String.
std::uint32_t SignalConnection::GetParameterIdByName(const char* name) const
{
    const std::uint32_t id = Element::GetParameterIdByName(name);
    if (id != 0 || name == nullptr)
        return id;
    return String(name) == "ModulationRatio" ? ParameterIds::Get().ratio : 0;
}

void SignalConnection::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    Element::SaveToXml(parent, context);
    // Relies on the base call having appended this route's element as the last child of parent;
    // the name is then added to that one.
    if (tinyxml2::XMLElement* xml = parent.LastChildElement())
        xml->SetAttribute("Name", GetName().CStr());
}

// Reads nothing from the element and reports success.
bool SignalConnection::LoadFromXml(const tinyxml2::XMLElement&, ElementLoadContext&, int)
{
    return true;
}

void SignalConnection::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    // The version must be raised before the base call, which receives it by argument. Modulation
    // routes leave the caller's version as it was.
    if (IsEdition())
        version = 1;
    Element::WriteProperties(xml, version);
}

} // namespace qel
