/*
 * Keeps a list of patterns, one of them current or none, and carries selection, editing, undo,
 * clipboard and XML for them. Edits to the current pattern hold the track lock, then realign
 * playback either through flush and ResyncPlayIndex or by flagging a timing change for the next
 * block. Recorded changes come through a queue that CommitRecorded drains, and listeners are told
 * after the lock is released.
 */
#include "engine/sequencers/SequencerTrack.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include <tinyxml2.h>

#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/sequencers/SequencerXmlNames.h"
#include "foundation/XmlAttributes.h"

namespace qel
{

namespace sequencer_track
{
// Written with the pattern count when saving; loading checks only that it is present.
constexpr const char* numPatternsAttribute = "numPatterns";

// The clipboard every track shares; message thread, guarded for tracks of different trees.
struct Clipboard
{
    std::mutex mutex;
    std::unique_ptr<Sequence> sequence;
};

Clipboard& GetClipboard()
{
    // A function-local static is built on first use, and its initialisation is thread-safe.
    static Clipboard clipboard;
    return clipboard;
}
} // namespace sequencer_track

SequencerTrack::SequencerTrack() : SequencerBase("SequencerTrack")
{
    patterns.reserve(numInitialPatterns);
    for (std::uint32_t i = 0; i < numInitialPatterns; ++i)
        patterns.push_back(std::make_shared<Sequence>());
    // Reserved up front, so these lists need no allocation until they outgrow their capacity.
    sounding.reserve(soundingCapacity);
    held.reserve(heldCapacity);
    controllers.reserve(controllerCapacity);
    recordedReady.Connect(this, &SequencerTrack::CommitRecorded);
    selectionChanged.Connect(this, &SequencerTrack::NotifySequencesChanged);
    ClearModifiedFlag();
}

SequencerTrack::~SequencerTrack()
{
    // Runs before the members are destroyed, so no connected signal reaches a half-destroyed
    // track.
    DisconnectAll();
}

// Null when nothing is selected or the index is out of range, so callers test it. The pattern
// stays owned by the list.
Sequence* SequencerTrack::Current() const noexcept
{
    return currentPattern >= 0 && static_cast<std::size_t>(currentPattern) < patterns.size()
               ? patterns[static_cast<std::size_t>(currentPattern)].get()
               : nullptr;
}

// Points playIndex at the first event at or after the current position within the pattern. Needed
// whenever the position, the selection or the event list changes, since the index refers to a
// place in that list.
void SequencerTrack::ResyncPlayIndex() noexcept
{
    waiting = false;
    loopsBehind = 0;
    const Sequence* sequence = Current();
    if (sequence == nullptr)
    {
        playIndex = 0;
        return;
    }
    const std::uint32_t end = sequence->GetPlayEnd();
    // Position 9.5 in a pattern of length 4 is searched from 1.5.
    const auto first = sequence->FindFirstAtOrAfter(std::fmod(GetPosition(), sequence->GetLength()), GetBeatsPerSample());
    // An index equal to end wraps to the first event, so 8 % 8 gives 0. Testing end first avoids a
    // remainder by zero.
    playIndex = first && end != 0 ? static_cast<std::uint32_t>(*first % end) : 0;
}

void SequencerTrack::NotifySequencesChanged()
{
    sequencesChanged();
    // With no selection, -1 is converted to 4294967295, the largest 32-bit value.
    currentSequenceableChanged(static_cast<std::uint32_t>(currentPattern));
}

//==================================================================================================
// Patterns

std::uint32_t SequencerTrack::GetSequenceableCount() const
{
    return static_cast<std::uint32_t>(patterns.size());
}

String SequencerTrack::GetSequenceableName(std::uint32_t index) const
{
    if (index >= patterns.size())
        return {};
    const String& name = patterns[index]->GetName();
    // An unnamed pattern shows a name counted from 1, so index 0 reads "Sequence 1"; the pattern
    // itself stays unnamed.
    return name.IsEmpty() ? String(("Sequence " + std::to_string(index + 1)).c_str()) : name;
}

void SequencerTrack::SetSequenceableName(std::uint32_t index, const String& name)
{
    if (index >= patterns.size())
        return;
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    patterns[index]->SetName(name);
}

double SequencerTrack::GetSequenceableLength(std::uint32_t index) const
{
    return index < patterns.size() ? patterns[index]->GetLength() : 0.0;
}

bool SequencerTrack::IsSequenceableEmpty(std::uint32_t index) const
{
    // An index past the end counts as empty.
    return index >= patterns.size() || patterns[index]->IsEmpty();
}

void SequencerTrack::SaveSequenceable(std::uint32_t index, tinyxml2::XMLElement& parent)
{
    if (index >= patterns.size())
        return;
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    patterns[index]->SaveToXml(parent);
}

void SequencerTrack::LoadSequenceable(std::uint32_t index, const tinyxml2::XMLElement& xml)
{
    EditPattern(index, [&xml](Sequence& s) { s.LoadFromXml(xml); });
}

// Erases the events over the pattern's length, where ResetCurrentSequence calls Clear.
void SequencerTrack::ClearSequenceable(std::uint32_t index)
{
    EditPattern(index, [](Sequence& s) { (void) s.EraseRange(0.0, s.GetLength()); });
}

// A negative index deselects; one past the end is ignored and the old selection stays. It takes no
// lock itself: the block loop calls it for SelectSequence events, and SelectSequenceable wraps it
// in the lock for other callers.
void SequencerTrack::SetCurrentSequenceable(std::int32_t index)
{
    if (index >= 0 && static_cast<std::size_t>(index) >= patterns.size())
        return;
    currentPattern = index;
    flush = true;
    if (index >= 0)
    {
        ResyncPlayIndex();
        // Makes the block loop relocate, which ends the notes of the old pattern. From a
        // SelectSequence event that happens in the same pass.
        SetTimingChanged();
    }
    selectionChanged();
}

void SequencerTrack::SelectSequenceable(std::int32_t index)
{
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    SetCurrentSequenceable(index);
}

//==================================================================================================
// The current pattern

bool SequencerTrack::SaveCurrentSequence(tinyxml2::XMLElement& parent) const
{
    const Sequence* sequence = Current();
    if (sequence == nullptr)
        return false;
    sequence->SaveToXml(parent);
    return true;
}

bool SequencerTrack::LoadCurrentSequence(const tinyxml2::XMLElement& xml)
{
    const tinyxml2::XMLElement* child = xml.FirstChildElement(sequencer_xml::sequence);
    if (child == nullptr)
        return false;
    {
        // The inner scope releases the lock before the listeners are called.
        const std::lock_guard<RecursiveSpinLock> lock(GetLock());
        Sequence* sequence = Current();
        if (sequence == nullptr)
            return false;
        sequence->LoadFromXml(*child);
        flush = true;
        ResyncPlayIndex();
    }
    NotifySequencesChanged();
    return true;
}

bool SequencerTrack::ResetCurrentSequence()
{
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    Sequence* sequence = Current();
    if (sequence == nullptr)
        return false;
    sequence->Clear();
    flush = true;
    ResyncPlayIndex();
    return true;
}

// Keeps a full copy of the current pattern, replacing the previous snapshot, so there is one level
// of undo.
bool SequencerTrack::SaveUndoSnapshot()
{
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    const Sequence* sequence = Current();
    if (sequence == nullptr)
        return false;
    undoSnapshot = std::make_unique<Sequence>(*sequence);
    return true;
}

bool SequencerTrack::ReplaceCurrentWith(const Sequence& source)
{
    {
        const std::lock_guard<RecursiveSpinLock> lock(GetLock());
        Sequence* sequence = Current();
        if (sequence == nullptr)
            return false;
        *sequence = source;
        // The relocation this triggers in the next block ends sounding notes, so nothing from the
        // replaced content is left hanging.
        SetTimingChanged();
    }
    NotifySequencesChanged();
    return true;
}

// The snapshot is kept, so it can be restored again. False without a snapshot or a current
// pattern.
bool SequencerTrack::RestoreUndoSnapshot()
{
    return undoSnapshot != nullptr && ReplaceCurrentWith(*undoSnapshot);
}

bool SequencerTrack::CopyToClipboard()
{
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    const Sequence* sequence = Current();
    if (sequence == nullptr)
        return false;
    auto copy = std::make_unique<Sequence>(*sequence);
    sequencer_track::Clipboard& clipboard = sequencer_track::GetClipboard();
    // Taken while the track lock is held. PasteFromClipboard lets go of the mutex before it takes
    // a track lock, so the two are never waited for in opposite order.
    const std::lock_guard<std::mutex> guard(clipboard.mutex);
    clipboard.sequence = std::move(copy);
    return true;
}

bool SequencerTrack::PasteFromClipboard()
{
    sequencer_track::Clipboard& clipboard = sequencer_track::GetClipboard();
    std::unique_ptr<Sequence> copy;
    {
        const std::lock_guard<std::mutex> guard(clipboard.mutex);
        if (clipboard.sequence == nullptr)
            return false;
        // Pasting works on its own copy, so the clipboard can be replaced meanwhile and pasted
        // from again.
        copy = std::make_unique<Sequence>(*clipboard.sequence);
    }
    return ReplaceCurrentWith(*copy);
}

bool SequencerTrack::ClearCurrent()
{
    // Tested before the cast, which would turn a negative index into a huge one.
    if (currentPattern < 0)
        return false;
    ClearSequenceable(static_cast<std::uint32_t>(currentPattern));
    return true;
}

bool SequencerTrack::ExportMidiFile(const Path& path, int numerator, int denominator, double tempo)
{
    const Sequence* sequence = Current();
    return sequence != nullptr &&
           sequence->ExportMidiFile(path, numerator, denominator, static_cast<double>(GetSampleRate()), tempo);
}

// Moves what was recorded into the patterns, then notifies once for the whole batch, and only if
// something changed.
void SequencerTrack::CommitRecorded()
{
    // The undo snapshot of a take comes before the take.
    TakeRequestedUndoSnapshot();
    bool changed = false;
    {
        const std::lock_guard<RecursiveSpinLock> lock(GetLock());
        RecordedChange change;
        while (recorded.pop(change))
        {
            if (change.pattern < 0 || static_cast<std::size_t>(change.pattern) >= patterns.size())
                continue;
            // Each change names its own pattern, so a take lands where it was recorded even if the
            // selection has moved on.
            Sequence& sequence = *patterns[static_cast<std::size_t>(change.pattern)];
            // EraseRange stands left of the ||, so it still runs when changed is already true.
            if (change.kind == RecordedChange::Kind::Erase)
                changed = sequence.EraseRange(change.start, change.span) || changed;
            else
            {
                (void) sequence.AddEvent(change.event);
                changed = true;
            }
        }
        commands.CollectSpent();
    }
    if (! changed)
        return;
    // Inserting or erasing shifts the events, so the play index must be found again; the flag asks
    // for that instead of doing it here.
    resyncRequested.store(true, std::memory_order_release);
    NotifySequencesChanged();
}

//==================================================================================================
// XML

void SequencerTrack::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    SequencerBase::SaveToXml(parent, context);
    // The base class has just appended this track's element as the last child; the patterns go
    // inside it.
    tinyxml2::XMLElement* xml = parent.LastChildElement();
    if (xml == nullptr)
        return;
    xml->SetAttribute(sequencer_track::numPatternsAttribute, static_cast<unsigned>(patterns.size()));
    for (const auto& pattern : patterns)
        pattern->SaveToXml(*xml);
}

bool SequencerTrack::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool result = SequencerBase::LoadFromXml(xml, context, version);
    // A missing count makes the result false, yet the patterns found are still loaded.
    const bool counted = XmlGetOptionalInt(&xml, sequencer_track::numPatternsAttribute).has_value();
    std::size_t index = 0;
    for (const tinyxml2::XMLElement* child = xml.FirstChildElement(sequencer_xml::sequence); child != nullptr;
         child = child->NextSiblingElement(sequencer_xml::sequence), ++index)
    {
        // Patterns are matched by their order in the XML, and the list grows when there are more
        // than it holds.
        while (index >= patterns.size())
            patterns.push_back(std::make_shared<Sequence>());
        patterns[index]->LoadFromXml(*child);
    }
    flush = true;
    ResyncPlayIndex();
    NotifySequencesChanged();
    return result && counted;
}

} // namespace qel

QEL_REGISTER_ELEMENT(SequencerTrack, &qel::ElementTypeRegistration::CreateDefault<qel::SequencerTrack>)
