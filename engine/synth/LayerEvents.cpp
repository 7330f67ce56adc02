// Layer: the events of a block. HandleEvents queues them; Render takes them at their frames and
// hands them here (HandleEvent): enable switches, notes through the per-key lists with sustain,
// controllers 64, 120 and 123, events routed to single voices, and the rest to every keygroup.

#include <algorithm>
#include <cmath>

#include "engine/element/ArenaBlockReserve.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/synth/Layer.h"
#include "engine/synth/VoiceSource.h"

namespace qel
{

namespace
{
constexpr int sustainController = 64;
constexpr int allSoundOffController = 120;
constexpr int allNotesOffController = 123;

bool IsNoteOff(const RenderEvent& event) noexcept
{
    return event.type == EventType::NoteOff || (event.type == EventType::NoteOn && event.data2 <= 0);
}

bool IsLayerController(const RenderEvent& event) noexcept
{
    return event.type == EventType::Controller &&
           (event.data1 == sustainController || event.data1 == allSoundOffController ||
            event.data1 == allNotesOffController);
}

// Continuous controller, pressure and bend values: a later value of the same stream supersedes
// them, so they give way first when the queue is full.
bool IsExpendableEvent(const RenderEvent& event) noexcept
{
    switch (event.type)
    {
        case EventType::PolyPressure:
        case EventType::ChannelPressure:
        case EventType::PitchBend:
            return true;
        case EventType::Controller:
            return ! IsLayerController(event);
        default:
            return false;
    }
}

} // namespace

std::size_t Layer::EventQueueCapacityFor(std::size_t numHostEvents, std::uint32_t voiceLimit) noexcept
{
    return std::max(eventQueueCapacity, numHostEvents + 2 * static_cast<std::size_t>(voiceLimit));
}

void Layer::OnPrepare(std::uint16_t blockSize, float sampleRate)
{
    std::uint32_t limit = 0;
    {
        const ScopedSpinLock hold(layerLock);
        // The voices the allocator can hold bound the queue, whatever polyphony was asked for.
        limit = std::max(GetVoiceLimit(), allocator.GetVoiceLimit());
        eventQueue.Reserve(EventQueueCapacityFor(hostEventsPerBlock, limit));
    }
    // Voices whose states outgrow their arena's first block grow it from the reserve on the audio
    // thread: room for a few more blocks per voice, made here.
    ArenaBlockReserve::GetInstance().TopUp(static_cast<std::size_t>(limit) * arenaBlocksPerVoice);
    BasicSynthElement::OnPrepare(blockSize, sampleRate);
}

void Layer::HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    // Parameter events of the layer itself act now; the keygroups get everything in Render, at
    // its frame, instead of through the synth-child path of the base.
    ProcessingElement::HandleEvents(context, events, numFrames);
    for (const RenderEvent& event : events)
        if (! eventQueue.PushMakingRoom(event, &IsExpendableEvent))
            droppedEvents.fetch_add(1, std::memory_order_relaxed);
}

void Layer::HandleEvent(RenderContext& context, const RenderEvent& event) noexcept
{
    if (event.type == EventType::SetElementActive)
    {
        const ElementActivation activation = ElementActivation::Read(event);
        if (activation.target == this)
            SetEnabled(activation.active);
        return;
    }

    const bool noteOff = IsNoteOff(event);
    if (! IsEnabled())
    {
        // A disabled layer still lets held notes end and still follows the pedal and panic.
        const bool heldKey =
            noteOff && event.data1 >= 0 && event.data1 < 128 && keyStates[static_cast<std::size_t>(event.data1)].down;
        if (! heldKey && ! IsLayerController(event))
            return;
    }

    if (noteOff)
    {
        HandleNoteOff(context, event);
        return;
    }

    switch (event.type)
    {
        case EventType::NoteOn:
            HandleNoteOn(context, event);
            return;

        case EventType::Controller:
            HandleController(context, event);
            SendToAllKeygroups(context, event);
            return;

        case EventType::VoiceGain:
            RouteToVoices(event, VoiceGainCommand::Read(event).voiceId);
            return;

        case EventType::FloatParameterChange:
        case EventType::IntParameterChange:
        case EventType::BoolParameterChange:
        {
            const ParameterChange change = ParameterChange::Read(event);
            if (change.voiceAddressed)
                RouteToVoices(event, change.voiceId);
            else
                SendToAllKeygroups(context, event);
            return;
        }

        case EventType::TransportStop:
            ReleaseAllVoices(context, event);
            SendToAllKeygroups(context, event);
            return;

        default:
            SendToAllKeygroups(context, event);
            return;
    }
}

//==================================================================================================
// Notes

void Layer::HandleNoteOn(RenderContext& context, const RenderEvent& event) noexcept
{
    const int key = event.data1;
    if (key < 0 || key > 127 || GetMidiMute())
        return;
    if (key < lowKey || key > highKey || event.data2 < lowVelocity || event.data2 > highVelocity)
        return;

    KeyState& state = keyStates[static_cast<std::size_t>(key)];
    // A synced note-on coming back at its beat is the same key press, already recorded.
    if (event.noteFlag == 0)
    {
        state.noteOnPosition = context.GetSamplePosition() + event.time;
        state.noteOnValid = true;
        state.noteOffValid = false;
        state.down = true;
        state.velocity = event.data2;
        PushNote(key);
    }

    RenderEvent curved = event;
    curved.data2 = ApplyVelocityCurve(event.data2);
    for (const KeygroupEntry& entry : keyLists[static_cast<std::size_t>(key)])
        if (entry.source->GetTriggerMode() == 0 && curved.data2 >= entry.lowVelocity &&
            curved.data2 <= entry.highVelocity)
            entry.source->HandleEvent(context, curved);

    if (event.noteFlag == 0)
        previousNote = key;
}

void Layer::HandleNoteOff(RenderContext& context, const RenderEvent& event) noexcept
{
    const int key = event.data1;
    if (key < 0 || key > 127)
        return;

    KeyState& state = keyStates[static_cast<std::size_t>(key)];
    if (state.down)
    {
        state.down = false;
        state.noteOffPosition = context.GetSamplePosition() + event.time;
        state.noteOffValid = true;
    }
    // A key not down here (a repeated note-off, or a note this layer never saw) is passed on all
    // the same: the keygroups may still hold synced notes of it. The pedal holds it like any.

    if (sustainDown)
    {
        state.sustained = true; // released when the pedal goes up
        return;
    }

    DispatchNoteOff(context, event);
}

void Layer::DispatchNoteOff(RenderContext& context, const RenderEvent& event) noexcept
{
    const int key = event.data1;
    const KeyState& state = keyStates[static_cast<std::size_t>(key)];

    RenderEvent noteOff = event;
    noteOff.type = EventType::NoteOff;

    for (const KeygroupEntry& entry : keyLists[static_cast<std::size_t>(key)])
    {
        const int triggerMode = entry.source->GetTriggerMode();
        if (triggerMode == 0)
        {
            entry.source->HandleEvent(context, noteOff);
            continue;
        }

        // A key the layer never saw pressed since it was prepared or reset has nothing to
        // release: a note-off of a note ended by a flush (a script letting go of the keys it
        // held as it hears the panic) starts no release sample.
        if (! state.noteOnValid)
            continue;
        // Release triggers sound with the note's own velocity (modes 1, 2) or the release
        // velocity (3, 4); a release velocity of 0 means "not given" and counts as 100.
        int velocity = (triggerMode == 1 || triggerMode == 2) ? state.velocity : event.data2;
        if (velocity <= 0)
            velocity = 100;
        velocity = ApplyVelocityCurve(velocity);
        if (velocity < entry.lowVelocity || velocity > entry.highVelocity)
            continue;

        RenderEvent trigger = noteOff;
        trigger.data2 = velocity;
        entry.source->HandleEvent(context, trigger);
    }

    RemoveNote(key);
}

void Layer::PushNote(int key) noexcept
{
    RemoveNote(key);
    if (noteStackSize < static_cast<int>(noteStack.size()))
        noteStack[static_cast<std::size_t>(noteStackSize++)] = static_cast<std::int8_t>(key);
}

void Layer::RemoveNote(int key) noexcept
{
    const auto end = noteStack.begin() + noteStackSize;
    const auto it = std::find(noteStack.begin(), end, static_cast<std::int8_t>(key));
    if (it == end)
        return;
    std::copy(it + 1, end, it);
    --noteStackSize;
}

//==================================================================================================
// Controllers and other events

void Layer::HandleController(RenderContext& context, const RenderEvent& event) noexcept
{
    switch (event.data1)
    {
        case sustainController:
        {
            const bool down = event.data2 >= 64;
            if (down == sustainDown)
                return;
            sustainDown = down;
            if (down)
                return;

            // Pedal up: every key whose note-off waited and that is not pressed again ends now.
            for (int key = 0; key < 128; ++key)
            {
                KeyState& state = keyStates[static_cast<std::size_t>(key)];
                if (! state.sustained)
                    continue;
                state.sustained = false;
                if (state.down)
                    continue;

                // A note record of its own rather than a copy of the controller's: the controller
                // carries no note gain (0), which would silence the release triggers it starts.
                RenderEvent noteOff;
                noteOff.type = EventType::NoteOff;
                noteOff.time = event.time;
                noteOff.input = event.input;
                noteOff.channel = event.channel;
                noteOff.layer = event.layer;
                noteOff.data1 = key;
                noteOff.vol = 1.0f;
                DispatchNoteOff(context, noteOff);
            }
            return;
        }

        case allSoundOffController:
            for (VoiceAllocator::Voice& voice : allocator.GetVoices())
                if (! voice.context->IsFinished() && ! voice.context->IsFading())
                    StealVoice(voice);
            return;

        case allNotesOffController:
            for (KeyState& state : keyStates)
                state.sustained = false;
            ReleaseAllVoices(context, event);
            return;

        default:
            return;
    }
}

void Layer::RouteToVoices(const RenderEvent& event, std::int32_t voiceId) noexcept
{
    for (VoiceAllocator::Voice& voice : allocator.GetVoices())
        if (voice.context->GetId() == voiceId && ! voice.context->IsFinished())
            voice.context->AddEvent(event);
}

void Layer::SendToAllKeygroups(RenderContext& context, const RenderEvent& event) noexcept
{
    for (VoiceSource* keygroup : keygroups)
        keygroup->HandleEvent(context, event);
}

//==================================================================================================
// Synced notes

void Layer::QueueSyncedNote(RenderContext&, const RenderEvent& noteOn, int syncMode, VoiceSource& keygroup) noexcept
{
    SyncedList* list = syncMode == 1 ? &nextBeatNotes : syncMode == 2 ? &nextBarNotes : nullptr;
    if (list == nullptr || list->count == list->notes.size())
        return;
    list->notes[list->count++] = {noteOn, &keygroup};
}

void Layer::CancelSyncedNotes(RenderContext&, const RenderEvent& noteOff, int syncMode) noexcept
{
    SyncedList* list = syncMode == 1 ? &nextBeatNotes : syncMode == 2 ? &nextBarNotes : nullptr;
    if (list == nullptr)
        return;

    const auto begin = list->notes.begin();
    const auto end = std::remove_if(begin, begin + static_cast<std::ptrdiff_t>(list->count),
                                    [&noteOff](const SyncedNote& n) { return n.event.data1 == noteOff.data1; });
    list->count = static_cast<std::size_t>(end - begin);
}

void Layer::MoveSyncedNotes(RenderContext& context, std::uint32_t numFrames) noexcept
{
    // A delayed note goes back to the keygroup that delayed it, not through the layer's note
    // handling again: that would curve its velocity twice and start it in every keygroup of the key.
    dueNotes.count = 0;
    dueNotes.next = 0;
    const auto move = [this, numFrames](SyncedList& list, double framesToPoint)
    {
        if (list.count == 0 || ! (framesToPoint >= 0.0) || framesToPoint >= static_cast<double>(numFrames))
            return;
        const auto offset = static_cast<std::uint64_t>(std::floor(framesToPoint));
        for (std::size_t i = 0; i < list.count; ++i)
        {
            SyncedNote note = list.notes[i];
            note.event.time = offset;
            note.event.noteFlag = 1;
            dueNotes.notes[dueNotes.count++] = note;
        }
        list.count = 0;
    };

    // Each list falls on one frame: the earlier list goes first, so the due notes are in frame
    // order without sorting (a sort could take memory on the audio thread).
    if (context.samplesToNextBar < context.samplesToNextBeat)
    {
        move(nextBarNotes, context.samplesToNextBar);
        move(nextBeatNotes, context.samplesToNextBeat);
    }
    else
    {
        move(nextBeatNotes, context.samplesToNextBeat);
        move(nextBarNotes, context.samplesToNextBar);
    }
}

void Layer::DeliverDueNotes(RenderContext& context, std::uint32_t position) noexcept
{
    while (dueNotes.next < dueNotes.count && dueNotes.notes[dueNotes.next].event.time <= position)
    {
        SyncedNote& note = dueNotes.notes[dueNotes.next++];
        if (note.keygroup == nullptr || ! IsEnabled())
            continue;
        note.event.time = position;
        note.keygroup->HandleEvent(context, note.event);
    }
}

void Layer::ForgetSyncedNotes(const VoiceSource& keygroup) noexcept
{
    for (SyncedList* list : {&nextBeatNotes, &nextBarNotes})
    {
        const auto begin = list->notes.begin();
        const auto end = std::remove_if(begin, begin + static_cast<std::ptrdiff_t>(list->count),
                                        [&keygroup](const SyncedNote& n) { return n.keygroup == &keygroup; });
        list->count = static_cast<std::size_t>(end - begin);
    }
    for (std::size_t i = 0; i < dueNotes.count; ++i)
        if (dueNotes.notes[i].keygroup == &keygroup)
            dueNotes.notes[i].keygroup = nullptr;
}

} // namespace qel
