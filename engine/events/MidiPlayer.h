#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/element/EventProcessor.h"

namespace qel
{

/** An event processor that plays a stored sequence of notes, controller changes and pitch bends
    at the host tempo, started by a trigger key (optionally transposing by the key's distance from
    "BaseNote") or by the host transport ("AutoPlay"), with looping and per-channel muting.

    Time base: one beat is 6000 x sample rate ticks and one frame 100 x tempo ticks, so positions
    advance by whole ticks and follow tempo changes without drift.

    A block takes at most maxEventsPerBlock (the event processors' bound) sequence events; due
    events beyond them wait, in order, for the next blocks (so a chord of thousands of notes
    spreads over a few blocks). The sounding notes are kept by their ends, so a block's work
    grows with the events it takes and the notes that start and end in it, whatever the number
    still sounding.

    Threading: parameters are atomics written from any thread; the sequence changes only by
    loading (under the tree lock); playback runs on the audio thread and allocates nothing (the
    sounding-note list is sized at construction, output goes to the block arena).
*/
class MidiPlayer : public EventProcessor
{
public:
    static constexpr int numChannels = 16;
    static constexpr std::size_t maxSoundingNotes = 512;

    enum class EventKind : std::int32_t
    {
        note = 0,
        controller = 1,
        pitchBend = 2
    };

    /** One sequence event. Times and lengths in beats. */
    struct Event
    {
        double time = 0.0; ///< start
        int channel = 0;
        EventKind kind = EventKind::note;
        int data1 = 0;     ///< note or controller number
        int data2 = 0;     ///< velocity or controller value; bend 0..16383 (8192 centre)
        double length = 0.0;

        friend bool operator==(const Event&, const Event&) = default;
    };

    struct ParameterIds
    {
        std::uint32_t sequenceName, baseNote, loop, transpose, autoPlay;
        std::array<std::uint32_t, numChannels> channelBypass;
    };

    static const ParameterIds& RegisterParameters();

    /** Message thread, may allocate. */
    explicit MidiPlayer(const String& instanceName = String());

    /** Replaces the sequence (events in time order) and its length. Message thread, while no
        block runs (under the tree lock). */
    void SetSequence(std::vector<Event> events, double lengthBeats);
    [[nodiscard]] const std::vector<Event>& GetSequence() const noexcept { return sequence; }
    [[nodiscard]] double GetLength() const noexcept { return length; }
    [[nodiscard]] bool IsPlaying() const noexcept { return playing; }
    /** Sounding-note entries looked at, added or removed since the player was made: the work of
        its note bookkeeping, for tests. Audio thread. */
    [[nodiscard]] std::uint64_t GetNoteVisitCount() const noexcept { return noteVisits; }

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] bool RunsWhenBypassed() const noexcept override { return true; }
    void ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;
    void SetTransportChanged(EventProcessorState& state) noexcept override;
    /** Playback stops at the sequence's start and the sounding notes, the pedal and the bend it
        sent are forgotten (see EventProcessor); a transport that plays starts it again (AutoPlay)
        as in a new player. */
    void Reset() override;

    // Parameters: any thread.
    void SetSequenceName(const String& value) { sequenceName = value; }
    [[nodiscard]] String GetSequenceName() const { return sequenceName; }
    void SetBaseNote(int value) noexcept { baseNote.store(value, std::memory_order_relaxed); }
    [[nodiscard]] int GetBaseNote() const noexcept { return baseNote.load(std::memory_order_relaxed); }
    void SetLoop(bool value) noexcept { loop.store(value, std::memory_order_relaxed); }
    [[nodiscard]] bool GetLoop() const noexcept { return loop.load(std::memory_order_relaxed); }
    void SetTranspose(bool value) noexcept { transpose.store(value, std::memory_order_relaxed); }
    [[nodiscard]] bool GetTranspose() const noexcept { return transpose.load(std::memory_order_relaxed); }
    void SetAutoPlay(bool value) noexcept { autoPlay.store(value, std::memory_order_relaxed); }
    [[nodiscard]] bool GetAutoPlay() const noexcept { return autoPlay.load(std::memory_order_relaxed); }
    void SetChannelBypass(int channel, bool value) noexcept;
    [[nodiscard]] bool GetChannelBypass(int channel) const noexcept;

private:
    struct Block;

    /** A note sent and not yet ended; the list is a heap on (end, order), the earliest end first. */
    struct SoundingNote
    {
        double end = 0.0;        ///< beats on the note-off clock
        std::uint64_t order = 0; ///< start order: notes ending together end in the order they began
        int channel = 0;
        int note = 0;            ///< before transposition
    };
    [[nodiscard]] static bool EndsLater(const SoundingNote& a, const SoundingNote& b) noexcept;

    [[nodiscard]] std::int64_t Ticks(double beats) const noexcept;
    [[nodiscard]] double TicksPerFrame() const noexcept { return 100.0 * tempo; }
    void Start(double beats) noexcept;
    void Restart(bool releaseFirst, Block& block, std::uint32_t offset) noexcept;
    void Advance(std::uint32_t frames) noexcept;
    void RunSequence(Block& block, std::uint32_t start, std::uint32_t frames) noexcept;
    void HandleInputEvent(Block& block, const RenderEvent& event) noexcept;
    void ReleaseAll(std::uint32_t offset, EventBuffer& list) noexcept;
    void PlayEvent(Block& block, const Event& event, std::uint32_t offset) noexcept;
    /** Sends the note-offs of the notes whose end has come, earliest first, and shortens frames
        to the frames left before the next end. */
    void EndNotesDue(Block& block, std::uint32_t offset, std::uint64_t& frames) noexcept;

    String sequenceName;
    std::atomic<int> baseNote {60};
    std::atomic<bool> loop {false};
    std::atomic<bool> transpose {true};
    std::atomic<bool> autoPlay {false};
    std::array<std::atomic<bool>, numChannels> channelBypass {};
    std::atomic<bool> bypassChanged {false};

    std::vector<Event> sequence;
    double length = 4.0;

    // Audio thread only.
    bool playing = false;
    std::int64_t sequenceClock = 0;
    std::int64_t noteOffClock = 0;
    std::size_t nextEvent = 0;
    std::vector<SoundingNote> sounding; // a heap (EndsLater); capacity reserved at construction
    std::uint64_t startedNotes = 0;
    std::size_t takenThisBlock = 0;
    double tempo = 120.0;
    double sampleRate = 44100.0;
    int transposition = 0;
    bool sustainPending = false;
    bool bendPending = false;
    std::uint64_t noteVisits = 0;
};

} // namespace qel
