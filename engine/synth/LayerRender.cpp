// Layer: one block. The voices render sub-block by sub-block, the block split at the frames of
// queued events so that each event (a note starting a voice) acts on its exact frame.

#include <algorithm>

#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/synth/Layer.h"
#include "engine/synth/VoiceSource.h"

namespace qel
{

void Layer::Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept
{
    if (GetOutput(0) == nullptr)
    {
        eventQueue.Clear(); // nothing renders: the events would only pile up
        return;
    }

    RenderBlock(context, state, numFrames);
    FinishBlock(context, state, numFrames, IsMuted() || ! IsAudibleUnderSolo());
}

void Layer::RenderBlock(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept
{
    AllocateBuses(context, numFrames);
    RenderVoices(context, numFrames);
    RenderAuxes(context, numFrames, true);
    if (! GetBypassInsertFX())
        RenderInserts(context, numFrames);
    RenderAuxes(context, numFrames, false);
    if (! IsMuted() && IsAudibleUnderSolo())
        RenderBusSends(context, state, numFrames);
}

void Layer::RenderVoices(RenderContext& context, std::uint32_t numFrames) noexcept
{
    ScopedTrySpinLock guard(layerLock);
    if (! guard.IsLocked())
    {
        // Another thread is changing the layer: its voices skip this block and the events wait
        // (they come at frame 0 of the next block).
        eventQueue.Advance(numFrames, EventQueue::Compaction::RemoveRead);
        return;
    }

    if (endVoices.exchange(false, std::memory_order_acq_rel))
        EndAllVoicesNow();
    ApplyPendingLimit();
    MoveSyncedNotes(context, numFrames);
    eventQueue.SortPending();

    const std::uint64_t savedOffset = context.GetSubBlockOffset();
    rendering = true;

    std::uint32_t position = 0;
    while (position < numFrames)
    {
        bool handled = false;
        while (eventQueue.GetNumPending() > 0)
        {
            RenderEvent event = eventQueue.Front();
            if (event.time > position)
                break;
            eventQueue.PopFront();
            event.time = position;
            HandleEvent(context, event);
            handled = true;
        }
        const std::size_t dueBefore = dueNotes.next;
        DeliverDueNotes(context, position);
        if (handled || dueNotes.next != dueBefore)
        {
            // An event may have changed any voice (a release, a steal, a pedal): what each voice
            // promised for its next call no longer holds.
            for (VoiceAllocator::Voice& voice : allocator.GetVoices())
                voice.context->LimitNextCall(0);
        }

        std::uint64_t next = numFrames;
        if (eventQueue.GetNumPending() > 0)
            next = std::min<std::uint64_t>(next, eventQueue.Front().time);
        if (dueNotes.next < dueNotes.count)
            next = std::min<std::uint64_t>(next, dueNotes.notes[dueNotes.next].event.time);
        const auto length = static_cast<std::uint32_t>(next - position);
        RenderVoiceStretch(context, position, length);
        position += length;
    }

    rendering = false;
    if (numFrames == 0)
        RemoveFinishedVoices(); // otherwise the last stretch did, and nothing ran since
    context.ResetPosition();
    context.AdvanceSamples(static_cast<std::uint32_t>(savedOffset));
    eventQueue.Advance(numFrames, EventQueue::Compaction::RemoveRead);
}

void Layer::RenderVoiceStretch(RenderContext& context, std::uint32_t offset, std::uint32_t numFrames) noexcept
{
    // No event falls inside the stretch, so no voice starts, ends or is stolen by another's doing
    // within it: each voice renders all its frames before the next voice begins, while its states
    // are still in the cache. Every frame still receives the voices in list order, so the mix is
    // the same as sub-block by sub-block across all voices. A voice takes as many sub-blocks in
    // one call as its elements promised after its last call to render exactly as one by one.
    // A voice ends only through its own render (or before the stretch), so the list is combed
    // only when a voice was seen finished after its turn, while its context is still in the cache.
    const auto voices = allocator.GetVoices();
    bool anyFinished = numFrames == 0;
    for (VoiceAllocator::Voice& voice : voices)
    {
        VoiceContext& current = *voice.context;
        for (std::uint32_t done = 0; done < numFrames && ! current.IsFinished();)
        {
            const std::uint32_t callFrames =
                current.GetEvents().empty() ? current.GetNextCallFrames() : ProcessingElement::subBlockFrames;
            const std::uint32_t length = std::min(numFrames - done, callFrames);
            RenderVoiceCall(context, voice, offset + done, length);
            done += length;
        }
        anyFinished = anyFinished || current.IsFinished();
    }

    if (anyFinished)
        RemoveFinishedVoices();
}

void Layer::RenderVoiceCall(RenderContext& context, VoiceAllocator::Voice& voice, std::uint32_t offset,
                            std::uint32_t numFrames) noexcept
{
    context.ResetPosition();
    context.AdvanceSamples(offset);

    VoiceContext& current = *voice.context;
    context.SetVoiceContext(&current);
    context.GetVoiceScratchArena().Rewind();
    for (const RenderEvent& event : current.GetEvents())
        voice.source->ApplyVoiceEvent(context, event);
    current.ClearEvents();

    current.BeginCall();

    voice.source->RenderVoice(context, numFrames);
    if (! voice.longCalls)
        current.LimitNextCall(0);
    if (current.IsFadeDone())
        current.Kill();
    context.SetVoiceContext(nullptr);
}

} // namespace qel
