/*
 * Renders one block of a synth element, from its children to its output and meter. Process first
 * runs RenderBlock, which allocates the buses, renders children, auxes and inserts, and feeds the
 * bus sends from the mix bus. FinishBlock then applies mute fades and mixes the mix bus to the
 * output through gain and pan. The silenced flag in the state carries the mute from one block to
 * the next, and block memory comes from the context's arena.
 */
#include "engine/element/RenderContext.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/BlockParameterValue.h"
#include "engine/synth/BusRouter.h"
#include "plugin/bus/Bus.h"
#include "plugin/bus/MonitoringHelper.h"

namespace qel
{

BusMixer BasicSynthElement::GetMixSettings(RenderContext& context, const BasicSynthElementState& state) const noexcept
{
    BusMixer mixer;
    const RenderLinks& holders = GetRenderLinks();
    BlockParameterValue::ReadHolder(context, holders.gain, state.gain, state.subBlockPosition).ApplyAsGain(mixer);
    // Without a bound pan the mix is centred, whatever state.pan holds.
    if (holders.panBound)
        BlockParameterValue::ReadHolder(context, holders.pan, state.pan, state.subBlockPosition).ApplyAsPan(mixer);
    else
        mixer.pan = 0.0f;

    return mixer;
}

// Takes a snapshot of raw pointers, so a later change of envelope or output shows up in
// renderLinks only after another refresh.
void BasicSynthElement::RefreshRenderLinks(std::uint32_t count) const noexcept
{
    renderLinks.gain = gainInfo != nullptr ? gainInfo->GetEnvelope() : nullptr;
    renderLinks.pan = panInfo != nullptr ? panInfo->GetEnvelope() : nullptr;
    renderLinks.output = GetOutput(0);
    // Kept apart from the envelope pointer because a pan can exist without an envelope: pan is
    // then null but panBound is true, and the value is still read through ReadHolder.
    renderLinks.panBound = panInfo != nullptr;
    renderLinksCount = count;
}

void BasicSynthElement::DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept
{
    // Gain and Pan reach the mixer as per-frame values, so the block is never split here.
    state.subBlockPosition = 0;
    // The cast is unchecked, so the state passed in must really be a BasicSynthElementState.
    Process(context, numFrames, static_cast<BasicSynthElementState&>(state));
}

void BasicSynthElement::Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept
{
    // With no output the whole block is skipped, children included, and state.silenced keeps its
    // value.
    if (GetOutput(0) == nullptr)
        return;

    RenderBlock(context, state, numFrames);
    // Mute takes effect only at this point, so children, effects and bus sends keep rendering
    // while the element is muted.
    FinishBlock(context, state, numFrames, IsMuted());
}

void BasicSynthElement::RenderBlock(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept
{
    RenderChildrenAndEffects(context, state, numFrames);
    RenderBusSends(context, state, numFrames);
}

void BasicSynthElement::RenderChildrenAndEffects(RenderContext& context, BasicSynthElementState&,
                                                 std::uint32_t numFrames) noexcept
{
    // Buses get their memory for this block before anything renders.
    AllocateBuses(context, numFrames);
    RenderSynthChildren(context, numFrames);
    // The two aux passes differ only in the flag, so an aux runs either before or after the
    // inserts. Bypassing the inserts leaves both passes in place.
    RenderAuxes(context, numFrames, true);
    if (! GetBypassInsertFX())
        RenderInserts(context, numFrames);
    RenderAuxes(context, numFrames, false);
}

void BasicSynthElement::AllocateBuses(RenderContext& context, std::uint32_t numFrames) noexcept
{
    if (mixBus != nullptr)
        mixBus->Allocate(context.GetBlockArena(), numFrames);
    AllocateAuxBuses(context, numFrames);
}

void BasicSynthElement::AllocateEachAuxBus(RenderContext& context, std::uint32_t numFrames) noexcept
{
    for (const std::unique_ptr<Bus>& bus : auxBuses)
        if (bus != nullptr)
            bus->Allocate(context.GetBlockArena(), numFrames);
}

void BasicSynthElement::RenderSynthChildren(RenderContext& context, std::uint32_t numFrames) noexcept
{
    for (ProcessingElement* child : synthChildren)
        child->Render(context, numFrames);
}

void BasicSynthElement::RenderAuxes(RenderContext& context, std::uint32_t numFrames, bool preInsert) noexcept
{
    for (AuxEffect* aux : auxes)
        if (aux->GetPreInsert() == preInsert)
            aux->Render(context, numFrames);
}

void BasicSynthElement::RenderInserts(RenderContext& context, std::uint32_t numFrames) noexcept
{
    // A chain being edited on another thread is skipped for this block: the mix bus passes through.
    [[maybe_unused]] const bool rendered = RenderInsertChain(context, numFrames);
}

void BasicSynthElement::RenderBusSends(RenderContext& context, BasicSynthElementState& state,
                                       std::uint32_t numFrames) noexcept
{
    // A silent mix bus ends the sends early, so no router is rendered for that block.
    if (mixBus == nullptr || mixBus->IsSilent() || busRouters.empty())
        return;

    bool haveFader = false;
    BusMixer fader;
    for (std::size_t k = 0; k < busRouters.size(); ++k)
    {
        BusRouter* const router = busRouters[k];
        // Routers and buses are paired by index. If routerBuses is shorter, the routers beyond its
        // end get null and are skipped: with three routers and two buses, router 2 is passed over.
        Bus* const sendBus = k < routerBuses.size() ? routerBuses[k].get() : nullptr;
        if (sendBus == nullptr || router->IsSilent())
            continue;

        // A failed allocation costs only this send; the loop goes on with the next router.
        if (! sendBus->Allocate(context.GetBlockArena(), numFrames))
            continue;

        BusMixer mixer; // pre-fader: unity gain, centre
        if (! router->GetPreFader())
        {
            // Gain and pan are read at the first post-fader send that gets this far and reused
            // after that, so three such sends cost one read and a block with only pre-fader sends
            // costs none.
            if (! haveFader)
            {
                fader = GetMixSettings(context, state);
                haveFader = true;
            }
            mixer = fader;
        }

        // The send bus must be filled before its router renders.
        mixer.Process(*mixBus, *sendBus, numFrames, context.GetBlockArena());
        router->Render(context, numFrames);
    }
}

void BasicSynthElement::FinishBlock(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames,
                                    bool silence) noexcept
{
    if (silence)
    {
        // Muted for blocks 5 to 7, the element fades out and mixes in block 5, only feeds the
        // meter silence in 6 and 7, and fades in during block 8 if unmuted.
        if (state.silenced)
        {
            FeedOutputMeter(context, nullptr, nullptr, numFrames);
            return;
        }

        // The fade changes the mix bus itself, after the sends have taken their signal from it, so
        // they are not faded.
        if (mixBus != nullptr)
            mixBus->FadeOut(numFrames);
        MixToOutput(context, state, numFrames);
        state.silenced = true;
        return;
    }

    if (state.silenced)
    {
        if (mixBus != nullptr)
            mixBus->FadeIn(numFrames);
        state.silenced = false;
    }
    MixToOutput(context, state, numFrames);
}

void BasicSynthElement::MixToOutput(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept
{
    Bus* const output = GetOutput(0);
    if (mixBus == nullptr || output == nullptr || mixBus->IsSilent())
    {
        // Null mixer and source stand for silence, so the meter is still fed when nothing is
        // mixed.
        FeedOutputMeter(context, nullptr, nullptr, numFrames);
        return;
    }

    const BusMixer mixer = GetMixSettings(context, state);
    mixer.Process(*mixBus, *output, numFrames, context.GetBlockArena());
    FeedOutputMeter(context, &mixer, mixBus.get(), numFrames);
}

void BasicSynthElement::FeedAttachedOutputMeter(RenderContext& context, const BusMixer* mixer, Bus* source,
                                                std::uint32_t numFrames) noexcept
{
    // Once Get has returned a meter, each way out of this method must call meterHold.Done().
    MonitoringHelper* const meter = meterHold.Get([this] { return LockOutputMeter(); });
    if (meter == nullptr)
        return;

    if (! meter->IsBusEnabled(0))
    {
        meterHold.Done();
        return;
    }

    if (mixer == nullptr || source == nullptr || source->IsSilent())
    {
        meter->Capture(0, numFrames, nullptr, true);
        meterHold.Done();
        return;
    }

    // Without a meter bus nothing is captured for this block, but the hold is still given back.
    if (meterBus != nullptr)
    {
        // The post-fader copy for the meter, in buffers carved from the block arena.
        BlockArena& arena = context.GetBlockArena();
        const std::uint32_t numChannels = meterBus->GetNumChannels();
        auto* const table = static_cast<float**>(arena.Allocate(numChannels * sizeof(float*)));
        bool complete = table != nullptr;
        // Stops at the first failed allocation. A partly filled table never reaches the meter bus;
        // the meter gets silence instead.
        for (std::uint32_t c = 0; complete && c < numChannels; ++c)
        {
            // One buffer per channel: 512 frames of 4-byte floats take 2048 bytes each, so a
            // stereo meter bus needs two of them plus the pointer table.
            table[c] = static_cast<float*>(arena.Allocate(std::size_t { numFrames } * sizeof(float)));
            complete = table[c] != nullptr;
        }

        if (complete)
        {
            // The buffers must be set before Allocate and Process use the bus. They belong to the
            // arena, so nothing is freed here.
            meterBus->SetBuffers(table);
            meterBus->Allocate(numFrames);
            mixer->Process(*source, *meterBus, numFrames, arena);
            if (meterBus->IsSilent())
                meter->Capture(0, numFrames, nullptr, true);
            else
                meter->Capture(0, numFrames, meterBus->GetBuffers(), false);
        }
        else
        {
            meter->Capture(0, numFrames, nullptr, true);
        }
    }

    meterHold.Done();
}

} // namespace qel
