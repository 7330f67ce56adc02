#include <algorithm>
#include <cmath>
#include <span>

#include "engine/element/RenderContext.h"
#include "engine/events/EventListEdit.h"
#include "engine/events/Groove.h"
#include "engine/sequencers/SequencerTrack.h"
#include "engine/sequencers/StepDivision.h"

namespace qel
{

namespace track_playback
{
// A rounded (or truncated) value clamped into lo..hi; NaN gives lo.
std::int32_t ClampedInt(double x, std::int32_t lo, std::int32_t hi) noexcept
{
    if (! (x >= static_cast<double>(lo)))
        return lo;
    return x >= static_cast<double>(hi) ? hi : static_cast<std::int32_t>(x);
}

// Recorded values come back as they were recorded: controllers and bends round.
std::int32_t ControllerValue(double value) noexcept
{
    return ClampedInt(std::floor(value * 127.0 + 0.5), 0, 127);
}

std::int32_t BendValue(double bend) noexcept
{
    return ClampedInt(std::floor(bend * (bend > 0.0 ? 8191.0 : 8192.0) + 8192.0 + 0.5), 0, 16383);
}

double Wrap(double position, double length) noexcept
{
    const double wrapped = std::fmod(position, length);
    return wrapped < 0.0 ? wrapped + length : wrapped;
}

} // namespace track_playback

bool SequencerTrack::EndsLater(const SoundingNote& a, const SoundingNote& b) noexcept
{
    return a.end > b.end || (a.end == b.end && a.order > b.order);
}

bool SequencerTrack::AddSounding(double end, std::int32_t note) noexcept
{
    if (sounding.size() == sounding.capacity())
        return false;
    sounding.push_back({end, startedNotes++, note});
    std::push_heap(sounding.begin(), sounding.end(), &SequencerTrack::EndsLater);
    ++noteVisits;
    return true;
}

void SequencerTrack::FlushSounding(EventBuffer& output, std::uint32_t offset) noexcept
{
    // Earliest end first; notes ending together in the order they began.
    std::sort(sounding.begin(), sounding.end(), [](const SoundingNote& a, const SoundingNote& b) { return EndsLater(b, a); });
    for (const SoundingNote& n : sounding)
    {
        ++noteVisits;
        if (n.note >= 0 && n.note < 128 && endedByBase[static_cast<std::size_t>(n.note)] > 0)
        {
            --endedByBase[static_cast<std::size_t>(n.note)];
            continue;
        }
        (void) AppendBlockEvent(output, MakeEvent(EventType::NoteOff, offset, n.note, 0));
    }
    sounding.clear();
    endedByBase.fill(0);
}

RenderEvent SequencerTrack::MakeEvent(EventType type, std::uint32_t offset, std::int32_t data1,
                                      std::int32_t data2) const noexcept
{
    RenderEvent e{};
    e.type = type;
    e.time = offset;
    e.input = GetMidiInput();
    e.channel = GetMidiChannel();
    e.id = -1;
    e.data1 = data1;
    e.data2 = data2;
    e.vol = 1.0f;
    return e;
}

void SequencerTrack::Reset()
{
    sounding.clear();
    endedByBase.fill(0);
    held.clear();
    controllers.clear();
    flush = false;
    waiting = false;
    loopsBehind = 0;
    // The patterns are read where the block may read them.
    resyncRequested.store(true, std::memory_order_release);
    SequencerBase::Reset();
}

void SequencerTrack::SendNoteOff(std::int32_t note, EventBuffer& output, std::uint32_t offset) noexcept
{
    SequencerBase::SendNoteOff(note, output, offset);
    // A stop or a relocation ends what sounds; the flush that follows it (this relocation's, or
    // the next start's) sends no second note-off for an entry of this number.
    if (note >= 0 && note < 128 && endedByBase[static_cast<std::size_t>(note)] < 0xFFFF)
        ++endedByBase[static_cast<std::size_t>(note)];
}

void SequencerTrack::OnLocate(EventBuffer&, std::uint32_t) noexcept
{
    ResyncPlayIndex();
    if (! sounding.empty())
    {
        flush = true;
        held.clear();
    }
    else
        endedByBase.fill(0);
    if (GetChaseOnLocate())
        chase = true;
}

void SequencerTrack::BeginBlock(RenderContext&, std::uint32_t) noexcept
{
    takenThisBlock = 0;
    commands.ExecuteAll(*this);
    if (resyncRequested.exchange(false, std::memory_order_acquire))
        ResyncPlayIndex();
}

void SequencerTrack::ChaseNotes(RenderContext& context, std::uint32_t offset, EventBuffer& output) noexcept
{
    const Sequence* sequence = Current();
    const double b = GetBeatPositionAt(context, offset, context.beatPosition);
    const auto first = sequence->FindCovering(b);
    if (! first)
        return;
    for (std::size_t i = *first; i < sequence->GetNumEvents(); ++i)
    {
        const SequenceEvent& e = *sequence->GetEvent(i);
        if (e.type != SequenceEvent::Type::Note || ! (e.position <= b && b < e.position + e.length))
            continue;
        RenderEvent on = MakeEvent(EventType::NoteOn, 0, e.note,
                                   track_playback::ClampedInt(std::floor(e.velocity * 127.0 + 0.5), 1, 127));
        on.payloadKind = NotePayloadKind::PartWay;
        on.elapsed = std::max(b - e.position, 0.0);
        if (sounding.size() < sounding.capacity() && AppendBlockEvent(output, on))
            (void) AddSounding(e.position + e.length, e.note);
        break;
    }
    SortByTime(output);
}

void SequencerTrack::Play(RenderContext& context, EventBuffer& output, std::uint32_t numFrames,
                          std::uint32_t offset) noexcept
{
    using track_playback::ClampedInt;
    const Sequence* sequence = Current();
    if (sequence == nullptr)
    {
        playIndex = 0;
        return;
    }
    const double tempo = static_cast<double>(context.tempo);
    const double rate = static_cast<double>(context.GetSampleRate());
    if (! (tempo > 0.0 && rate > 0.0))
        return;
    const double m = rate * 60.0 / tempo;
    const double length = sequence->GetLength();
    const std::uint32_t playEnd = sequence->GetPlayEnd();
    double r = static_cast<double>(numFrames) / m;
    const double b = static_cast<double>(offset);
    const std::uint32_t blockEnd = offset + numFrames;

    const Groove* groove = GetGroove();
    const double depth = groove != nullptr
                             ? static_cast<double>(GetGroovePositionDepth()) * static_cast<double>(groove->GetPositionDepth())
                             : 0.0;
    const auto shift = [&](double beats) noexcept { return groove != nullptr ? groove->ShiftPosition(beats, depth) : beats; };

    // Frames into the block of a beat distance into the stretch: rounded, as the products are
    // meant to be whole frames and would lose one to rounding error if truncated; always a frame
    // of this block.
    const auto frameAt = [&](double beats) noexcept {
        const double frames = std::floor(beats * m + 0.5);
        return offset + static_cast<std::uint32_t>(std::clamp(frames, 0.0, static_cast<double>(numFrames - 1)));
    };

    // The sounding notes whose shifted end comes before the pass end and at or before frame limit
    // end there, earliest first: before the events of their frame, after their own note-on.
    const auto endNotes = [&](double passEnd, double u, double sum, std::uint32_t limit) noexcept {
        while (! sounding.empty())
        {
            ++noteVisits;
            const SoundingNote& first = sounding.front();
            const double e = shift(first.end);
            if (e >= passEnd)
                return;
            const std::uint32_t at = frameAt(std::max(e - u, 0.0) + sum);
            // No block memory: the note ends at the next flush instead.
            if (at > limit || ! AppendBlockEvent(output, MakeEvent(EventType::NoteOff, at, first.note, 0)))
                return;
            std::pop_heap(sounding.begin(), sounding.end(), &SequencerTrack::EndsLater);
            sounding.pop_back();
        }
    };

    double sum = 0.0;
    while (r > 0.0)
    {
        const double u = std::fmod(GetPosition() + sum, length);
        const std::uint32_t startOffset = frameAt(sum);
        const double g = b + std::floor(sum * m + 0.5);
        const double passBeats = std::min(length - u, r);
        const double end = u + passBeats;
        const std::size_t passStart = output.size();

        if (flush)
        {
            flush = false;
            FlushSounding(output, startOffset);
        }
        if (chase)
        {
            ChaseNotes(context, startOffset, output);
            chase = false;
        }

        while (true)
        {
            if (playIndex >= playEnd)
            {
                // A loop that ended while its events waited is done: the next one's follow.
                if (loopsBehind == 0 || playEnd == 0)
                    break;
                --loopsBehind;
                playIndex = 0;
                continue;
            }
            const SequenceEvent& e = *sequence->GetEvent(playIndex);
            const double at = b + std::floor((sum - u - static_cast<double>(loopsBehind) * length + shift(e.position)) * m + 0.5);
            if (! (at < static_cast<double>(blockEnd)))
            {
                if (loopsBehind == 0)
                    waiting = false;
                break;
            }
            // Before the stretch: a replacing recording wipes it before it could sound, and an
            // event the groove moved back into a stretch already played is left out; one that
            // waited for a block's share plays at once.
            const bool late = at < g;
            if (replacing || (late && ! waiting))
            {
                ++playIndex;
                continue;
            }
            if (takenThisBlock >= maxEventsPerBlock)
            {
                waiting = true;
                break;
            }
            if (! late)
                waiting = false;
            ++playIndex;
            ++takenThisBlock;
            const auto i = static_cast<std::uint32_t>(late ? g : at);
            endNotes(end, u, sum, i);
            switch (e.type)
            {
                case SequenceEvent::Type::Note:
                    // A note that could not be ended later is not started.
                    if (sounding.size() < sounding.capacity() &&
                        AppendBlockEvent(output, MakeEvent(EventType::NoteOn, i, e.note,
                                                           ClampedInt(std::trunc(e.velocity * 126.0 + 1.0), 1, 127))))
                        // One that waited keeps its length from where it starts.
                        (void) AddSounding(late ? u + e.length : e.position + e.length, e.note);
                    break;
                case SequenceEvent::Type::ControlChange:
                    (void) AppendBlockEvent(output, MakeEvent(EventType::Controller, i, e.cc,
                                                              track_playback::ControllerValue(e.value)));
                    break;
                case SequenceEvent::Type::PitchBend:
                {
                    const std::int32_t v = track_playback::BendValue(e.bend);
                    (void) AppendBlockEvent(output, MakeEvent(EventType::PitchBend, i, v & 0x7F, v >> 7));
                    break;
                }
                case SequenceEvent::Type::Invalid: break;
            }
        }
        endNotes(end, u, sum, blockEnd);
        // The pass's own events in order (a groove may move one past the next); the base orders
        // the block's whole list once at its end.
        SortByTime(std::span<RenderEvent>(output.data() + passStart, output.size() - passStart));

        if (end >= length)
        {
            flush = true;
            // The next loop starts from its first event once those due before this end are taken.
            if (playIndex >= playEnd && loopsBehind == 0)
                playIndex = 0;
            else if (waiting)
                ++loopsBehind;
        }
        if (playEnd == 0)
        {
            playIndex = 0;
            loopsBehind = 0;
        }
        sum += passBeats;
        r -= passBeats;
    }
    replacing = false;
}

void SequencerTrack::PushRecorded(const RecordedChange& change) noexcept
{
    if (recorded.push(change))
        recordedInBlock = true;
    else
        droppedRecords.fetch_add(1, std::memory_order_relaxed);
}

void SequencerTrack::Record(RenderContext& context, std::span<const RenderEvent> input, std::uint32_t numFrames,
                            std::uint32_t offset) noexcept
{
    if (Current() == nullptr)
        return;
    const double beatsPerSample = GetBeatsPerSample();
    const double p = GetPosition();
    if (! GetOverdub())
    {
        RecordedChange erase;
        erase.kind = RecordedChange::Kind::Erase;
        erase.pattern = currentPattern;
        erase.start = p;
        erase.span = beatsPerSample * numFrames;
        PushRecorded(erase);
        replacing = true;
    }
    (void) context;

    for (const RenderEvent& e : input)
    {
        if (e.time < offset || e.time >= static_cast<std::uint64_t>(offset) + numFrames)
            continue;
        const double x = p + beatsPerSample * static_cast<double>(e.time - offset);
        const bool noteOn = e.type == EventType::NoteOn && e.data2 > 0;
        const bool noteOff = e.type == EventType::NoteOff || (e.type == EventType::NoteOn && e.data2 <= 0);
        if (noteOn)
        {
            if (held.size() == held.capacity())
            {
                droppedRecords.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            const auto after = std::find_if(held.begin(), held.end(), [&](const HeldNote& h) { return h.note.note > e.data1; });
            held.insert(after, HeldNote{SequenceEvent(e.data1, x, 0.00001, e.data2 / 127.0), false});
        }
        else if (noteOff)
        {
            const auto it = std::find_if(held.begin(), held.end(),
                                         [&](const HeldNote& h) { return h.note.note == e.data1 && ! h.released; });
            if (it == held.end())
                continue;
            const double length = x - it->note.position;
            // A note this short is a bounce of the key: dropped, so it cannot catch a later
            // note-off of the same key.
            if (length > shortestRecordedNote)
            {
                it->note.length = length;
                it->released = true;
            }
            else
                held.erase(it);
        }
        else if (e.type == EventType::PitchBend || e.type == EventType::Controller)
        {
            if (controllers.size() == controllers.capacity())
            {
                droppedRecords.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (e.type == EventType::PitchBend)
            {
                const std::int32_t v = (e.data1 & 0x7F) | ((e.data2 & 0x7F) << 7);
                controllers.push_back(SequenceEvent::MakePitchBend(x, v > 8192 ? (v - 8192) / 8191.0 : (v - 8192) / 8192.0));
            }
            else
            {
                SequenceEvent cc;
                cc.SetControlChange(e.data1, x, e.data2 / 127.0);
                controllers.push_back(cc);
            }
        }
    }
}

void SequencerTrack::EndBlock() noexcept
{
    const Sequence* sequence = Current();
    if (sequence == nullptr)
        return;
    const double grid = 4.0 / StepsPerBar(GetResolution());
    const double length = sequence->GetLength();
    const bool quantize = GetQuantize();

    RecordedChange add;
    add.kind = RecordedChange::Kind::Add;
    add.pattern = currentPattern;
    for (const HeldNote& h : held)
    {
        if (! h.released)
            continue;
        add.event = h.note;
        double position = h.note.position;
        if (quantize)
            position = std::floor(position / grid + 0.5) * grid;
        add.event.position = track_playback::Wrap(position, length);
        PushRecorded(add);
    }
    std::erase_if(held, [](const HeldNote& h) { return h.released; });
    for (const SequenceEvent& c : controllers)
    {
        add.event = c;
        add.event.position = track_playback::Wrap(c.position, length);
        PushRecorded(add);
    }
    controllers.clear();

    if (recordedInBlock)
    {
        recordedInBlock = false;
        recordedReady();
    }
}

} // namespace qel
