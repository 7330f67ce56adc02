/*
 * Splits a block at the frames where events fall, so that a command takes effect at its own offset
 * and the stretches between events are recorded and played. Events posted ahead, commands queued
 * for the next beat or bar and the host's loop wrap are first gathered into one time-ordered list.
 * The sequencer's own output goes to a separate list, merged in at the end. Command handlers leave
 * flags for timing changes and due note-offs, which the block loop acts on at the same frame.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/element/MidiStateEvents.h"
#include "engine/element/RenderContext.h"
#include "engine/events/EventListEdit.h"
#include "engine/sequencers/SequencerBase.h"

namespace qel
{

namespace sequencer_processing
{
// Frames ahead as the unsigned 32-bit count the queues compare with; a negative or NaN distance
// is now, a distance beyond the range never.
std::uint32_t FramesAhead(double frames) noexcept
{
    if (! (frames > 0.0))
        return 0;
    // The range test comes before the cast because converting a double outside the target's range
    // is undefined.
    return frames >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(frames);
}

double BeatsPerSample(const RenderContext& context) noexcept
{
    const double rate = static_cast<double>(context.GetSampleRate());
    // At tempo 120 and 48000 Hz this is 120 / 60 / 48000, or 1/24000 beat per frame. A sample rate
    // of 0 gives 0 instead of a division by zero.
    return rate > 0.0 ? static_cast<double>(context.tempo) / 60.0 / rate : 0.0;
}

bool IsTransportPlaying(const RenderContext& context) noexcept
{
    return context.playState == PlayState::Playing;
}
} // namespace sequencer_processing

void SequencerBase::AddEvent(const RenderEvent& event)
{
    // Kept in time order, so an event posted late never holds back those due before it.
    if (! pending.InsertByTime(event))
        dropped.fetch_add(1, std::memory_order_relaxed);
}

void SequencerBase::AppendOrCount(EventBuffer& events, const RenderEvent& event) noexcept
{
    if (! AppendBlockEvent(events, event))
        dropped.fetch_add(1, std::memory_order_relaxed);
}

void SequencerBase::SendNoteOff(std::int32_t note, EventBuffer& output, std::uint32_t offset) noexcept
{
    RenderEvent off{};
    off.type = EventType::NoteOff;
    off.time = offset;
    off.input = GetMidiInput();
    off.channel = GetMidiChannel();
    off.id = -1;
    off.data1 = note;
    off.data2 = 0;
    off.vol = 1.0f;
    AppendOrCount(output, off);
}

double SequencerBase::GetBeatPositionAt(const RenderContext& context, std::uint32_t p, double base) noexcept
{
    const double s = sequencer_processing::BeatsPerSample(context);
    const double x = base + s * static_cast<double>(p);
    const double loopEnd = std::max(context.loopStart, context.loopEnd);
    const double length = loopEnd - context.loopStart;
    if (! context.looping || ! sequencer_processing::IsTransportPlaying(context) || ! (length > 0.0))
        return x;
    // A base more than one sample outside the loop runs straight on without wrapping.
    if (base < context.loopStart - s || base > loopEnd + s)
        return x;
    // As many whole loops back as it takes to fall below the end, however short the loop.
    const double limit = loopEnd - s;
    if (! (x >= limit))
        return x;
    // With a loop from 0 to 4, s = 0.25, base = 3.5 and p = 3, x is 4.25 and limit 3.75: floor(0.5
    // / 4) + 1 is one loop back, giving 0.25.
    double wrapped = x - (std::floor((x - limit) / length) + 1.0) * length;
    while (wrapped >= limit)
        wrapped -= length;
    return wrapped;
}

// Releases the whole queue at one frame or leaves it untouched for a later block. True tells the
// caller that the block's list needs sorting again.
bool SequencerBase::ReleaseQueue(FixedEventList<queueCapacity>& queue, double framesAhead, std::uint32_t numFrames,
                                 EventBuffer& events) noexcept
{
    if (queue.empty())
        return false;
    const std::uint32_t f = sequencer_processing::FramesAhead(framesAhead);
    if (f >= numFrames)
        return false;
    for (RenderEvent e : queue.Events())
    {
        e.time = f;
        AppendOrCount(events, e);
    }
    queue.clear();
    return true;
}

void SequencerBase::ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    using sequencer_processing::IsTransportPlaying;
    const double tempo = static_cast<double>(context.tempo);
    const double rate = static_cast<double>(context.GetSampleRate());
    // Set before any handler runs: command offsets, relocation and the advance of position below
    // all use this member.
    beatsPerSample = sequencer_processing::BeatsPerSample(context);
    if (context.positionChanged)
        SetTimingChanged();

    BeginBlock(context, numFrames);

    // Due events are appended at the end of the list whatever their time, so anything pending
    // calls for the sort below.
    bool resort = ! pending.empty();
    std::size_t due = 0;
    while (due < pending.size() && pending.Events()[due].time < numFrames)
        AppendOrCount(events, pending.Events()[due++]);
    // In a block of 512 frames an event at 700 stays and becomes 188 for the next block.
    pending.EraseFront(due);
    for (RenderEvent& e : pending.Events())
        e.time -= numFrames; // all left are due at or after numFrames: they are in time order

    resort = ReleaseQueue(nextBeatQueue, context.samplesToNextBeat, numFrames, events) || resort;
    resort = ReleaseQueue(nextBarQueue, context.samplesToNextBar, numFrames, events) || resort;

    if (context.looping && IsTransportPlaying(context) && tempo > 0.0)
    {
        const double d = context.loopEnd - context.beatPosition;
        if (d >= 0.0 && d < static_cast<double>(numFrames) * beatsPerSample)
        {
            // 0.01 beat before the loop end at tempo 120 and 48000 Hz is 240 frames. Rounding to
            // the nearest frame can reach numFrames, hence the second test.
            const double f = std::floor(d * 60.0 * rate / tempo + 0.5);
            if (f < static_cast<double>(numFrames))
            {
                RenderEvent wrap{};
                wrap.type = EventType::HostLoopWrap;
                wrap.time = static_cast<std::uint64_t>(f);
                AppendOrCount(events, wrap);
                resort = true;
            }
        }
    }
    if (resort)
        SortByTime(events);

    EventBuffer output = MakeBlockEventBuffer(context);
    try
    {
        output.reserve(outputReserve);
    }
    catch (...)
    {
        // No block memory: the sequencer's own events of this block are the ones lost.
    }

    // The output note state follows the sequencer's own events as the block goes, so a stop or a
    // relocation ends exactly the notes still sounding at its offset, whatever the block size.
    std::size_t noted = 0;
    // Reads on from where it last stopped, so each output event counts once. Until the final sort,
    // output may only be appended to.
    const auto catchUp = [&]() noexcept {
        for (; noted < output.size(); ++noted)
            ProcessMidiStateEvent(outputNotes, context, output[noted]);
    };

    std::uint32_t p = 0;
    std::size_t i = 0;
    // The events of the stretch [p, q) a recording takes: [first, last) of the list.
    std::size_t first = 0;
    std::size_t last = 0;
    while (numFrames > 0)
    {
        std::uint32_t q = numFrames;
        if (i < events.size())
        {
            const auto t = static_cast<std::uint32_t>(events[i].time);
            // Each pass handles at most one event, so events on the same frame take successive
            // passes with nothing played between them.
            if (p >= t)
            {
                // The notes written so far must be in outputNotes first: a stop looks there to
                // decide whether note-offs are due.
                catchUp();
                const RenderEvent event = events[i];
                ++i;
                // The range test relies on the order of the enumerators. These commands may wait
                // for a beat or bar; the others act at once.
                if ((event.type >= EventType::StartLoopPlayers && event.type <= EventType::RecordStop) ||
                    event.type == EventType::SelectSequence)
                    RouteCommandEvent(context, event);
                else
                    HandleCommandEvent(context, event);
            }
            // With 512 frames, events at 0 and 100 and playback on, the passes handle the first,
            // play 0 to 99, handle the second, then play 100 to 511.
            q = std::min(t, numFrames);
            if (i >= events.size())
                q = numFrames;
        }

        catchUp();
        if (stopNoteOff)
        {
            EndSoundingNotes(output, p);
            stopNoteOff = false;
        }
        // Done after the event and before Play, so a start, wrap or new selection is heard from
        // its own frame. The exchange clears the flag in the same step, so a request set meanwhile
        // is kept for a later pass.
        if (timingChanged.exchange(false, std::memory_order_relaxed))
        {
            OnTempoChanged(context);
            Locate(output, p, RelocationPosition(context, p));
        }
        if (playing == 1 && q > p)
        {
            const std::uint32_t m = q - p;
            if (GetRecord() && recordingAllowed)
            {
                // p only grows and the list is sorted, so both indices move forward only and the
                // block's events are scanned once in all.
                while (first < events.size() && events[first].time < p)
                    ++first;
                // Stretches that were not recorded leave last behind; without this, last - first
                // could underflow.
                last = std::max(last, first);
                while (last < events.size() && events[last].time < q)
                    ++last;
                Record(context, std::span<const RenderEvent>(events.data() + first, last - first), m, p);
            }
            Play(context, output, m, p);
            position += static_cast<double>(m) * beatsPerSample;
        }
        // A handled event gives a q at or before p; the maximum keeps p from going back.
        p = std::max(p, q);
        if (q >= numFrames)
            break;
    }

    EndBlock();

    // Must precede the sort, which would move events not yet read by index.
    catchUp();
    // Both lists are in time order: merged in one pass, however the sequencer's events fall
    // among the block's.
    SortByTime(output);
    if (! MergeBlockEvents(events, output))
        dropped.fetch_add(static_cast<std::uint32_t>(output.size()), std::memory_order_relaxed);
    if (playing == 1)
        publishedPosition.store(position, std::memory_order_relaxed);
}

void SequencerBase::Reset()
{
    EventProcessor::Reset();
    outputNotes.ResetNotes();
    stopNoteOff = false;
}

// Sends one note-off for each note still counted or sustained. The reset is immediate, so a second
// call at the same frame, as when a stop and a relocation coincide, finds nothing to end.
void SequencerBase::EndSoundingNotes(EventBuffer& output, std::uint32_t offset) noexcept
{
    if (outputNotes.IsAnyNoteHeld())
        for (std::int32_t note = 0; note < MidiState::numNotes; ++note)
        {
            const MidiState::NoteSlot& slot = outputNotes.GetNote(note);
            if (slot.count != 0 || slot.sustained != 0)
                SendNoteOff(note, output, offset);
        }
    outputNotes.ResetNotes();
}

// position is set before OnLocate, so an override can read the new place. Note-offs for the old
// place are already in output by then.
void SequencerBase::Locate(EventBuffer& output, std::uint32_t offset, double newPosition) noexcept
{
    position = newPosition;
    EndSoundingNotes(output, offset);
    stopNoteOff = false;
    publishedPosition.store(position, std::memory_order_relaxed);
    OnLocate(output, offset);
}

// Gives the beat at the offset, either on the host's timeline with its loop applied or counted
// from startPosition. A running beat of 10 with startPosition 8 gives 2 at offset 0.
double SequencerBase::RelocationPosition(const RenderContext& context, std::uint32_t offset) const noexcept
{
    if (followsTransport)
        return GetBeatPositionAt(context, offset, playing == 1 ? context.beatPosition : context.songPosition);
    return std::max(context.GetRunningBeatPosition() - startPosition + static_cast<double>(offset) * beatsPerSample,
                    0.0);
}

// Input 0 acts now, 1 waits for the next beat, any other value for the next bar.
void SequencerBase::RouteCommandEvent(RenderContext& context, const RenderEvent& event) noexcept
{
    if (event.input == 0)
    {
        HandleCommandEvent(context, event);
        return;
    }
    RenderEvent queued = event;
    // ReleaseQueue fills in the time, and input 0 makes the command act when it comes through the
    // block loop again instead of being queued once more.
    queued.time = 0;
    queued.input = 0;
    if (! (event.input == 1 ? nextBeatQueue : nextBarQueue).Push(queued))
        dropped.fetch_add(1, std::memory_order_relaxed);
}

void SequencerBase::HandleCommandEvent(RenderContext& context, const RenderEvent& event) noexcept
{
    const double g = context.GetRunningBeatPosition() + static_cast<double>(event.time) * beatsPerSample;
    switch (event.type)
    {
        case EventType::StartLoopPlayers:
        case EventType::TransportStart:
        {
            followsTransport = event.channel == 0;
            startPosition = g;
            const double offset = LoopPlayersStart::Read(event).startOffsetBeats;
            // Starting earlier on paper moves playback forward: g = 10 and an offset of 1.5 give
            // 8.5, so the relocation lands on 1.5. The offset is limited to g, which keeps
            // startPosition from going below 0.
            if (event.channel != 0 && offset != 0.0)
                startPosition = g - std::min(g, offset);
            // A start while already playing only relocates; the hook runs on the change from
            // stopped.
            if (playing == 0)
                OnTransportStart(context, event);
            SetTimingChanged();
            playing = 1;
            break;
        }
        case EventType::StopLoopPlayers:
        case EventType::TransportStop:
            startPosition = g;
            if (playing == 1)
            {
                playing = 0;
                OnTransportStop(context, event);
                // The block loop sends the note-offs in this same pass, at the frame of the stop.
                if (outputNotes.IsAnyNoteHeld())
                    stopNoteOff = true;
            }
            SetRecord(false);
            break;
        case EventType::RecordStart:
            SetRecord(true);
            // The flag is set before either call, so whoever they reach finds the snapshot due.
            undoSnapshotDue.store(true, std::memory_order_release);
            OnUndoSnapshotRequested();
            undoSnapshotRequest();
            break;
        case EventType::RecordStop: SetRecord(false); break;
        case EventType::HostLoopWrap: SetTimingChanged(); break;
        case EventType::SelectSequence: SetCurrentSequenceable(event.channel); break;
        default: break;
    }
}

} // namespace qel
