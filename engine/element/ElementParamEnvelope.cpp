#include "engine/element/ElementParamEnvelope.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "engine/element/ParameterConnection.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/ControlSignalSource.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/element/SignalConnection.h"
#include "engine/parameters/ParameterMapper.h"
#include "foundation/TargetClones.h"

namespace qel
{

namespace
{
std::atomic<ElementParamEnvelope::ConnectionCreator> connectionCreator { nullptr };

constexpr std::uint32_t subBlockFrames = 32;

ElementParamEnvelope::Kind KindOf(const ParameterInfoBase& parameter)
{
    switch (parameter.GetKind())
    {
        case 0: return ElementParamEnvelope::Kind::Float;
        case 1: return ElementParamEnvelope::Kind::Int;
        case 2: return ElementParamEnvelope::Kind::Bool;
        default: return ElementParamEnvelope::Kind::None;
    }
}

const ParameterDescription<float>& FloatDescription(const ParameterInfoBase& parameter)
{
    return static_cast<const ParameterInfo<float>&>(parameter).GetTypedDescription();
}

const ParameterDescription<int>& IntDescription(const ParameterInfoBase& parameter)
{
    return static_cast<const ParameterInfo<int>&>(parameter).GetTypedDescription();
}

// ramp[j] = start + j * step for 0 < j < frames; ramp[0] is left as it is. Each value on its own,
// so the loop vectorises and gives what the frame-by-frame form gives.
void FillRamp(float* __restrict ramp, float start, float step, std::uint32_t frames) noexcept
{
    for (std::uint32_t j = 1; j < frames; ++j)
        ramp[j] = start + static_cast<float>(j) * step;
}

// The step of the ramp from start to end over one sub-block.
float RampStep(float start, float end) noexcept
{
    return (end - start) / static_cast<float>(subBlockFrames);
}

// Spreads the first count + 1 values (one per sub-block, in place at the front) over the first
// count whole sub-blocks: sub-block k becomes FillRamp from value k towards value k + 1, its first
// frame value k itself (start + 0 * step is not start for a step that is not finite). From the
// last sub-block down, each ramp reads its two values before anything overwrites them (sub-block
// k's frames lie past value k + 1 for k > 0). A fixed count per sub-block: whole vectors.
QEL_CLONES_AVX2 void FillWholeRamps(float* values, std::uint32_t count) noexcept
{
    for (std::uint32_t k = count; k-- > 0;)
    {
        float* const ramp = values + std::size_t { k } * subBlockFrames;
        const float start = values[k];
        const float step = RampStep(start, values[k + 1]);
        for (std::uint32_t j = 0; j < subBlockFrames; ++j)
            ramp[j] = start + static_cast<float>(j) * step;
        ramp[0] = start;
    }
}

// A float parameter whose range is inverted holds raw values: never normalised nor mapped.
bool HasMappedRange(const ParameterDescription<float>& description)
{
    return description.GetModulationMapper() != nullptr && description.GetMin() <= description.GetMax();
}
} // namespace

ElementParamEnvelope::ElementParamEnvelope(ParameterInfoBase& p, Element& owner)
    : Element("ElementParamEnvelope", ">" + p.GetName()), kind(KindOf(p)), parameter(p)
{
    switch (kind)
    {
        case Kind::Float:
        {
            const auto& d = FloatDescription(p);
            perFrame = d.GetControlRate() == 1;
            clamped = d.HasFlag(ParameterFlags::Bounded);
            additive = d.GetVoiceCombination() != VoiceCombination::Multiply;
            break;
        }
        case Kind::Int:
            additive = IntDescription(p).GetVoiceCombination() != VoiceCombination::Multiply;
            break;
        case Kind::Bool:
            additive = static_cast<const ParameterInfo<bool>&>(p).GetTypedDescription().GetVoiceCombination()
                       != VoiceCombination::Multiply;
            break;
        case Kind::None:
            break;
    }

    auto voiceTemplate = std::make_unique<ElementParamEnvelopeState>(*this);
    auto shared = std::make_unique<ElementParamEnvelopeState>(*this);
    UpdateFromParameter(*voiceTemplate, owner);
    UpdateFromParameter(*shared, owner);
    SetStates(std::move(voiceTemplate), std::move(shared));
}

ElementParamEnvelope::~ElementParamEnvelope()
{
    // The routes are children and go with them; only their sources must forget them. The owner
    // is either being destroyed or has already dropped this holder from its lists.
    for (auto* list : { &modulationConnections, &editionConnections })
    {
        for (ParameterConnection* connection : *list)
            connection->DetachFromSource();
        list->clear();
    }
}

std::uint32_t ElementParamEnvelope::GetParameterId() const
{
    return kind == Kind::None ? 0 : parameter.GetId();
}

const String& ElementParamEnvelope::GetParameterName() const
{
    return kind == Kind::None ? String::Empty : parameter.GetName();
}

float ElementParamEnvelope::ReadStoredValue(const Element& owner) const
{
    switch (kind)
    {
        case Kind::Float: return static_cast<const ParameterInfo<float>&>(parameter).GetValue(owner);
        case Kind::Int: return static_cast<float>(static_cast<const ParameterInfo<int>&>(parameter).GetValue(owner));
        case Kind::Bool: return static_cast<const ParameterInfo<bool>&>(parameter).GetValue(owner) ? 1.0f : 0.0f;
        case Kind::None: break;
    }
    return 0.0f;
}

float ElementParamEnvelope::Normalise(float value, const Element* owner) const noexcept
{
    switch (kind)
    {
        case Kind::Float:
        {
            const auto& d = FloatDescription(parameter);
            if (HasMappedRange(d))
                d.GetModulationMapper()->Unmap(owner, value);
            return value;
        }
        case Kind::Int:
        {
            const auto& d = IntDescription(parameter);
            const auto min = static_cast<float>(d.GetMin());
            const auto max = static_cast<float>(d.GetMax());
            return min == max ? 0.0f : (value - min) / (max - min);
        }
        case Kind::Bool:
        case Kind::None: break;
    }
    return value;
}

void ElementParamEnvelope::MapBackBlock(float* values, std::uint32_t count, const Element* owner) const noexcept
{
    switch (kind)
    {
        case Kind::Float:
        {
            const auto& d = FloatDescription(parameter);
            if (! HasMappedRange(d))
                return;
            if (count == 1)
                d.GetModulationMapper()->Map(owner, values[0]);
            else
                d.GetModulationMapper()->MapBlock(owner, values, count);
            return;
        }
        case Kind::Int:
        {
            const auto& d = IntDescription(parameter);
            const auto min = static_cast<float>(d.GetMin());
            const auto span = static_cast<float>(d.GetMax()) - min;
            for (std::uint32_t i = 0; i < count; ++i)
                values[i] = min + values[i] * span;
            return;
        }
        case Kind::Bool:
        case Kind::None: return;
    }
}

void ElementParamEnvelope::MapBackRemembered(ElementParamEnvelopeState& state, float* values,
                                             std::uint32_t count) const noexcept
{
    const Element* owner = GetOwner();
    const ParameterMapper* mapper = nullptr;
    if (kind == Kind::Float)
    {
        const auto& d = FloatDescription(parameter);
        if (! HasMappedRange(d) || d.GetModulationMapper()->IsIdentity())
            return; // raw values, or a mapper that keeps them: nothing to map
        if (! d.GetModulationMapper()->ReadsElement())
            mapper = d.GetModulationMapper().get();
    }
    if (mapper == nullptr || count == 0)
    {
        MapBackBlock(values, count, owner);
        return;
    }

    const std::uint32_t lastInput = std::bit_cast<std::uint32_t>(values[count - 1]);
    std::uint32_t first = 0;
    if (state.mappedBy == mapper && state.mappedInput == std::bit_cast<std::uint32_t>(values[0]))
    {
        values[0] = state.mappedOutput;
        first = 1;
    }
    MapBackBlock(values + first, count - first, owner);

    state.mappedBy = mapper;
    state.mappedInput = lastInput;
    state.mappedOutput = values[count - 1];
}

void ElementParamEnvelope::UpdateFromParameter(ElementParamEnvelopeState& state, const Element& owner) const
{
    if (kind == Kind::None)
        return;

    const float value = ReadStoredValue(owner);
    state.lastValue = value;
    state.smoothedValue = Normalise(value, &owner);
    state.SetChangeCounter(owner.GetChangeCounter());
}

void ElementParamEnvelope::UpdateStatesFromParameter(const Element& owner)
{
    UpdateFromParameter(GetTemplateEnvelopeState(), owner);
    UpdateFromParameter(GetSharedEnvelopeState(), owner);
    CountEdit();
}

ElementParamEnvelopeState& ElementParamEnvelope::GetTemplateEnvelopeState() const
{
    return static_cast<ElementParamEnvelopeState&>(*GetTemplateState());
}

ElementParamEnvelopeState& ElementParamEnvelope::GetSharedEnvelopeState() const
{
    return static_cast<ElementParamEnvelopeState&>(*GetSharedState());
}

//==================================================================================================
// Voices and blocks

void ElementParamEnvelope::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    Element::StartVoice(context, noteEvent);

    if (ElementState* base = GetStateFor(context))
    {
        auto& state = static_cast<ElementParamEnvelopeState&>(*base);
        state.constant = true;
        state.changed = false;
        state.smoothing = false;
        state.hasTarget = false;
        state.targetValue = 0.0f;
        state.steady = false;
        state.held = false;
        state.steadyRoutes = {}; // the routes' ratio holders start their voice below
        if (const Element* owner = GetOwner())
            UpdateFromParameter(state, *owner);
        // The owner's record of its held holders (Element::ComputeHolders) no longer stands.
        if (VoiceContext* const voice = context.GetVoiceContext())
            voice->NoteInputChange();
    }

    for (ParameterConnection* connection : modulationConnections)
        connection->TriggerVoice(context, noteEvent, startOffset);
}

void ElementParamEnvelope::RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    for (ParameterConnection* connection : modulationConnections)
        connection->RetriggerVoice(context, noteEvent);
}

void ElementParamEnvelope::ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    for (ParameterConnection* connection : modulationConnections)
        connection->ReleaseVoice(context, noteEvent);
}

void ElementParamEnvelope::SetPerVoice(bool perVoice)
{
    Element::SetPerVoice(perVoice);
    CountEdit();
    for (auto* list : { &modulationConnections, &editionConnections })
        for (ParameterConnection* connection : *list)
            connection->SetPerVoice(perVoice);
}

void ElementParamEnvelope::DoInit()
{
    Element::DoInit();

    // The remaining distance of a glide halves every 1 / 159.9462 s; one sub-block step equals 32
    // frame steps.
    const float rate = GetSampleRate();
    frameCoefficient = rate > 0.0f ? 1.0f - std::exp2(-159.9462f / rate) : 1.0f;
    subBlockCoefficient = rate > 0.0f ? 1.0f - std::exp2(-5118.2783f / rate) : 1.0f;

    for (auto* list : { &modulationConnections, &editionConnections })
        for (ParameterConnection* connection : *list)
            connection->Prepare(GetBlockSize(), GetSampleRate());
}

void ElementParamEnvelope::ComputeBlock(RenderContext& context, std::uint32_t numFrames,
                                        ElementParamEnvelopeState& state, ElementState& ownerState) noexcept
{
    BlockArena& arena = context.GetBusBufferArena();
    const Element* owner = GetOwner();
    state.blockFrames = numFrames;

    // Nothing modulates the parameter and its value has not changed: one value, as before.
    if (owner == nullptr || kind == Kind::None
        || (! modulated && state.GetChangeCounter() == ownerState.GetChangeCounter() && ! state.changed))
    {
        state.held = false;
        float* single = arena.AllocateArray<float>(1);
        if (single != nullptr)
            *single = state.lastValue;
        state.valueBuffer = single != nullptr ? single : &state.lastValue;
        return;
    }

    // A voice's own state: its values must come out as its calls of one sub-block would give them.
    // The counts a held record is made under are read before anything is evaluated, so that a
    // change arriving meanwhile is never taken as seen.
    VoiceContext* const voice = context.GetVoiceContext();
    const bool voiceState = voice != nullptr && &state != GetSharedState();
    const std::uint32_t edits = GetEditCount();
    const std::uint32_t inputs = voice != nullptr ? voice->GetInputSerial() : 0;
    if (voiceState && state.steady && HoldSteady(context, numFrames, state, ownerState))
    {
        RecordHeld(state, edits, inputs);
        if (state.held)
            state.heldSourceFinished = AnyRouteSourceFinished(context);
        return;
    }
    state.held = false;

    const std::uint32_t numSubBlocks = (numFrames + subBlockFrames - 1) / subBlockFrames;
    const std::uint32_t numValues = numSubBlocks + 1;
    float* buffer = arena.AllocateArray<float>(perFrame ? std::size_t { numValues } * subBlockFrames : numValues);
    if (buffer == nullptr)
    {
        if (voiceState)
            context.GetVoiceContext()->LimitNextCall(subBlockFrames);
        // No room this block: hold the last value rather than write anything unknown.
        state.valueBuffer = &state.lastValue;
        state.constant = true;
        state.changed = false;
        return;
    }
    state.valueBuffer = buffer;

    if (! state.smoothing && ! state.jump && state.GetChangeCounter() == ownerState.GetChangeCounter())
    {
        state.constant = true;
        state.changed = false;
        buffer[0] = state.smoothedValue;
    }
    else
    {
        state.SetChangeCounter(ownerState.GetChangeCounter());

        float base = ReadStoredValue(*owner);
        if (state.hasTarget)
            base = additive ? state.targetValue + base : state.targetValue * base;
        base = Normalise(base, owner);

        const bool takeAtOnce = base == state.smoothedValue || kind != Kind::Float || state.jump
                                || ! FloatDescription(parameter).IsSmoothed();
        if (takeAtOnce)
        {
            state.constant = true;
            state.changed = true;
            state.smoothing = false;
            state.jump = false;
            state.smoothedValue = base;
            buffer[0] = base;
        }
        else
        {
            state.constant = false;
            state.changed = true;
            state.smoothing = true;
            ownerState.SetFullEvaluation(true); // visit this holder next block even without routes
            Glide(state, base, numFrames, numSubBlocks, voiceState);
        }
    }

    state.steady = false;
    ApplyConnections(context, state, numFrames, numValues);
    Finish(state, numFrames, numSubBlocks);

    // One unchanged value from recorded routes: the next calls may keep it (HoldSteady).
    if (state.steady)
    {
        state.steady = voiceState && state.constant && ! state.changed && ! state.smoothing && MapsPurely();
        state.steadyBase = std::bit_cast<std::uint32_t>(state.smoothedValue);
        state.steadyResult = std::bit_cast<std::uint32_t>(state.lastValue);
        RecordHeld(state, edits, inputs);
        if (state.held)
            state.heldSourceFinished = AnyRouteSourceFinished(context);
    }

    // A glide under way keeps a voice's calls to single sub-blocks until it arrives.
    if (voiceState && state.smoothing)
        context.GetVoiceContext()->LimitNextCall(subBlockFrames);
}

bool ElementParamEnvelope::HoldSteady(RenderContext& context, std::uint32_t numFrames, ElementParamEnvelopeState& state,
                                      const ElementState& ownerState) noexcept
{
    // The evaluation would start from the recorded base (the stored value unchanged, no glide,
    // no new target) and end on the recorded value, unchanged.
    if (state.smoothing || state.jump || state.changed || ! state.constant
        || state.GetChangeCounter() != ownerState.GetChangeCounter()
        || modulationConnections.size() != state.steadyRouteCount
        || std::bit_cast<std::uint32_t>(state.smoothedValue) != state.steadyBase
        || std::bit_cast<std::uint32_t>(state.lastValue) != state.steadyResult)
        return false;

    // Each route in order, as ApplyConnections would visit them (their sources' renders may
    // depend on one another).
    for (std::size_t i = 0; i < modulationConnections.size(); ++i)
        if (! modulationConnections[i]->HoldSteady(context, numFrames, state.steadyRoutes[i]))
            return false;

    state.valueBuffer = &state.lastValue;
    return true;
}

void ElementParamEnvelope::RecordHeld(ElementParamEnvelopeState& state, std::uint32_t edits,
                                      std::uint32_t inputs) noexcept
{
    state.held = false;
    if (! state.steady)
        return;
    for (std::size_t i = 0; i < state.steadyRouteCount; ++i)
    {
        const SteadyRouteInputs& route = state.steadyRoutes[i];
        if (! route.ratioHeld || route.edits != edits || route.source == nullptr || ! route.restsUnrendered)
            return;
    }
    state.held = true;
    state.heldSetsChecked = false; // the new record's settings are compared once before they are trusted
    state.heldEdits = edits;
    state.heldInputs = inputs;
}

const ElementParamEnvelopeState* ElementParamEnvelope::FindHeldState(RenderContext& context) noexcept
{
    const VoiceContext* const voice = context.GetVoiceContext();
    if (voice == nullptr)
        return nullptr;
    const ElementState* const base = GetStateFor(context);
    if (base == nullptr || base == GetSharedState())
        return nullptr;
    const auto& state = static_cast<const ElementParamEnvelopeState&>(*base);
    const bool stands = state.held && state.heldSetsChecked && state.heldSets == GetParameterSetCount()
                        && state.heldEdits == GetEditCount() && state.heldInputs == voice->GetInputSerial();
    return stands ? &state : nullptr;
}

bool ElementParamEnvelope::AnyRouteSourceFinished(RenderContext& context) noexcept
{
    for (ParameterConnection* route : modulationConnections)
        if (route->HasFinishedSource(context))
            return true;
    return false;
}

bool ElementParamEnvelope::MapsPurely() const noexcept
{
    if (kind != Kind::Float)
        return true;
    const auto& d = FloatDescription(parameter);
    return ! HasMappedRange(d) || ! d.GetModulationMapper()->ReadsElement();
}

void ElementParamEnvelope::Glide(ElementParamEnvelopeState& state, float goal, std::uint32_t numFrames,
                                 std::uint32_t numSubBlocks, bool arriveEachSubBlock) const noexcept
{
    float* const values = state.valueBuffer;
    float s = state.smoothedValue;
    const auto arrive = [&] {
        if (std::fabs(goal - s) * subBlockCoefficient < 1e-6f)
            s = goal;
    };

    for (std::uint32_t k = 0; k < numSubBlocks; ++k)
    {
        values[k] = s;
        const std::uint32_t framesLeft = numFrames - k * subBlockFrames;
        if (framesLeft >= subBlockFrames)
            s += (goal - s) * subBlockCoefficient;
        else
            for (std::uint32_t r = 0; r < framesLeft; ++r)
                s += (goal - s) * frameCoefficient;
        if (arriveEachSubBlock)
            arrive();
    }

    arrive();
    state.smoothedValue = s;

    // The end value lies at the next sub-block boundary.
    const std::uint32_t rest = (subBlockFrames - numFrames % subBlockFrames) % subBlockFrames;
    for (std::uint32_t r = 0; r < rest; ++r)
        s += (goal - s) * frameCoefficient;
    values[numSubBlocks] = s;
}

void ElementParamEnvelope::Finish(ElementParamEnvelopeState& state, std::uint32_t numFrames,
                                  std::uint32_t numSubBlocks) const noexcept
{
    float* const values = state.valueBuffer;

    if (state.constant)
    {
        if (! state.changed)
            return;

        if (clamped)
            values[0] = std::clamp(values[0], 0.0f, 1.0f);
        MapBackRemembered(state, values, 1);
        const float v = values[0];
        if (v == state.lastValue)
            state.changed = false;
        else
            state.lastValue = v;
        return;
    }

    const std::uint32_t numValues = numSubBlocks + 1;
    if (clamped)
        for (std::uint32_t i = 0; i < numValues; ++i)
            values[i] = std::clamp(values[i], 0.0f, 1.0f);
    MapBackRemembered(state, values, numValues);

    if (! perFrame)
    {
        state.lastValue = values[numSubBlocks > 0 ? numSubBlocks - 1 : 0];
        return;
    }

    // Spread the sub-block values into a linear ramp per frame: sub-block k starts on value k and
    // runs towards value k + 1, which lands on the first frame of the next sub-block. The values
    // of the last sub-block and of the end move first, before the whole ramps cover them.
    const std::uint32_t wholeSubBlocks = numFrames / subBlockFrames;
    values[std::size_t { numSubBlocks } * subBlockFrames] = values[numSubBlocks];
    if (wholeSubBlocks < numSubBlocks)
        values[std::size_t { wholeSubBlocks } * subBlockFrames] = values[wholeSubBlocks];
    FillWholeRamps(values, wholeSubBlocks);
    if (wholeSubBlocks < numSubBlocks)
    {
        float* const ramp = values + std::size_t { wholeSubBlocks } * subBlockFrames;
        const float start = ramp[0];
        FillRamp(ramp, start, RampStep(start, ramp[subBlockFrames]), numFrames - wholeSubBlocks * subBlockFrames);
    }
    state.lastValue = values[numFrames > 0 ? numFrames - 1 : 0];
}

void ElementParamEnvelope::ApplyConnections(RenderContext& context, ElementParamEnvelopeState& state, std::uint32_t,
                                            std::uint32_t numValues) noexcept
{
    const std::size_t count = modulationConnections.size();
    bool recorded = count <= ElementParamEnvelopeState::maxSteadyRoutes && context.GetVoiceContext() != nullptr
                    && &state != GetSharedState();
    for (std::size_t i = 0; i < count; ++i)
    {
        if (recorded)
            recorded = modulationConnections[i]->ApplyModulationRecorded(context, state, numValues, state.steadyRoutes[i]);
        else
            modulationConnections[i]->ApplyModulation(context, state, numValues);
    }
    state.steady = recorded;
    state.steadyRouteCount = static_cast<std::uint8_t>(count);
}

void ElementParamEnvelope::WriteValue(ElementState& ownerState, float value, bool roundInDouble) const noexcept
{
    Element* owner = GetOwner();
    if (owner == nullptr)
        return;

    switch (kind)
    {
        case Kind::Float:
            static_cast<const ParameterInfo<float>&>(parameter).SetValue(*owner, &ownerState, value);
            return;
        case Kind::Int:
        {
            const double rounded = roundInDouble ? std::floor(static_cast<double>(value) + 0.5)
                                                 : static_cast<double>(std::floor(value + 0.5f));
            // Out-of-range values saturate instead of overflowing the conversion.
            const double limited = std::clamp(rounded, -2147483648.0, 2147483647.0);
            static_cast<const ParameterInfo<int>&>(parameter).SetValue(*owner, &ownerState,
                                                                        std::isnan(limited) ? 0 : static_cast<int>(limited));
            return;
        }
        case Kind::Bool:
            static_cast<const ParameterInfo<bool>&>(parameter).SetValue(*owner, &ownerState, value >= 0.5f);
            return;
        case Kind::None: return;
    }
}

void ElementParamEnvelope::SetModulationTarget(ElementParamEnvelopeState& state, bool accumulate, bool immediate,
                                               ElementState& ownerState, float value) noexcept
{
    state.smoothing = true;
    state.jump = immediate;
    state.changed = true;
    state.steady = false;
    state.held = false;
    ownerState.SetFullEvaluation(true);
    CountEdit();

    if (accumulate && state.hasTarget)
        state.targetValue = additive ? state.targetValue + value : state.targetValue * value;
    else
    {
        state.targetValue = value;
        state.hasTarget = true;
    }
}

//==================================================================================================
// Routes

void ElementParamEnvelope::SetConnectionCreator(ConnectionCreator creator) noexcept
{
    connectionCreator.store(creator, std::memory_order_release);
}

ElementParamEnvelope::ConnectionCreator ElementParamEnvelope::GetConnectionCreator() noexcept
{
    return connectionCreator.load(std::memory_order_acquire);
}

ParameterConnection* ElementParamEnvelope::CreateConnection(const ConnectionRequest& request, bool lockSource)
{
    ConnectionCreator creator = connectionCreator.load(std::memory_order_acquire);
    if (creator == nullptr)
        creator = &SignalConnection::Create;

    std::unique_ptr<ParameterConnection> connection = creator(*this, request);
    if (connection == nullptr)
        return nullptr;

    connection->Resolve(lockSource);
    if (IsPrepared())
        connection->Prepare(GetBlockSize(), GetSampleRate());

    ParameterConnection& added = *connection;
    AddConnection(std::move(connection));
    return &added;
}

void ElementParamEnvelope::AddConnection(std::unique_ptr<ParameterConnection> connection)
{
    ParameterConnection& added = *connection;
    if (added.IsEdition())
        editionConnections.push_back(&added);
    else
    {
        modulationConnections.push_back(&added);
        modulated = true;
    }

    if (Element* owner = GetOwner())
        owner->RefreshModulatedList(*this);

    AddChild(std::move(connection));
    added.SetPerVoice(IsPerVoice());
    CountEdit();
}

void ElementParamEnvelope::RemoveConnection(ParameterConnection& connection)
{
    std::vector<ParameterConnection*>& list = connection.IsEdition() ? editionConnections : modulationConnections;
    const auto it = std::find(list.begin(), list.end(), &connection);
    if (it == list.end())
        return;

    list.erase(it);
    RemoveChild(connection); // may destroy it
    modulated = ! modulationConnections.empty();
    CountEdit();

    if (Element* owner = GetOwner())
    {
        owner->RefreshModulatedList(*this);
        if (! modulated)
            owner->RaiseParameterFlags(true); // the next block applies the stored value again
    }
}

void ElementParamEnvelope::DeleteConnection(ParameterConnection& connection)
{
    connection.DetachFromSource();
    RemoveConnection(connection);
}

void ElementParamEnvelope::RemoveConnections(bool all)
{
    for (const bool edition : { false, true })
    {
        const std::vector<ParameterConnection*> snapshot = GetConnectionList(edition);
        for (ParameterConnection* connection : snapshot)
            if (all || connection->IsPersistent())
                DeleteConnection(*connection);
    }
}

void ElementParamEnvelope::RemoveDanglingConnections()
{
    for (const bool edition : { false, true })
    {
        const std::vector<ParameterConnection*> snapshot = GetConnectionList(edition);
        for (ParameterConnection* connection : snapshot)
            if (connection->GetResolvedSource() == nullptr)
                RemoveConnection(*connection);
    }

    Element::RemoveDanglingConnections();
}

std::unique_ptr<ElementParamEnvelope> CreateParamEnvelope(ParameterInfoBase& parameter, Element& owner)
{
    return std::make_unique<ElementParamEnvelope>(parameter, owner);
}

} // namespace qel
