#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sequencers/SequencerBase.h"
#include "engine/sequencers/SequencerCommand.h"
#include "engine/sequencers/StepPattern.h"
#include "foundation/AsyncSignal.h"
#include "foundation/MidiState.h"
#include "foundation/RecursiveSpinLock.h"

namespace qel::stepseq
{

class TrackPlayer;

/** The step sequencer ("StepSequencer"): a row of step patterns, one current, whose tracks its
    track players (child elements, one per track) play as notes; notes played on the input are
    recorded into steps.

    Threading (docs/sequencers.md): the audio thread plays, records and erases steps (copies into
    existing steps, no allocation) and selects patterns for engine events. Other threads edit
    under the element lock, which the audio thread only tries. The undo snapshot a record-on asks
    for is taken on the message thread; the steps recorded before it is taken keep their old
    values in a journal sized at configuration, so the snapshot is the pattern as it was. Change
    notices from the audio thread (steps, the current pattern) reach the message thread through
    the signal channel.
*/
class StepSequencer : public SequencerBase
{
public:
    /** What configuration (and so a file) may ask for. */
    static constexpr std::uint32_t maxStepsBound = 256;
    static constexpr std::uint32_t maxTracksBound = 16;
    static constexpr std::uint32_t maxPatternsBound = 32;

    /** numPatterns patterns of numTracks tracks of maxNumSteps steps (each step holds its ten
        fill events inline, some 600 bytes); pattern 0 current. Message thread, allocates. */
    StepSequencer(std::uint32_t maxNumSteps = 128, std::uint32_t numTracks = 16, std::uint32_t numPatterns = 16);
    ~StepSequencer() override;

    /** Rebuilds patterns and players; counts held to the bounds, maxNumSteps never shrinks. The
        current index is kept while it names a pattern. Message or loading thread, element lock. */
    void Configure(std::uint32_t maxNumSteps, std::uint32_t numTracks, std::uint32_t numPatterns);

    //==============================================================================================
    // The current pattern's steps. Audio thread, or another thread under the element lock.
    [[nodiscard]] std::uint32_t GetMaxNumSteps() const noexcept { return maxNumSteps; }
    /** The played steps of a track; 16 without a current pattern, 0 for a track it lacks. */
    [[nodiscard]] std::uint32_t GetTrackLength(std::uint32_t track) const noexcept;
    /** None without a current pattern or outside it. */
    [[nodiscard]] const Step* GetStep(std::uint32_t track, std::uint32_t step) const noexcept;
    /** Copies into an existing step (nothing outside the pattern); the notice follows on the
        message thread. */
    void SetStep(std::uint32_t track, std::uint32_t step, const Step& value) noexcept;
    /** FindStep for the step-sequencer envelope: any index, nullptr outside. */
    [[nodiscard]] const Step* FindStep(std::int32_t track, std::int32_t step) const noexcept;

    /** A step of any pattern, under the element lock. Message thread. */
    void SetStep(std::uint32_t pattern, std::uint32_t track, std::uint32_t step, const Step& value);
    [[nodiscard]] std::int32_t GetCurrentPattern() const noexcept { return currentPattern; }
    /** SetCurrentSequenceable under the element lock. Message thread. */
    void SetCurrentPattern(std::int32_t index);
    [[nodiscard]] std::size_t GetNumPatterns() const noexcept { return patterns.size(); }
    /** index below GetNumPatterns(); under the element lock off the audio thread. */
    [[nodiscard]] const Pattern& GetPattern(std::size_t index) const { return patterns[index]; }
    /** Changes a pattern through edit under the element lock, then follows it. Message thread. */
    template <typename Edit> void EditPattern(std::size_t index, Edit&& edit);
    [[nodiscard]] std::size_t GetNumTrackPlayers() const noexcept { return players.size(); }
    [[nodiscard]] TrackPlayer& GetTrackPlayer(std::size_t index) const { return *players[index]; }
    [[nodiscard]] double GetFramesPerStep() const noexcept { return framesPerStep; }
    /** Posts a prepared change for the audio thread, which runs it at its next block start.
        Message thread. */
    bool PostCommand(std::unique_ptr<SequencerCommand> command) { return commands.Post(std::move(command)); }

    //==============================================================================================
    // Holder operations. Indexes outside the row are refused (getters give "", 0, true).
    [[nodiscard]] std::uint32_t GetSequenceableCount() const override;
    [[nodiscard]] String GetSequenceableName(std::uint32_t index) const override;
    void SetSequenceableName(std::uint32_t index, const String& name) override;
    [[nodiscard]] double GetSequenceableLength(std::uint32_t index) const override;
    [[nodiscard]] bool IsSequenceableEmpty(std::uint32_t index) const override;
    [[nodiscard]] std::int32_t GetCurrentSequenceable() const override { return currentPattern; }
    /** Negative: none. Audio thread, or another thread under the element lock. */
    void SetCurrentSequenceable(std::int32_t index) override;
    void SaveSequenceable(std::uint32_t index, tinyxml2::XMLElement& parent) override;
    void LoadSequenceable(std::uint32_t index, const tinyxml2::XMLElement& xml) override;
    void ClearSequenceable(std::uint32_t index) override;

    bool SaveUndoSnapshot() override;
    bool RestoreUndoSnapshot() override;
    bool CopyToClipboard() override;
    bool PasteFromClipboard() override;
    bool ClearCurrent() override;
    bool ExportMidiFile(const Path& path, int numerator, int denominator, double tempo) override;

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    /** Loading thread, on a tree that does not render yet or under the element lock. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;
    /** The track players' sounding notes and the keys the input holds go (see
        SequencerBase::Reset). */
    void Reset() override;

    /** (track, step) after SetStep; message thread. */
    Signal<std::uint32_t, std::uint32_t> stepChanged;

protected:
    void DoInit() override;
    void OnTempoChanged(RenderContext& context) noexcept override;
    void OnLocate(EventBuffer& output, std::uint32_t offset) noexcept override;
    void BeginBlock(RenderContext& context, std::uint32_t numFrames) noexcept override;
    void Play(RenderContext& context, EventBuffer& output, std::uint32_t numFrames, std::uint32_t offset) noexcept override;
    void Record(RenderContext& context, std::span<const RenderEvent> input, std::uint32_t numFrames,
                std::uint32_t offset) noexcept override;
    void OnUndoSnapshotRequested() noexcept override;
    void OnGrooveChanged() override;
    void OnGroovePositionDepthChanged() override;
    void OnResolutionChanged() override;

private:
    [[nodiscard]] Pattern* Current() noexcept;
    [[nodiscard]] const Pattern* Current() const noexcept;
    void RefreshCurrentPattern() noexcept;
    void FollowPatternResolution() noexcept;
    void EraseSteps(double start, double length) noexcept;
    void RemoveTrackPlayers();
    void AddTrackPlayer(std::unique_ptr<TrackPlayer> player);
    bool ReplaceCurrentWith(const Pattern& source);
    void AnnounceRefresh();
    void AnnounceStep(std::uint32_t track, std::uint32_t step);
    [[nodiscard]] PatternBounds Bounds() const noexcept;

    std::uint32_t maxNumSteps = 0;
    double framesPerStep = 0.0;
    std::vector<Pattern> patterns;
    std::int32_t currentPattern = 0;
    std::unique_ptr<Pattern> undoSnapshot;
    std::vector<TrackPlayer*> players; // children, in track order
    MidiState inputState{true};
    std::atomic<bool> resolutionToPattern{false};
    SequencerCommandRing commands;

    // Old values of the steps recorded between a record-on and its undo snapshot.
    bool journaling = false;
    std::int32_t journalPattern = -1;
    std::vector<Step> journal;
    std::vector<std::uint8_t> journaled;

    AsyncSignal<std::uint32_t, std::uint32_t> stepChangedNotice;
    AsyncSignal<> refreshNotice;
};

template <typename Edit> void StepSequencer::EditPattern(std::size_t index, Edit&& edit)
{
    if (index >= patterns.size())
        return;
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    edit(patterns[index]);
    SetTimingChanged();
    RefreshCurrentPattern();
}

} // namespace qel::stepseq
