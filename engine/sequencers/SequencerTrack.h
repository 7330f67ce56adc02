#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sequencers/Sequence.h"
#include "engine/sequencers/SequencerBase.h"
#include "engine/sequencers/SequencerCommand.h"
#include "foundation/RecursiveSpinLock.h"

namespace qel
{

/** The linear MIDI sequencer ("SequencerTrack"): a row of 16 pattern sequences, one current,
    recorded into (replacing or overdubbing, optionally quantized) and played in a loop of the
    pattern's length, shifted by a groove.

    A block starts at most maxEventsPerBlock of the pattern's events; due events beyond them wait,
    in order, for the next blocks, where they play at the start, and a loop starts again only once
    the events due before its end are taken. The sounding notes are kept by their ends, so a
    block's work grows with the events it takes and the notes that start and end in it, whatever
    the number still sounding; a note that finds them full is not started.

    Threading (docs/sequencers.md): the audio thread plays, records and reads the patterns but
    never changes them. What it records (notes, controllers, and the spans a replacing recording
    wipes) goes into a fixed-size ring; the message thread commits it to the pattern under the
    element lock, after the undo snapshot that the record-on command asked for. Pattern edits
    from other threads take the element lock, which the audio thread only tries. The change
    signals run on the message thread; a change made on the audio thread (a selection by an
    engine event) is forwarded there.
*/
class SequencerTrack : public SequencerBase
{
public:
    static constexpr std::uint32_t numInitialPatterns = 16;
    static constexpr std::size_t soundingCapacity = 1024;
    static constexpr std::size_t heldCapacity = 256;
    static constexpr std::size_t controllerCapacity = 1024;
    static constexpr std::size_t recordRingCapacity = 8192;
    /** Released notes this short or shorter are not recorded. */
    static constexpr double shortestRecordedNote = 0.01;

    /** 16 empty patterns of one beat, pattern 0 current. Message thread, may allocate. */
    SequencerTrack();
    ~SequencerTrack() override;

    //==============================================================================================
    // Patterns (holder operations). Indexes at or beyond the count are refused: getters give "",
    // 0 and true, setters do nothing. Message thread, under the element lock where it says so.
    [[nodiscard]] std::uint32_t GetSequenceableCount() const override;
    /** The name, or "Sequence n" (n = index + 1) for an unnamed pattern. */
    [[nodiscard]] String GetSequenceableName(std::uint32_t index) const override;
    /** Takes the element lock. */
    void SetSequenceableName(std::uint32_t index, const String& name) override;
    [[nodiscard]] double GetSequenceableLength(std::uint32_t index) const override;
    [[nodiscard]] bool IsSequenceableEmpty(std::uint32_t index) const override;
    [[nodiscard]] std::int32_t GetCurrentSequenceable() const override { return currentPattern; }
    void SaveSequenceable(std::uint32_t index, tinyxml2::XMLElement& parent) override;
    void LoadSequenceable(std::uint32_t index, const tinyxml2::XMLElement& xml) override;
    void ClearSequenceable(std::uint32_t index) override;
    /** Negative: none; an index at or beyond the count is refused. Audio thread, or another thread
        holding the element lock (SelectSequenceable takes it). The change signals follow on the
        message thread. */
    void SetCurrentSequenceable(std::int32_t index) override;
    /** SetCurrentSequenceable under the element lock. Message thread. */
    void SelectSequenceable(std::int32_t index);

    /** The pattern at an index below the count. Under the element lock off the audio thread. */
    [[nodiscard]] const Sequence& GetPattern(std::uint32_t index) const { return *patterns[index]; }
    /** Changes a pattern through edit, under the element lock, then relocates. Message thread. */
    template <typename Edit> void EditPattern(std::uint32_t index, Edit&& edit);

    //==============================================================================================
    // The current pattern. Each is a no-op returning false without a current pattern.
    bool SaveCurrentSequence(tinyxml2::XMLElement& parent) const;
    /** Reads the first "Sequence" child of xml into the current pattern. Under the element lock. */
    bool LoadCurrentSequence(const tinyxml2::XMLElement& xml);
    /** Empties the current pattern and ends its notes. Under the element lock. */
    bool ResetCurrentSequence();
    bool SaveUndoSnapshot() override;
    bool RestoreUndoSnapshot() override;
    bool CopyToClipboard() override;
    bool PasteFromClipboard() override;
    bool ClearCurrent() override;
    /** At the element's sample rate. */
    bool ExportMidiFile(const Path& path, int numerator, int denominator, double tempo) override;

    /** Commits what the audio thread recorded, under the element lock. Runs by itself on the
        message thread after each block that recorded something; tests call it directly. */
    void CommitRecorded();

    /** Posts a prepared change for the audio thread. Message thread. */
    bool PostCommand(std::unique_ptr<SequencerCommand> command) { return commands.Post(std::move(command)); }

    //==============================================================================================
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    /** Loading thread, on a tree that does not render yet or under the element lock. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;
    /** The sounding notes, the keys a recording holds and the events waiting for a block's share
        go (see SequencerBase::Reset); the next block plays on from the events after the position. */
    void Reset() override;

    /** After every change of the patterns or of the current index. Message thread. */
    Signal<> sequencesChanged;

    /** Recorded events that found the record ring or a buffer full. Any thread. */
    [[nodiscard]] std::uint32_t GetDroppedRecordCount() const noexcept { return droppedRecords.load(std::memory_order_relaxed); }
    /** Sounding-note entries looked at, added or removed since the track was made: the work of
        its note bookkeeping, for tests. Audio thread. */
    [[nodiscard]] std::uint64_t GetNoteVisitCount() const noexcept { return noteVisits; }

protected:
    /** The base's note-off, and the note is no longer sounding. */
    void SendNoteOff(std::int32_t note, EventBuffer& output, std::uint32_t offset) noexcept override;
    void OnLocate(EventBuffer& output, std::uint32_t offset) noexcept override;
    void BeginBlock(RenderContext& context, std::uint32_t numFrames) noexcept override;
    void Record(RenderContext& context, std::span<const RenderEvent> input, std::uint32_t numFrames,
                std::uint32_t offset) noexcept override;
    void Play(RenderContext& context, EventBuffer& output, std::uint32_t numFrames, std::uint32_t offset) noexcept override;
    void EndBlock() noexcept override;

private:
    // One recorded change on its way to the message thread.
    struct RecordedChange
    {
        enum class Kind : std::uint8_t
        {
            Add,
            Erase,
        };
        Kind kind = Kind::Add;
        std::int32_t pattern = -1;
        SequenceEvent event;
        double start = 0.0;
        double span = 0.0;
    };

    struct HeldNote
    {
        SequenceEvent note;
        bool released = false;
    };

    /** A note sent and not yet ended; the list is a heap on (end, order), the earliest end first. */
    struct SoundingNote
    {
        double end = 0.0;        ///< pattern position, before the groove shift
        std::uint64_t order = 0; ///< start order: notes ending together end in the order they began
        std::int32_t note = 0;
    };
    [[nodiscard]] static bool EndsLater(const SoundingNote& a, const SoundingNote& b) noexcept;

    [[nodiscard]] Sequence* Current() const noexcept;
    /** Points the play index at the first event at or after the position; the events waiting
        for a block's share belong to the position left, and are forgotten. */
    void ResyncPlayIndex() noexcept;
    /** Remembers a note just started, when there is room to end it later. */
    bool AddSounding(double end, std::int32_t note) noexcept;
    /** Note-offs, at offset, of every sounding note (earliest end first) but those the base ended
        already; the list is empty afterwards. */
    void FlushSounding(EventBuffer& output, std::uint32_t offset) noexcept;
    void NotifySequencesChanged();
    void ChaseNotes(RenderContext& context, std::uint32_t offset, EventBuffer& output) noexcept;
    void PushRecorded(const RecordedChange& change) noexcept;
    bool ReplaceCurrentWith(const Sequence& source);
    [[nodiscard]] RenderEvent MakeEvent(EventType type, std::uint32_t offset, std::int32_t data1,
                                        std::int32_t data2) const noexcept;

    std::vector<std::shared_ptr<Sequence>> patterns;
    std::int32_t currentPattern = 0;
    std::unique_ptr<Sequence> undoSnapshot;

    // Audio thread.
    std::uint32_t playIndex = 0;
    std::vector<SoundingNote> sounding; // a heap (EndsLater); capacity reserved
    std::uint64_t startedNotes = 0;
    // Note-offs the base sent for a sounding note (a stop or a relocation), by note number: the
    // flush that follows leaves that many of the number's entries without another.
    std::array<std::uint16_t, 128> endedByBase{};
    std::size_t takenThisBlock = 0;
    bool waiting = false;          // a block's share left due events: late ones play at once
    std::uint64_t loopsBehind = 0; // the waiting events belong to loops that have ended since
    std::uint64_t noteVisits = 0;
    bool flush = false;
    bool chase = false;
    std::vector<HeldNote> held;               // by note number, then arrival; capacity reserved
    std::vector<SequenceEvent> controllers;   // since the last block end; capacity reserved
    bool replacing = false;                   // this stretch overwrites: Play sends no pattern events
    bool recordedInBlock = false;

    SequencerCommandRing commands;
    boost::lockfree::spsc_queue<RecordedChange> recorded{recordRingCapacity};
    std::atomic<bool> resyncRequested{false};
    std::atomic<std::uint32_t> droppedRecords{0};

    // Emitted on the audio thread; their slots run on the message thread.
    AsyncSignal<> recordedReady;
    AsyncSignal<> selectionChanged;
};

template <typename Edit> void SequencerTrack::EditPattern(std::uint32_t index, Edit&& edit)
{
    if (index >= patterns.size())
        return;
    {
        const std::lock_guard<RecursiveSpinLock> lock(GetLock());
        edit(*patterns[index]);
        SetTimingChanged();
    }
    NotifySequencesChanged();
}

} // namespace qel
