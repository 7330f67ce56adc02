/*
 * Turns the held keys into a stepped stream of notes, one audio block at a time. ProcessEventBlock
 * walks the incoming events, updates the key state and asks for pattern rebuilds, and between
 * events RunSpan advances a sample countdown that fires steps and ends sounding notes.
 * BuildPattern works from a snapshot of the keys rather than the live state, which is what lets a
 * pattern outlast its keys. Events must arrive in time order, and a rebuild has to come before the
 * span that is to play it.
 */
#include "engine/events/Arpeggiator.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "engine/element/ElementSignals.h"
#include "engine/element/MidiStateEvents.h"
#include "engine/element/RenderContext.h"
#include "engine/events/EventListEdit.h"

namespace qel
{

// Bundles what one ProcessEventBlock call shares with its helpers. It refers to locals of that
// call, so it must not be kept beyond it.
struct Arpeggiator::Block
{
    RenderContext& context;
    EventBuffer& output;
    ArpeggiatorState& state;
    double sampleRate;
};

namespace arpeggiator_processing
{
bool IsHeld(const MidiState::NoteSlot& slot) noexcept
{
    // A key released under the sustain pedal still counts as held, so pedal changes alter the
    // pattern just as keys do.
    return slot.count != 0 || slot.sustained != 0;
}

bool AnyHeld(const MidiState& state) noexcept
{
    for (int k = 0; k < MidiState::numNotes; ++k)
        if (IsHeld(state.GetNote(k)))
            return true;
    return false;
}

bool IsNoteEvent(const RenderEvent& e) noexcept
{
    return e.type == EventType::NoteOn || e.type == EventType::NoteOff;
}

bool IsNoteOn(const RenderEvent& e) noexcept
{
    // A note-on with velocity 0 is a note-off by MIDI convention, so it must not start or record
    // anything.
    return e.type == EventType::NoteOn && e.data2 > 0;
}

// Copies the routing of the source key (input, channel, id, flags), so that generated notes follow
// the path of the key that caused them. Fields not set here stay zero.
RenderEvent NoteFrom(const RenderEvent& source, EventType type, std::uint64_t time, int note, int velocity) noexcept
{
    RenderEvent e {};
    e.type = type;
    e.time = time;
    e.input = source.input;
    e.channel = source.channel;
    e.id = source.id;
    e.idGiven = source.idGiven;
    e.noteFlag = source.noteFlag;
    e.data1 = note;
    e.data2 = velocity;
    e.vol = 1.0f;
    return e;
}

// Audio-thread notification: only queued for the message thread, never run here.
void Post(const Element& element, std::uint32_t parameterId) noexcept
{
    if (ElementSignals* signals = element.FindSignals())
        signals->parameterChangedAsync.Emit(element, parameterId);
}
} // namespace arpeggiator_processing

ArpPatternSettings Arpeggiator::PatternSettings() const noexcept
{
    ArpPatternSettings s;
    // Clamped before the cast, so an out-of-range parameter value cannot become an enum value the
    // pattern code does not know.
    s.mode = static_cast<ArpMode>(std::clamp(GetMode(), 0, numArpModes - 1));
    s.octave = std::clamp(GetOctave(), -6, 6);
    s.octaveMode = GetOctaveMode() == 0 ? ArpOctaveMode::repeatPattern : ArpOctaveMode::repeatKeys;
    s.numStrike = std::clamp(GetNumStrike(), 1, 4);
    s.repeatTopNote = GetRepeatTopNote();
    s.repeatBottomNote = GetRepeatBottomNote();
    return s;
}

double Arpeggiator::Groove(double beats) const noexcept
{
    // Takes and returns an absolute beat position. Durations therefore come from the difference of
    // two calls, never from shifting a length.
    return groove.ApplyTimeShift(beats, static_cast<double>(GetGrooveAmount()));
}

// Leaves the sounding notes alone, so they still run out and get their note-offs. The countdown
// needs no reset either: with running false, StartClock sets it before the next step.
void Arpeggiator::StopAndForget() noexcept
{
    position = 0;
    stepIndex = 0;
    beatClock = 0.0;
    running = false;
    lastPlayed.reset();
    rebuilt = false;
    previousLength = 0;
}

void Arpeggiator::Reset()
{
    EventProcessor::Reset();
    input.ResetNotes();
    snapshot = {};
    pattern.Clear();
    previousPattern.Clear();
    // Drops the sounding notes without sending note-offs, unlike StopAndForget, which leaves them
    // to end by themselves.
    numSounding = 0;
    StopAndForget();
}

void Arpeggiator::BuildPattern(Block& block, bool reread, std::uint32_t offset) noexcept
{
    using arpeggiator_processing::IsHeld;

    // Several rebuilds may happen before the next step. Only the first one notes the old length,
    // so FireStep compares with the pattern that last played and not with one that was never
    // heard.
    if (! rebuilt)
        previousLength = pattern.Size();

    bool changed = false;
    if (reread)
    {
        for (int k = 0; k < MidiState::numNotes; ++k)
        {
            const MidiState::NoteSlot& now = input.GetNote(k);
            MidiState::NoteSlot& snap = snapshot[static_cast<std::size_t>(k)];
            // Only a key going down or up counts as a change. Striking a held key again still
            // refreshes its time and velocity in the snapshot, but does not restart the clock.
            changed = changed || IsHeld(now) != IsHeld(snap);
            snap = now;
        }
    }

    // Uses the snapshot, not the live keys: without a reread the pattern is rebuilt from the keys
    // of the last reread, as hold and the redraw of random cycles need.
    std::size_t numHeld = 0;
    for (int k = 0; k < MidiState::numNotes; ++k)
        if (IsHeld(snapshot[static_cast<std::size_t>(k)]))
            heldScratch[numHeld++] = {k, snapshot[static_cast<std::size_t>(k)].onTime};

    if (numHeld == 0)
    {
        // The pattern keeps its entries: notes still sounding find their source keys.
        StopAndForget();
        return;
    }

    // The clock is set before the pattern is built, and only when there are keys to play.
    StartClock(block, changed, offset);
    pattern.Build(PatternSettings(), std::span<const ArpHeldKey>(heldScratch.data(), numHeld), lastPlayed, random);
    rebuilt = true;
}

// Places the next step when the arpeggio starts or its keys change. With neither trigger case met,
// a running clock goes on untouched and a stopped one fires at once.
void Arpeggiator::StartClock(Block& block, bool changed, std::uint32_t offset) noexcept
{
    const auto trigger = static_cast<TriggerMode>(GetTriggerMode());
    const double beatsPerStep = BeatsPerStep(GetResolution());
    const auto count = static_cast<unsigned>(std::clamp(GetNumSteps(), 1, numSteps));
    const double samplesPerBeat = block.sampleRate * 60.0 / tempo;

    if (trigger == TriggerMode::songPosition && changed && beatsPerStep > 0.0)
    {
        // Single precision, as the clock of older versions placed its steps.
        const float p = std::fmod(static_cast<float>(block.context.songPosition + offset / samplesPerBeat),
                                  static_cast<float>(beatsPerStep * count));
        // Picks the step after the song position. With 16 steps of 0.25 beats and p = 1.1, i is 5,
        // beatClock 1.25 and the wait 0.15 beats, about 3600 samples at 48 kHz and 120 bpm. At the
        // end of the cycle i equals count, so stepIndex wraps to 0 while beatClock keeps the full
        // length.
        const auto i = static_cast<unsigned>(std::floor(p / beatsPerStep)) + 1;
        stepIndex = i % count;
        beatClock = beatsPerStep * i;
        // While already running, only the step and beat position are realigned; the countdown in
        // progress is kept.
        if (! running)
        {
            const double g = Groove(beatClock) - p;
            auto samples = static_cast<std::int64_t>(g * 60.0 * block.sampleRate / tempo);
            // Groove can pull the step to before the current position. One step length is then
            // added to the wait.
            if (samples < 0)
                samples = static_cast<std::int64_t>(static_cast<double>(samples) + beatsPerStep * samplesPerBeat);
            countdown = static_cast<double>(samples);
            running = true;
        }
    }
    else if (trigger == TriggerMode::note && changed)
    {
        // Clearing running makes the block below set the countdown to 0, so the first step sounds
        // right at the key change.
        stepIndex = 0;
        running = false;
    }

    if (! running)
    {
        countdown = 0.0;
        running = true;
        beatClock = 0.0;
    }
}

unsigned Arpeggiator::Velocity(float level, int sourceKey, bool fromSnapshot) const noexcept
{
    // Level 0 gives velocity 1 and level 1 gives 127. The blend then moves towards the played
    // velocity: level 0.5 gives 64, and with a key played at 100 and a blend of 0.5 the result is
    // 82.
    const double stepVelocity = 1.0 + 126.0 * static_cast<double>(level);
    const auto key = static_cast<std::size_t>(sourceKey & 0x7F);
    // Pattern steps use the velocity held in the snapshot, while notes joining a chord use the
    // latest note-on of their key.
    const double played = fromSnapshot ? snapshot[key].velocity : keyStore[key].data2;
    const double blended = stepVelocity + static_cast<double>(GetVelocityBlend()) * (played - stepVelocity);
    return static_cast<unsigned>(std::max(blended, 0.0));
}

void Arpeggiator::PlayEntry(Block& block, const ArpEntry& entry, std::uint64_t time, int offset, unsigned velocity,
                            std::int64_t remaining, bool legato) noexcept
{
    if (numSounding == sounding.size())
        return; // no room to end it later: the note is not started
    const RenderEvent& source = keyStore[static_cast<std::size_t>(entry.sourceKey & 0x7F)];
    const int note = entry.note + offset;
    // The note is listed as sounding only once its note-on is in the output, so a failed append
    // leaves no stray note-off behind.
    if (! AppendBlockEvent(block.output,
                           arpeggiator_processing::NoteFrom(source, EventType::NoteOn, time, note, static_cast<int>(velocity))))
        return;
    sounding[numSounding++] = {entry.sourceKey, note, remaining, legato};
}

// Ends the notes of one kind that run out within the span and shortens the rest. The list is
// compacted in place; kept never passes i, so no unread entry is overwritten.
void Arpeggiator::ReleaseSounding(Block& block, std::uint64_t time, std::int64_t span, bool legato) noexcept
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < numSounding; ++i)
    {
        SoundingNote& n = sounding[i];
        if (n.legato != legato)
        {
            sounding[kept++] = n;
            continue;
        }
        // A note whose remaining time equals the span is kept with 0 left and ends at the start of
        // the next call. That puts its end on the same sample as a step firing there.
        if (n.remaining < span || n.remaining == 0)
        {
            const RenderEvent& source = keyStore[static_cast<std::size_t>(n.sourceKey & 0x7F)];
            AppendBlockEvent(block.output, arpeggiator_processing::NoteFrom(
                                               source, EventType::NoteOff, time + static_cast<std::uint64_t>(n.remaining),
                                               n.note, 0));
            continue;
        }
        n.remaining -= span;
        sounding[kept++] = n;
    }
    numSounding = kept;
}

// Cuts the span at each step. With a length of 512 and a countdown of 100.5, the first pass covers
// 101 samples and leaves -0.5; the second has d = 0 and fires the step, which refills the
// countdown.
void Arpeggiator::RunSpan(Block& block, std::uint32_t start, std::uint32_t length) noexcept
{
    const std::size_t before = block.output.size();
    std::uint32_t sum = 0;
    while (sum < length)
    {
        const std::uint32_t rest = length - sum;
        // Checked anew on each pass, since firing a step can rebuild the pattern.
        const bool stepping = running && ! pattern.Empty();
        std::int64_t c = 0;
        std::uint32_t d = rest;
        if (stepping)
        {
            // A countdown already past fires at once rather than skipping the step.
            c = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(countdown)), 0);
            if (c < static_cast<std::int64_t>(rest))
                d = static_cast<std::uint32_t>(c);
        }
        const std::uint64_t h = start + sum;

        // Plain notes are released before the step fires and legato notes after it. At a shared
        // sample a plain note thus ends before the new one begins, while a legato note overlaps
        // it.
        ReleaseSounding(block, h, d, false);
        if (stepping)
        {
            if (c != 0)
                countdown -= d;
            else
                FireStep(block, h);
        }
        ReleaseSounding(block, h, d, true);
        sum += d;
    }
    // What came before ends at start: only the span's own notes need ordering (sorting the whole
    // list for every event of a block made a burst of controllers quadratic in them).
    SortByTime(std::span<RenderEvent>(block.output.data() + before, block.output.size() - before));
}

void Arpeggiator::FireStep(Block& block, std::uint64_t time) noexcept
{
    const auto count = static_cast<unsigned>(std::clamp(GetNumSteps(), 1, numSteps));
    const ArpMode arpMode = static_cast<ArpMode>(std::clamp(GetMode(), 0, numArpModes - 1));
    const bool randomMode = arpMode >= ArpMode::random && arpMode <= ArpMode::randomCycleOctave;
    const double beatsPerStep = BeatsPerStep(GetResolution());
    const double samplesPerBeat = block.sampleRate * 60.0 / tempo;
    const bool bypassed = block.state.bypass;

    if (rebuilt)
    {
        // When the pattern has changed length, playing goes on after the note heard last. If 64
        // was last and 60 64 67 became 60 62 64 67, position becomes 3 and 67 follows. A last note
        // no longer in the pattern leaves only the wrapped position.
        const std::size_t len = pattern.Size();
        if (len != previousLength && lastPlayed && len > 0)
        {
            position %= static_cast<unsigned>(len);
            if (arpMode != ArpMode::chord && ! randomMode)
                for (std::size_t j = 0; j < len; ++j)
                    if (pattern[j].note == *lastPlayed)
                    {
                        position = static_cast<unsigned>((j + 1) % len);
                        break;
                    }
        }
        rebuilt = false;
    }

    stepIndex %= count;
    const Step& s = steps[stepIndex];
    const auto stepState = static_cast<StepState>(s.state.load(std::memory_order_relaxed));
    // Steps in other states sound nothing, yet the clock below still advances past them.
    if ((stepState == StepState::play || stepState == StepState::legatoPlay) && ! pattern.Empty())
    {
        // Following ties lengthen the note. A playing step of 0.25 beats with two ties gives y =
        // 3, so 0.75 beats before size and step length are applied. The search wraps round the
        // sequence and stops at count.
        unsigned y = 1;
        while (y < count && steps[(stepIndex + y) % count].state.load(std::memory_order_relaxed) == int(StepState::tie))
            ++y;

        // Measured between the shifted start and the shifted end, so the note length follows the
        // groove as the step distance does.
        const double span = Groove(beatClock + beatsPerStep * y) - Groove(beatClock);
        const double length = span * 60.0 * block.sampleRate * static_cast<double>(s.size.load(std::memory_order_relaxed))
                              * static_cast<double>(block.state.stepLength) / tempo;
        const bool legato = stepState == StepState::legatoPlay;
        // The countdown is rounded up too, so a full legato step of 100.5 samples lasts 101 and
        // reaches the next step, while a plain one lasts 100 and ends before it.
        const auto remaining = static_cast<std::int64_t>(legato ? std::ceil(length) : std::trunc(length));
        const float level = s.level.load(std::memory_order_relaxed);
        const int offset = s.offset.load(std::memory_order_relaxed);
        const std::size_t len = pattern.Size();

        auto play = [&](const ArpEntry& entry) {
            // Under bypass only the notes are withheld. Position and last note still move on, so
            // the arpeggio is in its place when bypass ends.
            if (! bypassed)
                PlayEntry(block, entry, time, offset, Velocity(level, entry.sourceKey, true), remaining, legato);
        };

        if (arpMode == ArpMode::chord && GetOctaveMode() == 1)
        {
            for (const ArpEntry& entry : pattern.Entries())
                play(entry);
            lastPlayed = pattern[0].note;
        }
        else if (arpMode == ArpMode::chord)
        {
            // Here position counts groups of f entries, not entries. Six entries with octave 1 and
            // one strike give f = 3 and two groups; with two strikes f is 1 and there are six. The
            // lower limit of 1 keeps the division below valid.
            const std::size_t f = std::max<std::size_t>(
                (len / static_cast<std::size_t>(std::abs(GetOctave()) + 1)) / static_cast<std::size_t>(std::clamp(GetNumStrike(), 1, 4)), 1);
            const std::size_t groups = std::max<std::size_t>(len / f, 1);
            position %= static_cast<unsigned>(groups);
            for (std::size_t i = position * f; i < position * f + f && i < len; ++i)
                play(pattern[i]);
            lastPlayed = pattern[std::min(position * f, len - 1)].note;
            position = static_cast<unsigned>((position + 1) % groups);
        }
        else
        {
            position %= static_cast<unsigned>(len);
            play(pattern[position]);
            lastPlayed = pattern[position].note;
            position = static_cast<unsigned>((position + 1) % len);
            // Every cycle of a random mode is drawn anew.
            if (randomMode && position == 0)
                BuildPattern(block, false, static_cast<std::uint32_t>(time));
        }

        const int cc = GetStepController();
        if (! bypassed && cc >= 0)
        {
            RenderEvent e {};
            e.type = EventType::Controller;
            e.time = time;
            e.input = -1;
            e.channel = -1;
            e.id = -1;
            e.data1 = cc;
            e.data2 = s.controllerValue.load(std::memory_order_relaxed);
            AppendBlockEvent(block.output, e);
        }
    }

    // Added to the countdown rather than assigned: the fraction left from rounding up to a whole
    // sample carries over, so steps do not drift.
    countdown += (Groove(beatClock + beatsPerStep) - Groove(beatClock)) * samplesPerBeat;
    stepIndex = (stepIndex + 1) % count;
    beatClock += beatsPerStep;
}

// Stores one played note as a step and moves to the next. Past the last step the index is out of
// range and further notes are ignored.
void Arpeggiator::RecordStep(const RenderEvent& event) noexcept
{
    const ParameterIds& ids = RegisterParameters();
    const int i = GetRecordIndex();
    if (i < 0 || i >= numSteps)
        return;
    const int note = event.data1;
    // The first recorded note is the reference; later steps store their distance from it, so 60
    // followed by 67 records offsets 0 and 7.
    if (i == 0)
        baseNote = note;
    Step& s = steps[static_cast<std::size_t>(i)];
    s.state.store(int(StepState::play), std::memory_order_relaxed);
    s.offset.store(note - baseNote, std::memory_order_relaxed);
    // The inverse of the step velocity in Velocity: 1 becomes level 0, 64 becomes 0.5 and 127
    // becomes 1.
    s.level.store(0.0079365084f * static_cast<float>(event.data2 - 1), std::memory_order_relaxed);
    const int cc = GetStepController();
    const auto n = static_cast<std::size_t>(i);
    if (cc >= 0)
    {
        s.controllerValue.store(input.GetController(cc), std::memory_order_relaxed);
        arpeggiator_processing::Post(*this, ids.stepController[n]);
    }
    arpeggiator_processing::Post(*this, ids.stepState[n]);
    arpeggiator_processing::Post(*this, ids.stepOffset[n]);
    arpeggiator_processing::Post(*this, ids.stepLevel[n]);
    recordIndex.store(i + 1, std::memory_order_relaxed);
    arpeggiator_processing::Post(*this, ids.recordIndex);
}

// Lets keys added during a chord sound at once for the rest of its length. It needs the pattern
// from before the rebuild, to tell new notes from those already playing.
void Arpeggiator::JoinChord(Block& block, const ArpPattern& old, std::uint32_t time) noexcept
{
    if (numSounding == 0 || pattern.Empty())
        return;

    const auto count = static_cast<unsigned>(std::clamp(GetNumSteps(), 1, numSteps));
    // FireStep has already moved stepIndex on, so the step that sounds is the one before it.
    const Step& last = steps[(stepIndex + count - 1) % count];
    const float level = last.level.load(std::memory_order_relaxed);
    const bool legato = last.state.load(std::memory_order_relaxed) == int(StepState::legatoPlay);
    const std::int64_t remaining = sounding[numSounding - 1].remaining;

    auto contains = [](std::span<const ArpEntry> list, int note) {
        return std::any_of(list.begin(), list.end(), [&](const ArpEntry& e) { return e.note == note; });
    };
    auto join = [&](const ArpEntry& entry) {
        if (! block.state.bypass)
            PlayEntry(block, entry, time, 0, Velocity(level, entry.sourceKey, false), remaining, legato);
    };

    if (GetOctaveMode() == 1)
    {
        for (const ArpEntry& entry : pattern.Entries())
            if (! contains(old.Entries(), entry.note))
                join(entry);
        return;
    }

    const auto strikes = static_cast<std::size_t>(std::clamp(GetNumStrike(), 1, 4));
    const auto copies = static_cast<std::size_t>(std::abs(GetOctave()) + 1);
    const std::size_t f = std::max<std::size_t>(pattern.Size() / copies / strikes, 1);
    const std::size_t m = std::max<std::size_t>(old.Size() / copies / strikes, 1);
    const std::size_t g = std::max<std::size_t>(pattern.Size() / f, 1);
    // Position also points to the next group, so the sounding one lies before it. With old size 6,
    // new size 8, octave 1 and one strike, m = 3, f = 4 and g = 2; position 0 gives h = 1,
    // comparing new entries 4 to 7 with old entries 3 to 5.
    const std::size_t h = (position + g - 1) % g;
    const auto newGroup = pattern.Entries().subspan(std::min(h * f, pattern.Size()),
                                                    std::min(f, pattern.Size() - std::min(h * f, pattern.Size())));
    const std::size_t oldStart = std::min(h * m, old.Size());
    const auto oldGroup = old.Entries().subspan(oldStart, std::min(m, old.Size() - oldStart));
    for (const ArpEntry& entry : newGroup)
        if (! contains(oldGroup, entry.note))
            join(entry);
}

void Arpeggiator::ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    using namespace arpeggiator_processing;

    ElementState* base = GetStateFor(context);
    if (base == nullptr)
        return;
    auto& state = static_cast<ArpeggiatorState&>(*base);
    EventBuffer output = MakeBlockEventBuffer(context);
    const float elementRate = GetSampleRate();
    Block block {context, output, state, elementRate > 0.0f ? elementRate : context.GetSampleRate()};
    tempo = context.tempo > 0.0f ? static_cast<double>(context.tempo) : 120.0;

    if (state.active)
    {
        // End the keys that went straight through while bypassed.
        for (int k = 0; k < MidiState::numNotes; ++k)
            if (input.GetNote(k).count != 0)
                AppendBlockEvent(output, NoteFrom(keyStore[static_cast<std::size_t>(k)], EventType::NoteOff, 0, k, 0));
        if (input.GetController(64) >= 64)
        {
            // Its value stays 0 from the initialiser, so this lifts the pedal that had been passed
            // on.
            RenderEvent pedal {};
            pedal.type = EventType::Controller;
            pedal.input = -1;
            pedal.channel = -1;
            pedal.id = -1;
            pedal.data1 = 64;
            AppendBlockEvent(output, pedal);
        }
        state.active = false;
    }

    const bool recording = GetRecord();
    std::uint32_t b = 0;
    for (const RenderEvent& e : events)
    {
        const auto t = static_cast<std::uint32_t>(std::min<std::uint64_t>(e.time, numFrames));
        // Rebuilds wait until time moves on, so the notes of a chord struck on one sample lead to
        // a single rebuild.
        if (t != b && rebuildRequest.exchange(false, std::memory_order_acquire))
            BuildPattern(block, rereadRequest.load(std::memory_order_relaxed), t);
        RunSpan(block, b, t - b);

        if (recording && IsNoteOn(e))
            RecordStep(e);

        const bool note = IsNoteEvent(e);
        // Notes played while recording stay out of the key state: they set steps and pass through,
        // but are not arpeggiated.
        if (! (recording && note))
            ProcessMidiStateEvent(input, context, e);

        if (! note || recording)
        {
            const bool controller = e.type == EventType::Controller;
            // The sustain pedal is consumed here. It acts through the held keys and is not passed
            // on.
            if (controller && e.data1 == 64)
            {
                RequestRebuild(true);
            }
            else
            {
                if (controller && (e.data1 == 120 || e.data1 == 123))
                    RequestRebuild(true);
                // Under bypass the incoming list is kept and the output merged into it, so
                // appending the event here would double it.
                if (! state.bypass)
                    AppendBlockEvent(output, e);
            }
        }
        else if (IsNoteOn(e))
        {
            if (e.data1 >= 0 && e.data1 < 128)
                keyStore[static_cast<std::size_t>(e.data1)] = e;
            RequestRebuild(true);
        }
        else if (! AnyHeld(input))
        {
            // With hold on, releasing keys asks for no rebuild, so the pattern keeps playing from
            // the snapshot. Without it, the pattern stops at once rather than at the next rebuild.
            if (! GetHold())
            {
                pattern.Clear();
                StopAndForget();
                RequestRebuild(true);
            }
        }
        else if (! GetHold())
        {
            RequestRebuild(true);
        }
        b = t;
    }

    // An event at the very end of the block leaves nothing to run; its rebuild request stays set
    // for the next block.
    if (numFrames > b)
    {
        if (rebuildRequest.exchange(false, std::memory_order_acquire))
        {
            const bool reread = rereadRequest.load(std::memory_order_relaxed);
            if (GetMode() == int(ArpMode::chord) && ! pattern.Empty())
            {
                // Copied first, because BuildPattern overwrites the pattern that JoinChord has to
                // compare with.
                previousPattern.CopyFrom(pattern);
                BuildPattern(block, reread, b);
                JoinChord(block, previousPattern, b);
            }
            else
            {
                BuildPattern(block, reread, b);
            }
        }
        RunSpan(block, b, numFrames - b);
    }

    if (state.bypass)
    {
        // The method is noexcept, so an allocation failure must be caught here or it would end the
        // program.
        try
        {
            events.insert(events.end(), output.begin(), output.end());
        }
        catch (const std::bad_alloc&)
        {
        }
        SortByTime(events);
    }
    else
    {
        ReplaceBlockEvents(events, output);
    }
}

} // namespace qel
