#include "engine/element/ControlSignalSource.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/element/ControlSignalMapper.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/OscillatorPitchDescription.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/SignalConnection.h"
#include "engine/element/VoiceContext.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
constexpr std::uint32_t subBlockFrames = 32;

// Every state and every clone draws its id here; clones are made on the audio thread while
// sources are built on other threads.
std::atomic<std::uint32_t> nextStateId { 0 };

std::uint32_t DrawStateId() noexcept
{
    return nextStateId.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint32_t RegisterDisplayName()
{
    return ParameterRegistry::GetInstance().RegisterString(
        ParameterDescription<String>("DisplayName", String(), ParameterAccess::ReadWrite, ParameterScope::Element));
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const std::uint32_t displayNameAtStart = ControlSignalSource::GetDisplayNameParameterId();

void NoteVoiceInputChange(RenderContext& context) noexcept
{
    if (VoiceContext* const voice = context.GetVoiceContext())
        voice->NoteInputChange();
}

void Remove(std::vector<SignalConnection*>& list, const SignalConnection& connection) noexcept
{
    const auto it = std::find(list.begin(), list.end(), &connection);
    if (it != list.end())
        list.erase(it);
}

// The block start of a state's own parameters (Element::BeginRenderWithoutPending) would visit
// no holder and leave the state as it is: no modulated holder, the latest values taken, constant
// parameters and none varying (the mask that says so fits while there are at most 64 holders).
bool HoldsOwnParameters(ControlSignalSource& source, const ControlSignalSourceState& state) noexcept
{
    return source.GetActiveEnvelopeList().empty() && ! state.NeedsFullEvaluation()
           && state.GetChangeCounter() == source.GetChangeCounter() && state.HasConstantParameters()
           && state.GetVaryingHolders() == 0 && source.GetEnvelopeList().size() <= 64;
}
} // namespace

//==================================================================================================
// ControlSignalSourceState

ControlSignalSourceState::ControlSignalSourceState(ControlSignalSource& owner) noexcept
    : ProcessingElementState(owner), id(DrawStateId())
{
}

ControlSignalSourceState::ControlSignalSourceState(const ControlSignalSourceState& other) noexcept
    : ProcessingElementState(other), phase(other.phase), constant(other.constant),
      previousConstant(other.previousConstant), values(other.values), renderedBlock(other.renderedBlock),
      renderedTo(other.renderedTo), heldValue(other.heldValue), id(DrawStateId())
{
}

ControlSignalSourceState::~ControlSignalSourceState()
{
    // While the source itself is being torn down its dynamic type is no longer a source, and
    // there is nothing to update.
    if (auto* source = dynamic_cast<ControlSignalSource*>(&GetOwner()))
        source->OnStateDestroyed(*this);
}

void ControlSignalSourceState::Start(const RenderEvent&, std::uint32_t) noexcept
{
    phase = started;
}

void ControlSignalSourceState::Retrigger(const RenderEvent&) noexcept
{
    phase = retriggered;
}

void ControlSignalSourceState::Release(const RenderEvent&) noexcept
{
    phase = released;
}

void ControlSignalSourceState::Finish() noexcept
{
    phase = finished;
}

//==================================================================================================
// ControlSignalSource

ControlSignalSource::ControlSignalSource(const String& typeName, const String& instanceName, Polarity signalPolarity)
    : ProcessingElement(typeName, instanceName), polarity(signalPolarity), displayName(instanceName)
{
    SetNeedsOutput0(false);

    auto voiceTemplate = std::make_unique<ControlSignalSourceState>(*this);
    auto shared = std::make_unique<ControlSignalSourceState>(*this);
    publishedStateId = shared->GetId();
    SetStates(std::move(voiceTemplate), std::move(shared));

    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindString(GetDisplayNameParameterId()),
                                        *this, &ControlSignalSource::SetDisplayName,
                                        &ControlSignalSource::GetDisplayName));
    AddParameters("ControlSignalSource", {}, {}, {}, std::move(strings));

    ClearModifiedFlag();
}

ControlSignalSource::~ControlSignalSource()
{
    // No parameter may read this source once it is gone: every route leaves its holder (which
    // destroys it unless someone else still holds it).
    const std::vector<SignalConnection*> routes = allConnections;
    modulationConnections.clear();
    editionConnections.clear();
    allConnections.clear();
    UpdateRouteFlags();

    for (SignalConnection* route : routes)
    {
        route->ForgetSource();
        route->GetHolder().RemoveConnection(*route);
    }
}

std::uint32_t ControlSignalSource::GetDisplayNameParameterId()
{
    static const std::uint32_t id = RegisterDisplayName();
    return id;
}

//==================================================================================================
// Routes

void ControlSignalSource::AddConnection(SignalConnection& connection)
{
    (connection.IsEdition() ? editionConnections : modulationConnections).push_back(&connection);
    allConnections.push_back(&connection);
    UpdateRouteFlags();
    connectionAdded(&connection);
}

void ControlSignalSource::RemoveConnection(SignalConnection& connection)
{
    Remove(connection.IsEdition() ? editionConnections : modulationConnections, connection);
    UpdateRouteFlags();
    connectionRemoved(&connection);
    Remove(allConnections, connection);
    UpdateRouteFlags();
}

void ControlSignalSource::UpdateRouteFlags() noexcept
{
    hasRoutes = ! allConnections.empty();
    hasEditionRoutes = ! editionConnections.empty();
    ElementParamEnvelope::CountEdit();
}

void ControlSignalSource::SetPolarity(Polarity newPolarity) noexcept
{
    polarity = newPolarity;
    ElementParamEnvelope::CountEdit();
}

void ControlSignalSource::SetPerVoice(bool perVoice)
{
    ProcessingElement::SetPerVoice(perVoice);
    ElementParamEnvelope::CountEdit();
}

//==================================================================================================
// Rendering

void ControlSignalSource::ComputeSignal(RenderContext&, ControlSignalSourceState& state, std::uint32_t, bool) noexcept
{
    state.previousConstant = state.constant;
    state.constant = true;
    state.SetSingleValue(0.0f);
}

std::uint32_t ControlSignalSource::GetExactSignalFrames(const ControlSignalSourceState&) const noexcept
{
    return subBlockFrames;
}

inline void ControlSignalSource::EndRender(RenderContext& context, ControlSignalSourceState& state,
                                           std::uint64_t renderedTo, float value) noexcept
{
    state.renderedBlock = context.GetBlockCounter();
    state.renderedTo = renderedTo;
    state.heldValue = value;
    if (state.GetId() == publishedStateId)
    {
        currentValue = value;
        currentValueValid = true;
    }
}

void ControlSignalSource::RenderSignal(RenderContext& context, std::uint32_t numFrames,
                                       ProcessingElementState& baseState) noexcept
{
    auto& state = static_cast<ControlSignalSourceState&>(baseState);
    // Without routes nobody reads the signal; an empty request has nothing to compute (and no
    // entry of its own to publish).
    if (! hasRoutes || numFrames == 0)
        return;

    const std::uint64_t offset = context.GetSubBlockOffset();
    const bool shared = &state == GetSharedState();

    // A shared state serves every voice, each asking for its own stretch of frames: its values
    // depend on how the requests fall, so voices that read one keep to single sub-blocks.
    VoiceContext* const voice = context.GetVoiceContext();
    if (voice != nullptr && (shared || hasEditionRoutes))
        voice->LimitNextCall(subBlockFrames);

    bool continuing = false;
    if (state.renderedBlock == context.GetBlockCounter())
    {
        if (offset + numFrames <= state.renderedTo)
            return; // these frames exist already
        if (offset >= state.renderedTo)
            continuing = shared;
        // Otherwise the request overlaps what exists: everything is computed again from its start.
    }

    if (! HoldsOwnParameters(*this, state))
        BeginRenderWithoutPending(context, numFrames, state);

    const auto numEntries = static_cast<std::uint32_t>((offset + numFrames + subBlockFrames - 1) / subBlockFrames);
    BlockArena& arena = shared ? context.GetBlockArena() : context.GetVoiceScratchArena();
    float* const fresh = arena.AllocateArray<float>(std::size_t { numEntries } + 1);
    if (fresh == nullptr)
    {
        // No memory this block: the state holds its last value for the rest of it.
        if (voice != nullptr)
            voice->LimitNextCall(subBlockFrames);
        state.values = &state.heldValue;
        state.constant = true;
        state.renderedBlock = context.GetBlockCounter();
        state.renderedTo = offset + numFrames;
        return;
    }

    float* const old = state.values;
    state.values = fresh;
    state.subBlockPosition = 0;

    if (continuing && old != nullptr)
    {
        // Keep what this block has so far. The new request starts at or after the rendered end,
        // so it is computed whole from its own first sub-block; entries between the old end and
        // the request (frames nobody asked for) hold the last value.
        const std::uint64_t renderedEnd = state.renderedTo;
        const auto keep = static_cast<std::uint32_t>(
            std::min<std::uint64_t>((renderedEnd + subBlockFrames - 1) / subBlockFrames + 1, numEntries + 1));
        if (state.constant)
            std::fill(fresh, fresh + keep, old[0]);
        else
            std::copy(old, old + keep, fresh);

        const auto requestStart = static_cast<std::uint32_t>(offset / subBlockFrames);
        if (keep > 0)
            for (std::uint32_t k = keep; k < requestStart && k <= numEntries; ++k)
                fresh[k] = fresh[keep - 1];
    }

    if (state.HasConstantParameters())
    {
        ComputeSignal(context, state, numFrames, true);
    }
    else
    {
        // The source's own modulated parameters change per sub-block: compute sub-block by
        // sub-block with their values written before each.
        state.SetConstantParameters(true);
        std::uint32_t subBlock = 0;
        for (std::uint32_t done = 0; done < numFrames; done += subBlockFrames, ++subBlock)
        {
            UpdateControlSignals(context, state, subBlock, numFrames);
            ComputeSignal(context, state, std::min(subBlockFrames, numFrames - done), false);
            state.subBlockPosition += subBlockFrames;
        }
    }
    state.subBlockPosition = 0;

    ApplyEditionConnections(context, state, numFrames);
    if (voice != nullptr && ! shared)
        voice->LimitNextCall(GetExactSignalFrames(state));

    EndRender(context, state, offset + numFrames, state.constant ? state.values[0] : state.values[numEntries]);
}

bool ControlSignalSource::ComputeSteadySignal(RenderContext&, ControlSignalSourceState&, std::uint32_t, float&) noexcept
{
    return false;
}

float* ControlSignalSource::GetSteadyValueEcho(RenderContext&, ControlSignalSourceState&) noexcept
{
    return nullptr;
}

bool ControlSignalSource::RenderSteadySignal(RenderContext& context, std::uint32_t numFrames,
                                             ControlSignalSourceState& state, float& value) noexcept
{
    VoiceContext* const voice = context.GetVoiceContext();
    if (voice == nullptr || ! hasRoutes || numFrames == 0 || hasEditionRoutes
        || &state == GetSharedState() || ! state.constant)
        return false;

    const std::uint64_t offset = context.GetSubBlockOffset();
    if (state.renderedBlock == context.GetBlockCounter() && offset + numFrames <= state.renderedTo)
        return false; // RenderSignal keeps the values this block has

    if (! HoldsOwnParameters(*this, state))
        return false;

    // Without memory RenderSignal holds the last value instead of computing.
    float* const entry = context.GetVoiceScratchArena().AllocateArray<float>(1);
    if (entry == nullptr || ! ComputeSteadySignal(context, state, numFrames, value))
        return false;

    // What RenderSignal does around a constant ComputeSignal.
    state.values = entry;
    entry[0] = value;
    state.previousConstant = state.constant;
    state.constant = true;
    state.subBlockPosition = 0;
    voice->LimitNextCall(GetExactSignalFrames(state));
    EndRender(context, state, offset + numFrames, value);
    return true;
}

void ControlSignalSource::ApplyEditionConnections(RenderContext& context, ControlSignalSourceState& state,
                                                  std::uint32_t numFrames) noexcept
{
    if (state.constant || ! hasEditionRoutes)
        return;

    const std::uint64_t index = (context.GetSubBlockOffset() + state.subBlockPosition) / subBlockFrames
                                + (numFrames + subBlockFrames - 1) / subBlockFrames;

    for (SignalConnection* connection : editionConnections)
    {
        connection->BeginRenderForContext(context, numFrames);
        if (connection->IsBypassed())
            continue;

        float v = state.values[index];
        if (connection->IsInverted())
            v = IsBipolar() ? -v : 1.0f - v;
        if (const ControlSignalMapper* mapper = connection->GetMapper())
            v = mapper->MapValue(v, IsBipolar());

        // Pitch is bipolar in its own right; every other target takes 0..1.
        if (IsBipolar() && connection->GetHolder().GetParameterId() != GetOscillatorPitchParameterId())
            v = v * 0.5f + 0.5f;

        v = v * connection->GetCurrentRatio(context) + connection->GetCurrentOffset(context);
        if (connection->GetHolder().IsClamped())
            v = std::clamp(v, 0.0f, 1.0f);

        WriteEditionValue(*connection, v);
    }
}

void ControlSignalSource::WriteEditionValue(SignalConnection& connection, float value) noexcept
{
    ElementParamEnvelope& holder = connection.GetHolder();
    Element* const target = holder.GetOwner();
    if (target == nullptr)
        return;

    ParameterInfoBase& record = holder.GetParameterInfo();
    ElementState* const templateState = target->GetTemplateState();

    // The source's value replaces whatever was waiting to be set.
    record.ClearPendingValue();

    switch (holder.GetKind())
    {
        case ElementParamEnvelope::Kind::Bool:
            static_cast<ParameterInfo<bool>&>(record).SetValue(*target, templateState, value >= 0.5f);
            break;
        case ElementParamEnvelope::Kind::Int:
        {
            auto& typed = static_cast<ParameterInfo<int>&>(record);
            const auto& description = typed.GetTypedDescription();
            const auto min = static_cast<float>(description.GetMin());
            const auto max = static_cast<float>(description.GetMax());
            const double rounded = std::floor(static_cast<double>(min + (max - min) * value) + 0.5);
            // Out-of-range results saturate instead of overflowing the conversion.
            const double limited = std::isnan(rounded) ? 0.0 : std::clamp(rounded, -2147483648.0, 2147483647.0);
            typed.SetValue(*target, templateState, static_cast<int>(limited));
            break;
        }
        case ElementParamEnvelope::Kind::Float:
        {
            auto& typed = static_cast<ParameterInfo<float>&>(record);
            float mapped = value;
            typed.GetTypedDescription().GetModulationMapper()->Map(target, mapped);
            typed.SetValue(*target, templateState, mapped);
            break;
        }
        case ElementParamEnvelope::Kind::None: return;
    }

    target->RaiseParameterFlags(false);
    target->ParameterChanged(record.GetId(), (record.GetFlags() & ParameterFlags::Saved) != 0);
}

void ControlSignalSource::OnStateDestroyed(const ControlSignalSourceState& state) noexcept
{
    if (state.GetId() != publishedStateId)
        return;

    const auto* shared = static_cast<const ControlSignalSourceState*>(GetSharedState());
    if (shared != nullptr && shared != &state)
        publishedStateId = shared->GetId();
    currentValueValid = false;
}

//==================================================================================================
// Voices

bool ControlSignalSource::IsPerVoice(RenderContext&)
{
    return IsPerVoice();
}

bool ControlSignalSource::IsPerVoiceForRelease(RenderContext&)
{
    return IsPerVoice();
}

void ControlSignalSource::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    ProcessingElement::StartVoice(context, noteEvent);
    NoteVoiceInputChange(context);

    if (ElementState* base = GetStateFor(context))
    {
        auto& state = static_cast<ControlSignalSourceState&>(*base);
        state.Start(noteEvent, startOffset);
        publishedStateId = state.GetId();
    }
}

void ControlSignalSource::StartVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    TriggerVoice(context, noteEvent, 0);
}

void ControlSignalSource::RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    ProcessingElement::RetriggerVoice(context, noteEvent);
    NoteVoiceInputChange(context);
    if (ElementState* base = GetStateFor(context))
        static_cast<ControlSignalSourceState&>(*base).Retrigger(noteEvent);
}

void ControlSignalSource::ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    ProcessingElement::ReleaseVoice(context, noteEvent);
    NoteVoiceInputChange(context);
    if (ElementState* base = GetStateFor(context))
        static_cast<ControlSignalSourceState&>(*base).Release(noteEvent);
}

//==================================================================================================
// XML

bool ControlSignalSource::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    const bool result = ProcessingElement::ReadProperties(xml, version);
    if (displayName.IsEmpty())
        displayName = GetName();
    return result;
}

} // namespace qel
