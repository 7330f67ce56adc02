#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "engine/element/EventProcessor.h"
#include "engine/sequencers/FixedEventList.h"
#include "engine/sequencers/SequenceableHolder.h"
#include "foundation/AsyncSignal.h"
#include "foundation/MidiState.h"
#include "foundation/SignalN.h"
#include "foundation/Trackable.h"

namespace qel
{

class Groove;
class Path;

/** The common base of the two sequencer elements (the sequencer track and the step sequencer) on
    a MIDI path: ten parameters, the transport state, the engine's transport and sequencer commands
    (at once, at the next beat or at the next bar), and the block loop, which cuts each block at
    its events and calls the hooks in which the derived classes record and play. It remembers the
    notes it sent, so that stopping or relocating ends them.

    Engine events acted on (types 258-266; the port field is the trigger mode of 258-263 and 266:
    0 now, 1 next beat, else next bar): 258/260 start (channel 0 follows the transport, else plays
    from the start time less the start offset carried at byte 32), 259/261 stop, 262/263 record on
    and off, 264 nothing, 265 the host loop wrapped (added by the sequencer itself), 266 select
    (channel field = index).

    Threading (docs/sequencers.md): ProcessEventBlock and every hook it calls run on the audio
    thread, take no lock and allocate nothing; the pending events and queues hold a fixed number of
    events and drop (and count) the rest. Parameters read by the audio thread are atomics. The
    position is published in an atomic for the UI; the undo snapshot that a record-on command asks
    for is taken on the message thread.
*/
class SequencerBase : public EventProcessor, public SequenceableHolder, public Trackable
{
public:
    struct ParameterIds
    {
        std::uint32_t overdub = 0, record = 0, midiInput = 0, midiChannel = 0, groovePath = 0,
                      groovePositionDepth = 0, grooveVelocityDepth = 0, sequenceableManagerPath = 0, resolution = 0,
                      quantize = 0;
    };
    /** Registers the ten descriptions once per process (static initialisation). */
    static const ParameterIds& RegisterParameters();

    static constexpr std::size_t pendingCapacity = 64;
    static constexpr std::size_t queueCapacity = 16;
    static constexpr std::uint32_t outputReserve = 16;

    ~SequencerBase() override;

    //==============================================================================================
    // Parameters. Setters on any thread; the audio thread reads the atomics.
    [[nodiscard]] bool GetRecord() const noexcept { return record.load(std::memory_order_relaxed); }
    void SetRecord(bool on) noexcept { record.store(on, std::memory_order_relaxed); }
    [[nodiscard]] bool GetOverdub() const noexcept { return overdub.load(std::memory_order_relaxed); }
    void SetOverdub(bool on) noexcept { overdub.store(on, std::memory_order_relaxed); }
    [[nodiscard]] bool GetQuantize() const noexcept { return quantize.load(std::memory_order_relaxed); }
    void SetQuantize(bool on) noexcept { quantize.store(on, std::memory_order_relaxed); }
    [[nodiscard]] std::int32_t GetResolution() const noexcept { return resolution.load(std::memory_order_relaxed); }
    /** Stores, then OnResolutionChanged on the calling thread. */
    void SetResolution(std::int32_t index);
    [[nodiscard]] double GetStepsPerBar() const noexcept;
    [[nodiscard]] std::int32_t GetMidiInput() const noexcept { return midiInput.load(std::memory_order_relaxed); }
    void SetMidiInput(std::int32_t port) noexcept { midiInput.store(port, std::memory_order_relaxed); }
    [[nodiscard]] std::int32_t GetMidiChannel() const noexcept { return midiChannel.load(std::memory_order_relaxed); }
    void SetMidiChannel(std::int32_t channel) noexcept { midiChannel.store(channel, std::memory_order_relaxed); }
    [[nodiscard]] float GetGroovePositionDepth() const noexcept;
    void SetGroovePositionDepth(float depth);
    [[nodiscard]] float GetGrooveVelocityDepth() const noexcept;
    void SetGrooveVelocityDepth(float depth);
    /** The paths are read only by ResolveReferences: message or loading thread, element lock. */
    [[nodiscard]] String GetGroovePath() const { return groovePath; }
    void SetGroovePath(const String& path) { groovePath = path; }
    [[nodiscard]] String GetSequenceableManagerPath() const { return managerPath; }
    void SetSequenceableManagerPath(const String& path) { managerPath = path; }

    /** Whether input may be recorded at all; the sequenceable manager clears it on its own track. */
    [[nodiscard]] bool GetRecordingAllowed() const noexcept { return recordingAllowed; }
    void SetRecordingAllowed(bool allowed) noexcept { recordingAllowed = allowed; }
    [[nodiscard]] bool GetChaseOnLocate() const noexcept { return chaseOnLocate; }
    void SetChaseOnLocate(bool chase) noexcept { chaseOnLocate = chase; }

    //==============================================================================================
    // Transport, as the audio thread last left it.
    [[nodiscard]] bool IsPlaying() const noexcept { return playing; }
    /** Beats; audio thread. */
    [[nodiscard]] double GetPosition() const noexcept { return position; }
    [[nodiscard]] double GetBeatsPerSample() const noexcept { return beatsPerSample; }
    /** The position at the last relocation or block end while playing. Any thread. */
    [[nodiscard]] double GetPublishedPosition() const noexcept { return publishedPosition.load(std::memory_order_relaxed); }
    /** Engine events refused because a pending list or queue was full. Any thread. */
    [[nodiscard]] std::uint32_t GetDroppedEventCount() const noexcept { return dropped.load(std::memory_order_relaxed); }
    [[nodiscard]] Groove* GetGroove() const noexcept { return groove; }
    [[nodiscard]] const MidiState& GetOutputNoteState() const noexcept { return outputNotes; }

    //==============================================================================================
    // Element and holder operations.
    void ResolveReferences() override;
    void ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;
    /** Forgets the notes the sequencer sent (see EventProcessor); the transport state and the
        position stay, so a sequencer that plays goes on from where it is. Derived classes drop
        their own sounding and held notes, then call this. */
    void Reset() override;
    void SetTransportChanged(EventProcessorState& state) noexcept override;
    [[nodiscard]] String GetPath() const override;
    /** Audio thread (the manager's block, or the sequencer's own owner before rendering). */
    void AddEvent(const RenderEvent& event) override;

    /** The transport's beat position p frames into the block from base, wrapped into the host
        loop while it plays. */
    [[nodiscard]] static double GetBeatPositionAt(const RenderContext& context, std::uint32_t p, double base) noexcept;

    //==============================================================================================
    // Work of the derived classes on what is current, message thread under the element lock.
    // False when nothing was done (nothing current, no snapshot or clipboard).
    virtual bool SaveUndoSnapshot() = 0;
    virtual bool RestoreUndoSnapshot() = 0;
    virtual bool CopyToClipboard() = 0;
    virtual bool PasteFromClipboard() = 0;
    virtual bool ClearCurrent() = 0;
    virtual bool ExportMidiFile(const Path& path, int numerator, int denominator, double tempo) = 0;

    /** Emitted by OnResolutionChanged, on the thread that set Resolution. */
    Signal<> resolutionChanged;

protected:
    /** typeName: "SequencerTrack" or "StepSequencer". Message thread, may allocate. */
    explicit SequencerBase(const String& typeName, const String& instanceName = String());

    /** A note-off for one of the sequencer's notes: port MidiInput, channel MidiChannel. Audio
        thread. */
    virtual void SendNoteOff(std::int32_t note, EventBuffer& output, std::uint32_t offset) noexcept;
    /** Takes the undo snapshot a record-on command asked for, if one is still due; derived classes
        call it before they commit what was recorded after that command. Message thread. */
    void TakeRequestedUndoSnapshot();

    /** Resolution without OnResolutionChanged, for derived classes that follow a pattern's grid
        on the audio thread and announce the change themselves. */
    void StoreResolution(std::int32_t index) noexcept { resolution.store(index, std::memory_order_relaxed); }

    /** Makes the next stretch relocate. Any thread. */
    void SetTimingChanged() noexcept { timingChanged.store(true, std::memory_order_relaxed); }

    // Hooks on the audio thread, in the order the block loop calls them.
    virtual void BeginBlock(RenderContext& context, std::uint32_t numFrames) noexcept;
    virtual void OnTransportStart(RenderContext& context, const RenderEvent& event) noexcept;
    virtual void OnTransportStop(RenderContext& context, const RenderEvent& event) noexcept;
    virtual void OnTempoChanged(RenderContext& context) noexcept;
    virtual void OnLocate(EventBuffer& output, std::uint32_t offset) noexcept;
    /** input: the block's events within [offset, offset + numFrames), the stretch recorded. */
    virtual void Record(RenderContext& context, std::span<const RenderEvent> input, std::uint32_t numFrames,
                        std::uint32_t offset) noexcept;
    virtual void Play(RenderContext& context, EventBuffer& output, std::uint32_t numFrames, std::uint32_t offset) noexcept;
    virtual void EndBlock() noexcept;
    /** A record-on command asked for an undo snapshot, which the message thread takes later
        (SaveUndoSnapshot); derived classes that change what is current before then keep what
        the snapshot needs. Audio thread. */
    virtual void OnUndoSnapshotRequested() noexcept;

    // Hooks on the thread of the change.
    virtual void OnGrooveChanged();
    virtual void OnGroovePositionDepthChanged();
    virtual void OnGrooveVelocityDepthChanged();
    virtual void OnResolutionChanged();

private:
    void RouteCommandEvent(RenderContext& context, const RenderEvent& event) noexcept;
    void HandleCommandEvent(RenderContext& context, const RenderEvent& event) noexcept;
    void Locate(EventBuffer& output, std::uint32_t offset, double newPosition) noexcept;
    void EndSoundingNotes(EventBuffer& output, std::uint32_t offset) noexcept;
    [[nodiscard]] double RelocationPosition(const RenderContext& context, std::uint32_t offset) const noexcept;
    [[nodiscard]] bool ReleaseQueue(FixedEventList<queueCapacity>& queue, double framesAhead, std::uint32_t numFrames,
                                    EventBuffer& events) noexcept;
    void AppendOrCount(EventBuffer& events, const RenderEvent& event) noexcept;
    void GrooveDestroyed(Element* element);

    // Audio thread.
    std::int32_t playing = 0;
    double position = 0.0;
    FixedEventList<pendingCapacity> pending;
    FixedEventList<queueCapacity> nextBarQueue;
    FixedEventList<queueCapacity> nextBeatQueue;
    MidiState outputNotes{true};
    bool stopNoteOff = false;
    double startPosition = 0.0;
    bool followsTransport = false;
    double beatsPerSample = 0.0;

    // Written by any thread, read by the audio thread.
    std::atomic<bool> timingChanged{false};
    std::atomic<bool> record{false};
    std::atomic<bool> overdub{true};
    std::atomic<bool> quantize{true};
    std::atomic<std::int32_t> resolution{2};
    std::atomic<std::int32_t> midiChannel{-1};
    std::atomic<std::int32_t> midiInput{-1};
    std::atomic<double> grooveVelocityDepth{1.0};
    std::atomic<double> groovePositionDepth{1.0};

    // Set by the sequenceable manager before the sequencer renders.
    bool recordingAllowed = true;
    bool chaseOnLocate = false;

    // Message and loading threads.
    String groovePath;
    Groove* groove = nullptr;
    String managerPath;

    // Written by the audio thread, read by any.
    std::atomic<double> publishedPosition{0.0};
    std::atomic<std::uint32_t> dropped{0};

    // Raised on the audio thread by a record-on command; the slot runs on the message thread.
    std::atomic<bool> undoSnapshotDue{false};
    AsyncSignal<> undoSnapshotRequest;
};

} // namespace qel
