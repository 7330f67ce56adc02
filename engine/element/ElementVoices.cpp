// Element voices and per-block parameter updates: voice start, retrigger and release, shared and
// per-voice states, and the block and sub-block writes of the modulation holders' values.

#include <algorithm>
#include <bit>
#include <memory>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/Element.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementState.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"

namespace qel
{

//==================================================================================================
// Voices

void Element::StartVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    if (templateState != nullptr)
        ApplyPendingParameters(*templateState);

    VoiceContext* voice = context.GetVoiceContext();
    if (IsPerVoice() && voice != nullptr)
    {
        // One state per element and voice: a second start of the same voice reuses it.
        if (voice->FindElementState(*this) == nullptr)
            if (ElementState* state = CreateVoiceState(voice->GetArena()))
            {
                state->SetChangeCounter(changeCounter);
                if (! context.AddVoiceElementState(*this, *state))
                    std::destroy_at(state);
            }
    }
    else
    {
        ApplyValuesToSharedState();
    }

    for (ElementParamEnvelope* holder : envelopes)
        holder->TriggerVoice(context, noteEvent, 0);
}

void Element::RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    for (ElementParamEnvelope* holder : envelopes)
        holder->RetriggerVoice(context, noteEvent);
}

void Element::ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    for (ElementParamEnvelope* holder : envelopes)
        holder->ReleaseVoice(context, noteEvent);
}

void Element::StartParameterEnvelopes(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    for (ElementParamEnvelope* holder : envelopes)
        holder->TriggerVoice(context, noteEvent, startOffset);
}

void Element::SetPerVoice(bool perVoice)
{
    for (ElementParamEnvelope* holder : envelopes)
        holder->SetPerVoice(perVoice);

    if (IsPerVoice() && ! perVoice)
        ApplyValuesToSharedState();

    SetPerVoiceFlag(perVoice);
}

void Element::ApplyValuesToSharedState()
{
    for (const auto& record : parameters)
        if ((record->GetFlags() & (ParameterFlags::ReadOnly | ParameterFlags::ElementLevel)) == 0)
            record->CopyValueInto(*this, sharedState.get());
}

//==================================================================================================
// Per-block parameter update

void Element::BeginRender(RenderContext& context, std::uint32_t numFrames, ElementState& state) noexcept
{
    if (templateState != nullptr)
        ApplyPendingParameters(*templateState);
    ComputeHolders(context, numFrames, state);
}

void Element::BeginRenderWithoutPending(RenderContext& context, std::uint32_t numFrames, ElementState& state) noexcept
{
    ComputeHolders(context, numFrames, state);
}

void Element::BeginRenderForContext(RenderContext& context, std::uint32_t numFrames) noexcept
{
    if (templateState != nullptr)
        ApplyPendingParameters(*templateState);
    if (ElementState* state = GetStateFor(context))
        ComputeHolders(context, numFrames, *state);
}

// Here, beside its one caller, so that it is inlined there.
inline bool ElementParamEnvelope::HoldsUnvisited(RenderContext& context, std::uint32_t numFrames,
                                          ElementParamEnvelopeState& state, const ElementState& ownerState) noexcept
{
    // Under the edit count the holder has the routes it recorded, each bound to the source it
    // recorded, with the same switches, mapper, ratio and per-voice source state; under the
    // voice's serial the sources read the same note and voice. What is left are the settings
    // the routes and sources take as pending values, and the owner's own values.
    const VoiceContext* const voice = context.GetVoiceContext();
    if (voice == nullptr || numFrames == 0 || state.heldInputs != voice->GetInputSerial()
        || state.heldEdits != GetEditCount() || state.GetChangeCounter() != ownerState.GetChangeCounter())
        return false;

    // Once found as recorded, they are not looked at again until a parameter is set somewhere:
    // only a set moves a change counter (the count is read before the pending values are taken,
    // so a set arriving meanwhile moves it past what is kept).
    const std::size_t count = state.steadyRouteCount;
    const std::uint32_t sets = GetParameterSetCount();
    if (! state.heldSetsChecked || state.heldSets != sets)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            const SteadyRouteInputs& inputs = state.steadyRoutes[i];
            ParameterConnection& route = *modulationConnections[i];
            route.ApplyPendingParameters(*route.GetTemplateState());
            if (route.GetChangeCounter() != inputs.routeCounter)
                return false;
            ControlSignalSource& source = *inputs.source;
            source.ApplyPendingParameters(*source.GetTemplateState());
            if (source.GetChangeCounter() != inputs.sourceCounter)
                return false;
        }
        state.heldSets = sets;
        state.heldSetsChecked = true;
    }

    for (std::size_t i = 0; i < count; ++i)
        if (float* const echo = state.steadyRoutes[i].echo)
            *echo = std::bit_cast<float>(state.steadyRoutes[i].signal);

    state.valueBuffer = &state.lastValue;
    state.blockFrames = numFrames;
    return true;
}

namespace
{
// What a held holder's record stands under, as one count: each part only grows, so the sum moves
// whenever one of them does. 0 is never recorded.
std::uint32_t HeldHolderInputs(const VoiceContext& voice) noexcept
{
    return voice.GetInputSerial() + ElementParamEnvelope::GetEditCount() + Element::GetParameterSetCount();
}
} // namespace

bool Element::HoldersRestFor(const ElementState& state, const VoiceContext* voice) noexcept
{
    const std::uint32_t heldUnder = state.GetHeldHoldersCount();
    return heldUnder != 0 && voice != nullptr && heldUnder == HeldHolderInputs(*voice);
}

void Element::ComputeHolders(RenderContext& context, std::uint32_t numFrames, ElementState& state) noexcept
{
    // A state that has not seen the latest values, or that a gliding holder asked for it, visits
    // every holder; otherwise only the modulated ones can bring anything new.
    const std::uint16_t seen = state.GetChangeCounter();
    state.SetChangeCounter(changeCounter);
    const bool visitAll = state.NeedsFullEvaluation() || seen != changeCounter;
    if (visitAll)
        state.SetFullEvaluation(false);

    // No holder to visit (most sources' own states, every call): the block holds its values.
    const bool maskFits = envelopes.size() <= 64;
    if (! visitAll && activeEnvelopes.empty())
    {
        state.SetConstantParameters(true);
        state.SetVaryingHolders(maskFits ? 0 : ElementState::allHolders);
        return;
    }

    // A voice state whose modulated holders were all held unvisited at its last block, nothing
    // they read having moved since: they would all be found so again, each leaving its value and
    // writing its echoes. Only the echoes are written, from the voice's record of them.
    VoiceContext* const voice = context.GetVoiceContext();
    if (! visitAll && numFrames != 0 && HoldersRestFor(state, voice))
    {
        voice->WriteHeldEchoes(state);
        state.SetConstantParameters(true);
        state.SetVaryingHolders(maskFits ? 0 : ElementState::allHolders);
        return;
    }
    const std::uint32_t inputs = voice != nullptr ? HeldHolderInputs(*voice) : 0;
    state.SetHeldHoldersCount(0);
    if (voice != nullptr)
        voice->ForgetHeldEchoes(state);
    // The record is made for a voice's own state only (a shared state serves every voice).
    bool allHeld = inputs != 0 && numFrames != 0 && &state != sharedState.get() && &state != templateState.get();

    // Holders that were not visited hold one value for the block (a gliding one asks for the
    // full visit), so the visited ones that vary are all the sub-blocks need to write.
    std::uint64_t varying = 0;

    bool constant = true;
    for (ElementParamEnvelope* holder : visitAll ? envelopes : activeEnvelopes)
    {
        ElementState* holderBase = holder->GetStateFor(context);
        if (holderBase == nullptr)
        {
            allHeld = false;
            continue;
        }

        // A holder held since it was last visited keeps its value, unvisited.
        auto& holderState = static_cast<ElementParamEnvelopeState&>(*holderBase);
        if (holderState.held && holder->HoldsUnvisited(context, numFrames, holderState, state))
        {
            for (std::size_t i = 0; allHeld && i < holderState.steadyRouteCount; ++i)
                if (float* const echo = holderState.steadyRoutes[i].echo)
                    allHeld = voice->AddHeldEcho(state, echo, std::bit_cast<float>(holderState.steadyRoutes[i].signal));
            continue;
        }
        allHeld = false;
        holder->ComputeBlock(context, numFrames, holderState, state);
        const bool perFrame = holder->GetKind() == ElementParamEnvelope::Kind::Float && holder->IsPerFrame();
        if (maskFits && ! holderState.constant && holderState.valueBuffer != nullptr && ! perFrame)
            if (const std::size_t index = HolderIndex(*holder); index < 64)
                varying |= std::uint64_t { 1 } << index;
        if (! holderState.changed)
            continue;

        if (holderState.constant)
            holder->WriteValue(state, holderState.valueBuffer[0], false);
        else if (! perFrame)
            constant = false; // per-frame parameters are read from their buffer by the element
    }

    state.SetConstantParameters(constant);
    state.SetVaryingHolders(maskFits ? varying : ElementState::allHolders);
    if (allHeld)
        state.SetHeldHoldersCount(inputs);
    else if (voice != nullptr)
        voice->ForgetHeldEchoes(state);
}

std::size_t Element::HolderIndex(const ElementParamEnvelope& holder) const noexcept
{
    return static_cast<std::size_t>(std::find(envelopes.begin(), envelopes.end(), &holder) - envelopes.begin());
}

void Element::UpdateControlSignals(RenderContext& context, ElementState& state, std::uint32_t subBlock,
                                   std::uint32_t) noexcept
{
    const std::uint64_t varying = state.GetVaryingHolders();
    if (varying == 0)
        return;

    const std::size_t count = varying == ElementState::allHolders ? envelopes.size()
                                                                  : 64 - static_cast<std::size_t>(std::countl_zero(varying));
    for (std::size_t i = 0; i < count; ++i)
    {
        if (varying != ElementState::allHolders && (varying & (std::uint64_t { 1 } << i)) == 0)
            continue;

        ElementParamEnvelope* const holder = envelopes[i];
        ElementState* holderBase = holder->GetStateFor(context);
        if (holderBase == nullptr)
            continue;

        const auto& holderState = static_cast<const ElementParamEnvelopeState&>(*holderBase);
        if (holderState.constant || holderState.valueBuffer == nullptr)
            continue;
        if (holder->GetKind() == ElementParamEnvelope::Kind::Float && holder->IsPerFrame())
            continue;

        holder->WriteValue(state, holderState.valueBuffer[subBlock], true);
    }
}

void Element::RefreshModulatedList(ElementParamEnvelope& holder)
{
    const auto it = std::find(activeEnvelopes.begin(), activeEnvelopes.end(), &holder);
    const bool listed = it != activeEnvelopes.end();

    if (holder.IsModulated() && ! listed)
        activeEnvelopes.push_back(&holder);
    else if (! holder.IsModulated() && listed)
        activeEnvelopes.erase(it);
}

} // namespace qel
