/*
 * Holds a row of step patterns and lets the one chosen by currentPattern drive a set of track
 * players. BeginBlock runs posted commands and refreshes the step length in frames; Play asks the
 * players for notes, and Record turns incoming notes into steps. Edits from other threads take the
 * element lock, and a change of the current pattern ends in RefreshCurrentPattern, which wraps the
 * players and posts a notice. Undo and the clipboard work on whole Pattern copies, while recorded
 * steps pass through SetStep, which journals the old values a pending undo snapshot needs.
 */
#include "engine/sequencers/StepSequencer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <string>

#include <tinyxml2.h>

#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/sequencers/StepDivision.h"
#include "engine/sequencers/TrackPlayer.h"
#include "foundation/XmlAttributes.h"

namespace qel::stepseq
{

namespace step_sequencer
{
// SaveToXml writes these names and LoadFromXml looks them up again, so changing one cuts the link
// to files already saved.
constexpr const char* maxNumStepsAttribute = "maxNumSteps";
constexpr const char* numTracksAttribute = "numTracks";
constexpr const char* numPatternsAttribute = "numPatterns";
constexpr const char* patternElement = "Pattern";
constexpr const char* trackPlayerElement = "TrackPlayer";

// One clipboard serves all sequencers of the process, so a pattern copied in one can be pasted in
// another. The mutex guards the pointer and the pattern behind it; the element lock of a single
// sequencer would not be enough.
struct Clipboard
{
    std::mutex mutex;
    std::unique_ptr<Pattern> pattern;
};

Clipboard& GetClipboard()
{
    // A function-local static is built on first use, and the language makes that first use
    // thread-safe.
    static Clipboard clipboard;
    return clipboard;
}

// Erasing a step means overwriting it with this value; the steps themselves stay in the pattern.
const Step defaultStep;
} // namespace step_sequencer

StepSequencer::StepSequencer(std::uint32_t steps, std::uint32_t numTracks, std::uint32_t numPatterns)
    // Named as its type: the step-sequencer envelopes find their sibling by that name.
    : SequencerBase("StepSequencer", "StepSequencer")
{
    // The notices carry changes made on the audio thread to the Announce methods, which call the
    // listeners.
    stepChangedNotice.Connect(this, &StepSequencer::AnnounceStep);
    refreshNotice.Connect(this, &StepSequencer::AnnounceRefresh);
    Configure(steps, numTracks, numPatterns);
    // Comes after Configure, so that building the default patterns and players does not count as a
    // user's change.
    ClearModifiedFlag();
}

StepSequencer::~StepSequencer()
{
    // Runs in the destructor body, while the members the Announce methods use still exist.
    DisconnectAll();
}

// Replaces the patterns with blank ones, so callers load contents afterwards, as LoadFromXml does.
// maxNumSteps has to be settled first: the patterns, the journal and each player's pending steps
// are sized from it.
void StepSequencer::Configure(std::uint32_t steps, std::uint32_t numTracks, std::uint32_t numPatterns)
{
    // With 128 in place, a request for 64 keeps 128 and a request for 300 gives 256.
    maxNumSteps = std::max(maxNumSteps, std::min(steps, maxStepsBound));
    numTracks = std::min(numTracks, maxTracksBound);
    numPatterns = std::min(numPatterns, maxPatternsBound);
    patterns.assign(numPatterns, Pattern(maxNumSteps, numTracks));
    // Laid out for the largest track count, not the configured one, so the index track *
    // maxNumSteps + step fits any track below the bound: 16 * 128 gives 2048 entries. Allocating
    // here lets SetStep write the journal on the audio thread without allocating.
    journal.assign(static_cast<std::size_t>(maxTracksBound) * maxNumSteps, Step());
    journaled.assign(journal.size(), 0);
    // The flags were just cleared and the old patterns are gone, so a snapshot still pending must
    // not read the journal.
    journaling = false;
    if (currentPattern >= static_cast<std::int32_t>(patterns.size()))
        currentPattern = -1;
    RemoveTrackPlayers();
    for (std::uint32_t t = 0; t < numTracks; ++t)
        AddTrackPlayer(std::make_unique<TrackPlayer>(*this, static_cast<std::int32_t>(t)));
}

void StepSequencer::RemoveTrackPlayers()
{
    // The list is emptied before the children go, so nothing called during RemoveChild can walk
    // over a pointer to a player already removed. The clear() is there because a moved-from vector
    // has no promised contents.
    const std::vector<TrackPlayer*> old = std::move(players);
    players.clear();
    for (TrackPlayer* player : old)
        RemoveChild(*player);
}

void StepSequencer::AddTrackPlayer(std::unique_ptr<TrackPlayer> player)
{
    // The raw pointer must be taken before the move, which leaves the unique_ptr null. The child
    // list owns the player; players only refers to it.
    TrackPlayer* raw = player.get();
    AddChild(std::move(player));
    players.push_back(raw);
}

PatternBounds StepSequencer::Bounds() const noexcept
{
    // The step limit is the configured size, because the journal and the pending steps reach no
    // further. The track limit is the fixed bound, whatever the number of players.
    return {maxNumSteps, maxTracksBound};
}

Pattern* StepSequencer::Current() noexcept
{
    // An index of -1 stands for no current pattern and gives null, which callers have to test. The
    // pointer leads into the patterns vector and is void once that vector is reassigned or grows.
    return currentPattern >= 0 && static_cast<std::size_t>(currentPattern) < patterns.size()
               ? &patterns[static_cast<std::size_t>(currentPattern)]
               : nullptr;
}

const Pattern* StepSequencer::Current() const noexcept
{
    // The other overload changes nothing, so casting const away is harmless, and the result
    // becomes const again on return.
    return const_cast<StepSequencer*>(this)->Current();
}

//==================================================================================================
// Steps

std::uint32_t StepSequencer::GetTrackLength(std::uint32_t track) const noexcept
{
    const Pattern* pattern = Current();
    if (pattern == nullptr)
        return 16;
    // This is the track's own played length; GetStep checks against the stored steps instead, so a
    // step past the played length can still be read.
    return track < pattern->tracks.size() ? pattern->tracks[track].currentNumSteps : 0;
}

const Step* StepSequencer::GetStep(std::uint32_t track, std::uint32_t step) const noexcept
{
    const Pattern* pattern = Current();
    if (pattern == nullptr || track >= pattern->tracks.size() || step >= pattern->tracks[track].steps.size())
        return nullptr;
    return &pattern->tracks[track].steps[step];
}

const Step* StepSequencer::FindStep(std::int32_t track, std::int32_t step) const noexcept
{
    // Tested before the casts, since -1 would turn into 4294967295.
    if (track < 0 || step < 0)
        return nullptr;
    return GetStep(static_cast<std::uint32_t>(track), static_cast<std::uint32_t>(step));
}

void StepSequencer::SetStep(std::uint32_t track, std::uint32_t step, const Step& value) noexcept
{
    Pattern* pattern = Current();
    if (pattern == nullptr || track >= pattern->tracks.size() || step >= pattern->tracks[track].steps.size())
        return;
    Step& target = pattern->tracks[track].steps[step];
    // Steps are journaled only while a snapshot is pending, and only for the pattern it was asked
    // for. The tests on track and step keep the index inside the journal.
    if (journaling && currentPattern == journalPattern && track < maxTracksBound && step < maxNumSteps)
    {
        const std::size_t at = static_cast<std::size_t>(track) * maxNumSteps + step;
        // Only the first change saves the old value. A second recording into the same step would
        // otherwise store the first one as the state to go back to.
        if (journaled[at] == 0)
        {
            journal[at] = target;
            journaled[at] = 1;
        }
    }
    target = value;
    // Posted after the write, so a listener that reads the step finds the new value.
    stepChangedNotice(track, step);
}

// Reaches any pattern, current or not. Unlike the overload above it takes the lock itself, and it
// writes no journal entry and posts no notice.
void StepSequencer::SetStep(std::uint32_t pattern, std::uint32_t track, std::uint32_t step, const Step& value)
{
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    if (pattern >= patterns.size() || track >= patterns[pattern].tracks.size())
        return;
    std::vector<Step>& steps = patterns[pattern].tracks[track].steps;
    if (step < steps.size())
        steps[step] = value;
}

void StepSequencer::AnnounceStep(std::uint32_t track, std::uint32_t step)
{
    // Done here on the receiving side of the notice, because SetStep itself may be running on the
    // audio thread.
    commands.CollectSpent();
    stepChanged(track, step);
}

//==================================================================================================
// Patterns

std::uint32_t StepSequencer::GetSequenceableCount() const
{
    return static_cast<std::uint32_t>(patterns.size());
}

String StepSequencer::GetSequenceableName(std::uint32_t index) const
{
    if (index >= patterns.size())
        return {};
    const String& name = patterns[index].name;
    // An unnamed pattern gets a name counted from one: index 0 reads "Pattern 1". The made-up name
    // is not stored.
    return name.IsEmpty() ? String(("Pattern " + std::to_string(index + 1)).c_str()) : name;
}

void StepSequencer::SetSequenceableName(std::uint32_t index, const String& name)
{
    if (index >= patterns.size())
        return;
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    patterns[index].name = name;
}

double StepSequencer::GetSequenceableLength(std::uint32_t index) const
{
    return index < patterns.size() ? patterns[index].GetLengthInBeats() : 0.0;
}

bool StepSequencer::IsSequenceableEmpty(std::uint32_t index) const
{
    return index >= patterns.size() || patterns[index].IsEmpty();
}

void StepSequencer::SetCurrentSequenceable(std::int32_t index)
{
    // An index past the end leaves the current pattern as it was, while a negative one deselects
    // it.
    if (index >= static_cast<std::int32_t>(patterns.size()))
        return;
    if (index < 0)
    {
        currentPattern = -1;
        RefreshCurrentPattern();
        return;
    }
    if (currentPattern < 0)
        SetTimingChanged();
    // Set before the two calls below, which both work on Current().
    currentPattern = index;
    FollowPatternResolution();
    RefreshCurrentPattern();
}

void StepSequencer::SetCurrentPattern(std::int32_t index)
{
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    SetCurrentSequenceable(index);
}

// Carries the resolution from the pattern to the sequencer. The other direction, from a changed
// parameter to the pattern, goes through OnResolutionChanged and BeginBlock.
void StepSequencer::FollowPatternResolution() noexcept
{
    if (const Pattern* pattern = Current())
    {
        StoreResolution(pattern->resolution);
        SetTimingChanged();
    }
}

void StepSequencer::RefreshCurrentPattern() noexcept
{
    // The pattern now current may be shorter than the one before, so player positions have to be
    // brought back inside their tracks. The notice goes out even when there is no pattern, so
    // listeners learn of that too.
    if (Current() != nullptr)
        for (TrackPlayer* player : players)
            player->WrapPosition();
    refreshNotice();
}

void StepSequencer::AnnounceRefresh()
{
    // Reads the index when the notice is delivered, not when it was posted, so after several quick
    // changes listeners get the latest one. No pattern (-1) arrives as 4294967295.
    currentSequenceableChanged(static_cast<std::uint32_t>(currentPattern));
    resolutionChanged();
    NotifyParameterChanged(RegisterParameters().resolution);
}

void StepSequencer::SaveSequenceable(std::uint32_t index, tinyxml2::XMLElement& parent)
{
    if (index >= patterns.size())
        return;
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    patterns[index].SaveToXml(parent);
}

void StepSequencer::LoadSequenceable(std::uint32_t index, const tinyxml2::XMLElement& xml)
{
    if (index >= patterns.size())
        return;
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    patterns[index].LoadFromXml(xml, Bounds());
    // Loading into a pattern that is not current must not change the resolution being played.
    if (static_cast<std::int32_t>(index) == currentPattern)
        FollowPatternResolution();
    SetTimingChanged();
    RefreshCurrentPattern();
}

void StepSequencer::ClearSequenceable(std::uint32_t index)
{
    if (index >= patterns.size())
        return;
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    patterns[index].Clear();
    SetTimingChanged();
    RefreshCurrentPattern();
}

//==================================================================================================
// Hooks on what is current

void StepSequencer::OnUndoSnapshotRequested() noexcept
{
    // Runs without allocating: clearing the flags is enough, because a journal value is ignored
    // until its flag is set again. The pattern index is kept since another pattern may be current
    // by the time the snapshot is taken.
    journaling = true;
    journalPattern = currentPattern;
    std::fill(journaled.begin(), journaled.end(), std::uint8_t{0});
}

bool StepSequencer::SaveUndoSnapshot()
{
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    // Without a pending request, or when the request came while no pattern was current, the
    // snapshot is a plain copy of the current pattern.
    const bool fromJournal =
        journaling && journalPattern >= 0 && static_cast<std::size_t>(journalPattern) < patterns.size();
    const Pattern* source = fromJournal ? &patterns[static_cast<std::size_t>(journalPattern)] : Current();
    if (source == nullptr)
        return false;
    // The copy already contains what was recorded since the request; the loop below puts the
    // journaled old values back over those steps.
    auto snapshot = std::make_unique<Pattern>(*source);
    if (fromJournal)
        for (std::size_t t = 0; t < snapshot->tracks.size() && t < maxTracksBound; ++t)
            for (std::size_t s = 0; s < snapshot->tracks[t].steps.size() && s < maxNumSteps; ++s)
                if (journaled[t * maxNumSteps + s] != 0)
                    snapshot->tracks[t].steps[s] = journal[t * maxNumSteps + s];
    // Ends journaling under the same lock as the copy, so later recording no longer touches the
    // journal.
    journaling = false;
    undoSnapshot = std::move(snapshot);
    return true;
}

// Shared by undo and paste. It overwrites the contents of the current pattern and leaves the index
// alone; false means there was no pattern to write to.
bool StepSequencer::ReplaceCurrentWith(const Pattern& source)
{
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    Pattern* pattern = Current();
    if (pattern == nullptr)
        return false;
    *pattern = source;
    // The incoming pattern brings its own resolution, which may differ from the one in use.
    FollowPatternResolution();
    RefreshCurrentPattern();
    return true;
}

bool StepSequencer::RestoreUndoSnapshot()
{
    // The snapshot is not used up, so restoring a second time brings back the same pattern.
    return undoSnapshot != nullptr && ReplaceCurrentWith(*undoSnapshot);
}

bool StepSequencer::CopyToClipboard()
{
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    const Pattern* pattern = Current();
    if (pattern == nullptr)
        return false;
    // Copied before the clipboard mutex is taken, which keeps the time other sequencers wait down
    // to a pointer move.
    auto copy = std::make_unique<Pattern>(*pattern);
    step_sequencer::Clipboard& clipboard = step_sequencer::GetClipboard();
    const std::lock_guard<std::mutex> guard(clipboard.mutex);
    clipboard.pattern = std::move(copy);
    return true;
}

bool StepSequencer::PasteFromClipboard()
{
    step_sequencer::Clipboard& clipboard = step_sequencer::GetClipboard();
    // The copy is taken in its own scope, so the mutex is free again before ReplaceCurrentWith
    // takes the element lock. CopyToClipboard takes the two in the order element lock, then mutex;
    // holding them here in reverse could deadlock.
    std::unique_ptr<Pattern> copy;
    {
        const std::lock_guard<std::mutex> guard(clipboard.mutex);
        if (clipboard.pattern == nullptr)
            return false;
        copy = std::make_unique<Pattern>(*clipboard.pattern);
    }
    return ReplaceCurrentWith(*copy);
}

bool StepSequencer::ClearCurrent()
{
    if (currentPattern < 0)
        return false;
    ClearSequenceable(static_cast<std::uint32_t>(currentPattern));
    return true;
}

bool StepSequencer::ExportMidiFile(const Path& path, int numerator, int denominator, double tempo)
{
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    const Pattern* pattern = Current();
    if (pattern == nullptr)
        return false;
    // Tracks without a player keep their default note. The mask holds a player's note to the seven
    // bits MIDI allows, so 164 becomes 36.
    std::array<std::uint8_t, defaultTrackNotes.size()> notes = defaultTrackNotes;
    for (std::size_t i = 0; i < players.size() && i < notes.size(); ++i)
        notes[i] = static_cast<std::uint8_t>(players[i]->GetNote() & 0x7F);
    return pattern->ExportMidiFile(path, numerator, denominator, notes, static_cast<double>(GetSampleRate()), tempo);
}

//==================================================================================================
// Block hooks

void StepSequencer::DoInit()
{
    SequencerBase::DoInit();
    for (TrackPlayer* player : players)
        player->WrapPosition();
}

void StepSequencer::Reset()
{
    // The players are told to forget their notes rather than end them, as there is no event buffer
    // here to take a note-off.
    for (TrackPlayer* player : players)
        player->ForgetNote();
    inputState.ResetNotes();
    SequencerBase::Reset();
}

void StepSequencer::OnTempoChanged(RenderContext& context) noexcept
{
    // The context's rate, as everywhere in the block: an element never prepared still counts.
    const double rate = static_cast<double>(context.GetSampleRate());
    const double tempo = static_cast<double>(context.tempo);
    // Frames in one step: at 48000 Hz, 120 beats per minute and 16 steps per bar this is 48000 *
    // 240 / 1920 = 6000. A tempo of zero gives 0, at which the players render nothing and Record
    // stores no notes.
    const double frames = tempo > 0.0 ? rate * 240.0 / (GetStepsPerBar() * tempo) : 0.0;
    // BeginBlock calls this for each block, so an unchanged value must not disturb the players'
    // countdowns.
    if (frames == framesPerStep)
        return;
    framesPerStep = frames;
    for (TrackPlayer* player : players)
        player->SetFramesPerStep(frames);
}

void StepSequencer::OnLocate(EventBuffer&, std::uint32_t) noexcept
{
    if (Current() == nullptr)
        return;
    // The position is in beats, four to a bar: beat 3 at 16 steps per bar is step 12. Each player
    // folds it into its own track length.
    const double steps = GetPosition() * GetStepsPerBar() / 4.0;
    for (TrackPlayer* player : players)
        player->SetPosition(steps);
}

void StepSequencer::BeginBlock(RenderContext& context, std::uint32_t) noexcept
{
    // Commands run first, since they may change patterns or timing that the rest of the block
    // relies on.
    commands.ExecuteAll(*this);
    // Taking the flag pairs with the release store in OnResolutionChanged. The pattern is thus
    // written here, at a block boundary, and not from the thread that changed the parameter.
    if (resolutionToPattern.exchange(false, std::memory_order_acquire))
        if (Pattern* pattern = Current())
            pattern->resolution = GetResolution();
    OnTempoChanged(context);
}

void StepSequencer::Play(RenderContext&, EventBuffer& output, std::uint32_t numFrames, std::uint32_t offset) noexcept
{
    if (Current() == nullptr)
        return;
    for (TrackPlayer* player : players)
        player->Render(output, numFrames, offset);
}

void StepSequencer::EraseSteps(double start, double length) noexcept
{
    const Pattern* pattern = Current();
    const std::uint32_t n = pattern != nullptr ? pattern->numSteps : 16;
    if (n == 0)
        return;
    const double stepsPerBeat = GetStepsPerBar() / 4.0;
    const double s = std::max(start, 0.0) * stepsPerBeat;
    // The step at the exact start is left out and the one at the exact end is included, so
    // stretches that follow each other erase a step once. At four steps per beat, start 0.9 and
    // length 0.25 span 3.6 to 4.6 and erase step 4.
    const double first = std::floor(s) + 1.0;
    const double last = std::floor(length * stepsPerBeat + s);
    // More than one pass over the pattern erases nothing more.
    const double count = std::min(last - first + 1.0, static_cast<double>(n));
    // Written as a negation so that NaN also returns here, before the cast below.
    if (! (count > 0.0))
        return;
    // Folds the first step into the pattern: step 17 of 16 becomes step 1, and the loop wraps the
    // ones after it.
    const double base = std::fmod(first, static_cast<double>(n));
    for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(count); ++k)
    {
        const auto index = static_cast<std::uint32_t>(std::fmod(base + k, static_cast<double>(n)));
        for (std::uint32_t t = 0; t < players.size(); ++t)
            SetStep(t, index, step_sequencer::defaultStep);
    }
}

void StepSequencer::Record(RenderContext& context, std::span<const RenderEvent> input, std::uint32_t numFrames,
                           std::uint32_t offset) noexcept
{
    const Pattern* pattern = Current();
    if (pattern == nullptr)
        return;
    // Erasing comes before the events are read, or it would wipe notes recorded in this same
    // stretch.
    if (! GetOverdub())
        EraseSteps(GetPosition(), numFrames * GetBeatsPerSample());
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + numFrames;
    for (const RenderEvent& e : input)
    {
        // Each event once per block: the input state sees the stretch that holds it.
        if (e.time >= offset && e.time < end)
            inputState.ProcessMessage(static_cast<std::int64_t>(context.GetSamplePosition() + e.time),
                                      static_cast<std::int32_t>(e.type), e.data1, e.data2);
        if (e.type == EventType::Controller && e.data1 == 115)
        {
            // A negative result means no key is held, so there is no track to pick.
            const std::int32_t held = inputState.GetLastNote(false);
            if (held < 0)
                continue;
            // Tracks are found by their note, so two players set to the same note are both
            // cleared, over the whole pattern.
            for (std::uint32_t t = 0; t < players.size(); ++t)
                if (players[t]->GetNote() == held)
                    for (std::uint32_t s = 0; s < pattern->numSteps; ++s)
                        SetStep(t, s, step_sequencer::defaultStep);
            continue;
        }
        // A note-on with velocity 0 counts as a note-off in MIDI and records nothing. The test on
        // framesPerStep guards the division below.
        if (e.type != EventType::NoteOn || e.data2 <= 0 || e.time < offset || e.time >= end || ! (framesPerStep > 0.0))
            continue;
        for (TrackPlayer* player : players)
        {
            if (player->GetNote() != e.data1)
                continue;
            // The note goes to the nearest step and the rest becomes its time shift. With 6000
            // frames per step, a player at 2.0 and a note 4500 frames in, p is 2.75, which gives
            // step 3 with shift -0.25.
            const double p = static_cast<double>(e.time - offset) / framesPerStep + player->GetPosition();
            const double nearest = std::floor(p + 0.5);
            const double shift = p - nearest;
            const std::uint32_t length = GetTrackLength(player->GetTrackIndex());
            auto index = static_cast<std::uint32_t>(std::max(nearest, 0.0));
            // A note just before the end rounds up to the track length and belongs to step 0 of
            // the next round.
            if (length != 0)
                index %= length;
            player->RecordStep(index, Step(true, 0, 1, (e.data2 - 1) / 126.0, 0.0, 0.0, GetQuantize() ? 0.0 : shift));
        }
    }
}

void StepSequencer::OnGrooveChanged()
{
    // Storing the same depth again serves to raise the player's timingChanged flag.
    for (TrackPlayer* player : players)
        player->SetGroovePositionDepth(player->GetGroovePositionDepth()); // timing follows at the next render
}

void StepSequencer::OnGroovePositionDepthChanged()
{
    OnGrooveChanged();
}

void StepSequencer::OnResolutionChanged()
{
    SequencerBase::OnResolutionChanged();
    // The pattern is not written here, as the audio thread may be reading it; BeginBlock picks the
    // flag up.
    resolutionToPattern.store(true, std::memory_order_release);
    SetTimingChanged();
}

//==================================================================================================
// XML

void StepSequencer::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    SequencerBase::SaveToXml(parent, context);
    // The base class has just appended this element's node, so it is the last child of the parent.
    tinyxml2::XMLElement* xml = parent.LastChildElement();
    if (xml == nullptr)
        return;
    xml->SetAttribute(step_sequencer::maxNumStepsAttribute, maxNumSteps);
    xml->SetAttribute(step_sequencer::numTracksAttribute, static_cast<unsigned>(players.size()));
    xml->SetAttribute(step_sequencer::numPatternsAttribute, static_cast<unsigned>(patterns.size()));
    for (const Pattern& pattern : patterns)
        pattern.SaveToXml(*xml);
    for (TrackPlayer* player : players)
        player->SaveToXml(*xml, context);
}

bool StepSequencer::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool base = SequencerBase::LoadFromXml(xml, context, version);
    const auto steps = XmlGetOptionalInt(&xml, step_sequencer::maxNumStepsAttribute);
    const auto tracks = XmlGetOptionalInt(&xml, step_sequencer::numTracksAttribute);
    const auto count = XmlGetOptionalInt(&xml, step_sequencer::numPatternsAttribute);
    // The counts size the patterns: a file may ask only for what the bounds allow.
    const auto within = [](const std::optional<std::int32_t>& v, std::uint32_t bound) {
        return v && *v >= 0 && static_cast<std::uint32_t>(*v) <= bound;
    };
    bool result = base && within(steps, maxStepsBound) && within(tracks, maxTracksBound) && within(count, maxPatternsBound);
    // With a missing or refused count the present configuration stays, and the patterns and
    // players are still read, though the result is false.
    if (result)
        Configure(static_cast<std::uint32_t>(*steps), static_cast<std::uint32_t>(*tracks), static_cast<std::uint32_t>(*count));

    std::size_t n = 0;
    for (const tinyxml2::XMLElement* child = xml.FirstChildElement(step_sequencer::patternElement);
         child != nullptr && n < maxPatternsBound; child = child->NextSiblingElement(step_sequencer::patternElement), ++n)
    {
        // A file may hold more patterns than its count says; they are added up to the bound.
        if (n >= patterns.size())
            patterns.emplace_back();
        patterns[n].LoadFromXml(*child, Bounds());
    }
    if (currentPattern >= static_cast<std::int32_t>(patterns.size()))
        currentPattern = -1;
    FollowPatternResolution();
    RefreshCurrentPattern();

    // The default players from Configure make way for those in the file, so a file without any
    // leaves none.
    RemoveTrackPlayers();
    std::uint32_t index = 0;
    for (const tinyxml2::XMLElement* child = xml.FirstChildElement(step_sequencer::trackPlayerElement); child != nullptr;
         child = child->NextSiblingElement(step_sequencer::trackPlayerElement), ++index)
    {
        // The index counts elements, not players added, so a player that fails to load does not
        // move the later ones to other tracks. Elements past the bound are skipped and turn the
        // result false.
        if (index >= maxTracksBound)
        {
            result = false;
            continue;
        }
        // Read while detached: nothing renders it before it is added.
        auto player = std::make_unique<TrackPlayer>(*this, static_cast<std::int32_t>(index));
        if (player->LoadFromXml(*child, context, version))
            AddTrackPlayer(std::move(player));
        else
            result = false;
    }
    for (TrackPlayer* player : players)
        player->WrapPosition();
    return result;
}

} // namespace qel::stepseq

// A sequencer made here starts with 128 steps, and as maxNumSteps never shrinks, a file asking for
// 64 still leaves 128.
QEL_REGISTER_ELEMENT(StepSequencer, [](const qel::String&) -> std::shared_ptr<qel::Element> {
    return std::make_shared<qel::stepseq::StepSequencer>(128, 16, 16);
})
