#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/element/Error.h"
#include "engine/element/ProcessingElement.h"
#include "foundation/MidiState.h"
#include "foundation/RecursiveSpinLock.h"
#include "foundation/SignalN.h"

namespace qel
{

/** The root of every element tree: the one processing element that the plugin layer owns and
    drives once per audio block.

    It holds the engine-wide musical state (global tuning, tempo, meter, beat position and the
    transport with play, record, count-in and auto play), the tree lock that every structural
    change of the tree takes, the top-level processing children (for the product, its synth tree
    and its audio-bus wrapper), the MIDI state of the incoming stream, and the error signal
    through which every Error of the tree reaches the application.

    Per block the plugin calls ProcessEvents (context, events, n), then Render (context, n), then
    advances the render context. Both only try the tree lock: while another thread holds it, the
    block's events wait in the 64-slot pending ring (time 0; at most 63, the rest dropped) and
    nothing below the root runs.

    Parameters: "GlobalTune" (Hz, 440), "Tempo" (bpm, 120), "Playing", "Recording" (neither
    saved), "AutoPlay" (on), "DisplayName", "MeterNumerator" and "MeterDenominator" (4/4), and
    the shared "SyncToHost" (on for the engine) and "MemorySize" (the whole tree, read-only).

    Thread safety: ProcessEvents, HandleEvents and Render on the audio thread (they only try the
    lock, which is re-entrant for the thread holding it). Structural changes (adding children,
    loading, FindModulationSource with lock) on other threads under GetLock, taken blocking. The
    parameter setters may run on any thread: the transport setters only store their flag and
    post to the ring, which takes several producers at once.
*/
class Engine : public ProcessingElement
{
public:
    /** A global modulation source for a name such as "@PitchBend" or "@MIDI CC 7", or nullptr.
        Installed by the modulation sources' code at start-up. */
    using GlobalSourceFactory = std::shared_ptr<ControlSignalSource> (*)(const String& name);

    static constexpr std::size_t pendingEventCapacity = 64;

    /** Type "Engine"; not prepared yet. Message thread, may allocate. */
    explicit Engine(const String& instanceName);
    ~Engine() override;

    /** Every error that reaches the root, after its path was completed. Emitted on the thread
        that reported it; the record is deleted after the emission. */
    SignalN<dummy_mutex, Error*> errorReported;

    /** Installs the factory of global sources; nullptr removes it. Any thread, at start-up. */
    static void SetGlobalSourceFactory(GlobalSourceFactory factory) noexcept;

    //==============================================================================================
    // Tree. Message or loading thread, under the tree lock; may allocate.

    /** The tree lock. */
    [[nodiscard]] RecursiveSpinLock& GetLock() const override { return treeLock; }

    /** Takes the child into the element child list and appends it to the processing children; a
        prepared engine prepares it and gives it its output 0. */
    void AddProcessingChild(std::shared_ptr<ProcessingElement> child);

    /** Replaces the element of the child's name (found with FindElement) in place among the
        processing children, or appends; then as AddProcessingChild. */
    void SetProcessingChild(std::shared_ptr<ProcessingElement> child);

    /** The top-level processing children in insertion order (owned by the child list). */
    [[nodiscard]] const std::vector<ProcessingElement*>& GetProcessingChildren() const noexcept
    {
        return processingChildren;
    }

    /** The element of that path, else a new global source from the installed factory, added to
        the engine's sources (under the tree lock, taken blocking, when lock is true). */
    [[nodiscard]] ControlSignalSource* FindModulationSource(const String& name, bool lock) override;

    /** The engine's reset, then every processing child's. */
    void Reset() override;

    /** Asks the next event pass to Reset the whole tree before it handles its events, on the
        audio thread under the tree lock: voices end at once, held keys and the pedal are let go,
        effect tails and queued events are cleared, the event processors drop the notes they hold,
        as in a tree just prepared. Then the event chains see what a host's panic sends, on every
        channel and input (-1) before the block's events: all sound off (120), all notes off (123)
        and sustain off (64), each with value 0, so that scripts and processors that keep their
        own pedal or notes start again too. A pass that finds the lock taken leaves the reset to
        the next one. Any thread, lock-free. */
    void RequestReset() noexcept { resetRequested.store(true, std::memory_order_release); }

    /** Saves the engine, then every saved processing child inside it. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** Loads the engine, then replaces the processing children by the child elements the element
        factory knows (others, such as "Automation", are skipped). False when the engine or a
        child failed; the others stay. The caller runs ResolveReferences afterwards. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    //==============================================================================================
    // Errors. Thread of the report.

    /** Completes the path (a leading "/") and emits the error, or keeps it while nobody listens. */
    void ReportError(std::unique_ptr<Error> error) override;

    /** Emits the errors kept while nobody listened, oldest first; nothing while nobody listens. */
    void FlushPendingErrors() override;

    //==============================================================================================
    // Per block. Audio thread; noexcept, no allocation beyond the render context's arenas.

    /** Tries the tree lock: when another thread holds it, the block's events go to the pending
        ring with time 0 (dropped while bypassed or when the ring is full) and nothing else
        happens; else a requested reset (RequestReset) runs, then the processing element's event
        pass. */
    void ProcessEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;

    /** Tries the tree lock: when another thread holds it, returns without rendering; else renders
        every processing child with the whole block. */
    void Render(RenderContext& context, std::uint32_t numFrames) noexcept override;

    /** Transport, count-in, tempo, meter and positions, then the block's events (with the
        transport events generated here) to every processing child that receives events. */
    void HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;

    /** The output as for any processing element; output 0 also becomes every processing child's
        output 0. */
    void InitOutputBus(std::uint32_t index, Bus* bus) override;

    //==============================================================================================
    // Musical state. Getters any thread; setters any thread, as parameters bind them.

    [[nodiscard]] float GetGlobalTune() const noexcept { return globalTuning.load(std::memory_order_relaxed); }
    void SetGlobalTune(float hz) noexcept { globalTuning.store(hz, std::memory_order_relaxed); }

    /** The tempo in force: the host's while synchronised, else the "Tempo" parameter. */
    [[nodiscard]] float GetTempo() const noexcept { return static_cast<float>(tempo.load(std::memory_order_relaxed)); }
    /** Stores the "Tempo" parameter; it takes force at once unless synchronised to the host. */
    void SetTempo(float bpm) noexcept;

    [[nodiscard]] bool GetSyncToHost() const noexcept { return syncToHost.load(std::memory_order_relaxed); }
    /** Switching off makes the "Tempo" parameter the tempo in force (Tempo is notified). */
    void SetSyncToHost(bool on);

    [[nodiscard]] int GetMeterNumerator() const noexcept { return meterNumerator.load(std::memory_order_relaxed); }
    void SetMeterNumerator(int value) noexcept { meterNumerator.store(value, std::memory_order_relaxed); }
    [[nodiscard]] int GetMeterDenominator() const noexcept { return meterDenominator.load(std::memory_order_relaxed); }
    void SetMeterDenominator(int value) noexcept { meterDenominator.store(value, std::memory_order_relaxed); }

    [[nodiscard]] bool GetAutoPlay() const noexcept { return autoPlay.load(std::memory_order_relaxed); }
    void SetAutoPlay(bool on) noexcept { autoPlay.store(on, std::memory_order_relaxed); }

    [[nodiscard]] String GetDisplayName() const { return displayName; }
    void SetDisplayName(const String& name) { displayName = name; }

    [[nodiscard]] bool IsPlaying() const noexcept { return playing.load(std::memory_order_relaxed); }
    /** On: posts a transport start (260). Off while recording: recording ends instead (263 is
        posted, playback goes on). Off otherwise: posts a transport stop (261), and when already
        stopped also all-sound-off (controller 120, value 127). */
    void SetPlaying(bool on);

    [[nodiscard]] bool IsRecording() const noexcept { return recording.load(std::memory_order_relaxed); }
    /** Posts record start (262) or record stop (263). */
    void SetRecording(bool on);

    /** Transport position at the start of the next block, in quarter-note beats. Audio thread
        (or while no block runs). */
    [[nodiscard]] double GetBeatPosition() const noexcept { return beatPosition; }

    /** Where the transport stopped or was located; playback resumes from it. */
    [[nodiscard]] double GetStopPosition() const noexcept { return stopPosition; }

    [[nodiscard]] bool IsCountInPending() const noexcept { return countInPending; }

    /** Posts a locate (264) to the beat position for the next block. Any thread. */
    void PostLocate(double beat) noexcept;

    /** The incoming stream's MIDI state; connect to its signals while no block runs. */
    [[nodiscard]] MidiState& GetMidiState() noexcept { return midiState; }

    /** The ids of the parameters the engine declares. */
    struct ParameterIds
    {
        std::uint32_t globalTune = 0;
        std::uint32_t tempo = 0;
        std::uint32_t playing = 0;
        std::uint32_t recording = 0;
        std::uint32_t autoPlay = 0;
        std::uint32_t displayName = 0;
        std::uint32_t meterNumerator = 0;
        std::uint32_t meterDenominator = 0;
    };

    /** Registered once per process, at static initialisation. Any thread. */
    [[nodiscard]] static const ParameterIds& GetParameterIds();

protected:
    /** The processing element's preparation, then every processing child's. */
    void DoInit() override;

    /** Render of every processing child, in order, with the whole block: the engine does not
        split its block. */
    void DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept override;

private:
    [[nodiscard]] double BeatsFor(double samples) const noexcept;
    void ArmCountIn() noexcept;
    void PostTransport(EventType type) noexcept;
    void GiveOutputTo(ProcessingElement& child);
    void InsertProcessingChild(std::shared_ptr<ProcessingElement> child, std::size_t position);
    void Notify(std::uint32_t parameterId, bool markModified);

    mutable RecursiveSpinLock treeLock;
    std::atomic<bool> resetRequested { false }; // any thread sets it, the event pass clears it
    std::vector<ProcessingElement*> processingChildren; // owned by the child list
    std::atomic<float> globalTuning { 440.0f };
    std::atomic<int> meterNumerator { 4 };
    std::atomic<int> meterDenominator { 4 };
    std::atomic<double> tempo { 120.0 };      // in force
    std::atomic<bool> syncToHost { true };
    std::atomic<float> tempoParameter { 120.0f };
    String displayName { "Default Multi" };
    MidiState midiState { false };
    std::atomic<bool> autoPlay { true };
    std::atomic<bool> playing { false };
    std::atomic<bool> recording { false };

    // Audio thread (or while no block runs).
    double beatPosition = 0.0;
    double stopPosition = 0.0;
    std::int32_t countInCountdown = 0;
    bool hostWasPlaying = false;
    bool countInPending = false;
};

} // namespace qel
