#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "engine/element/EventProcessor.h"
#include "engine/events/ArpeggiatorPattern.h"
#include "engine/events/GrooveTemplate.h"
#include "foundation/MidiState.h"

namespace qel
{

/** The arpeggiator's per-state settings: "StepLength" and the flag that ends the notes let through
    while bypassed. Written through the parameter path, which applies on the audio thread. */
class ArpeggiatorState : public EventProcessorState
{
public:
    using EventProcessorState::EventProcessorState;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    float stepLength = 1.0f;
    /** Set at construction and when bypass changes to off: the next block first ends the keys
        the input holds. */
    bool active = true;
};

/** An event processor that plays the held keys as a timed pattern over a 128-step table, clocked
    from the host tempo.

    Threading: the parameter setters store into atomics and raise atomic request flags, from any
    thread; ProcessEventBlock and everything it calls run on the audio thread and allocate nothing
    (the pattern, the sounding notes and the key store are sized at construction; output lists come
    from the block arena).
*/
class Arpeggiator : public EventProcessor
{
public:
    static constexpr int numSteps = 128;
    static constexpr int numResolutions = 30;
    static constexpr std::size_t maxSoundingNotes = 512;

    enum class TriggerMode : int
    {
        note = 0,
        legato = 1,
        songPosition = 2
    };

    enum class StepState : int
    {
        rest = 0,
        play = 1,
        tie = 2,
        legatoPlay = 3
    };

    struct ParameterIds
    {
        std::uint32_t mode, triggerMode, octaveMode, octave, numStrike, repeatBottomNote, repeatTopNote, resolution,
            stepLength, velocityBlend, grooveAmount, hold, record, recordIndex, numSteps, stepCC;
        std::array<std::uint32_t, 128> stepState, stepSize, stepLevel, stepOffset, stepController;
    };

    /** Registers the descriptions once per process. */
    static const ParameterIds& RegisterParameters();

    /** Message thread, may allocate. */
    explicit Arpeggiator(const String& instanceName);

    /** Beats per step of a "Resolution" value; 0 outside 0..29. Any thread. */
    [[nodiscard]] static double BeatsPerStep(int resolution) noexcept;
    /** The value text of a "Resolution" value; empty outside 0..29. */
    [[nodiscard]] static const char* ResolutionName(int resolution) noexcept;
    [[nodiscard]] static const char* ModeName(int mode) noexcept;

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    [[nodiscard]] bool RunsWhenBypassed() const noexcept override { return true; }
    void ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;
    void SetTransportChanged(EventProcessorState& state) noexcept override;
    /** The keys held and latched, the pattern and the notes sounding go, and the clock stops, as in
        a new arpeggiator (see EventProcessor); the settings and steps stay. */
    void Reset() override;

    // Settings. Setters: any thread; getters: any thread.
    void SetMode(int value) noexcept;
    [[nodiscard]] int GetMode() const noexcept { return mode.load(std::memory_order_relaxed); }
    void SetTriggerMode(int value) noexcept { triggerMode.store(value, std::memory_order_relaxed); }
    [[nodiscard]] int GetTriggerMode() const noexcept { return triggerMode.load(std::memory_order_relaxed); }
    void SetOctaveMode(int value) noexcept;
    [[nodiscard]] int GetOctaveMode() const noexcept { return octaveMode.load(std::memory_order_relaxed); }
    void SetOctave(int value) noexcept;
    [[nodiscard]] int GetOctave() const noexcept { return octave.load(std::memory_order_relaxed); }
    void SetNumStrike(int value) noexcept;
    [[nodiscard]] int GetNumStrike() const noexcept { return numStrike.load(std::memory_order_relaxed); }
    void SetRepeatBottomNote(bool value) noexcept;
    [[nodiscard]] bool GetRepeatBottomNote() const noexcept { return repeatBottom.load(std::memory_order_relaxed); }
    void SetRepeatTopNote(bool value) noexcept;
    [[nodiscard]] bool GetRepeatTopNote() const noexcept { return repeatTop.load(std::memory_order_relaxed); }
    void SetResolution(int value) noexcept { resolution.store(value, std::memory_order_relaxed); }
    [[nodiscard]] int GetResolution() const noexcept { return resolution.load(std::memory_order_relaxed); }
    void SetVelocityBlend(float value) noexcept { velocityBlend.store(value, std::memory_order_relaxed); }
    [[nodiscard]] float GetVelocityBlend() const noexcept { return velocityBlend.load(std::memory_order_relaxed); }
    void SetGrooveAmount(float value) noexcept { grooveAmount.store(value, std::memory_order_relaxed); }
    [[nodiscard]] float GetGrooveAmount() const noexcept { return grooveAmount.load(std::memory_order_relaxed); }
    void SetHold(bool value) noexcept;
    [[nodiscard]] bool GetHold() const noexcept { return hold.load(std::memory_order_relaxed); }
    /** Switching on starts at step 0; switching off after recording takes the recorded steps as
        "NumSteps". Notifications are posted by the parameter path (message thread). */
    void SetRecord(bool value);
    [[nodiscard]] bool GetRecord() const noexcept { return record.load(std::memory_order_relaxed); }
    void SetRecordIndex(int value) noexcept { recordIndex.store(value, std::memory_order_relaxed); }
    [[nodiscard]] int GetRecordIndex() const noexcept { return recordIndex.load(std::memory_order_relaxed); }
    void SetNumSteps(int value) noexcept { stepCount.store(value, std::memory_order_relaxed); }
    [[nodiscard]] int GetNumSteps() const noexcept { return stepCount.load(std::memory_order_relaxed); }
    void SetStepController(int value) noexcept { stepController.store(value, std::memory_order_relaxed); }
    [[nodiscard]] int GetStepController() const noexcept { return stepController.load(std::memory_order_relaxed); }
    void SetStepLength(ArpeggiatorState& state, float value) noexcept { state.stepLength = value; }
    [[nodiscard]] float GetStepLength(const ArpeggiatorState& state) const noexcept { return state.stepLength; }

    void SetStepState(int step, int value) noexcept;
    [[nodiscard]] int GetStepState(int step) const noexcept;
    void SetStepSize(int step, float value) noexcept;
    [[nodiscard]] float GetStepSize(int step) const noexcept;
    void SetStepLevel(int step, float value) noexcept;
    [[nodiscard]] float GetStepLevel(int step) const noexcept;
    void SetStepOffset(int step, int value) noexcept;
    [[nodiscard]] int GetStepOffset(int step) const noexcept;
    void SetStepControllerValue(int step, int value) noexcept;
    [[nodiscard]] int GetStepControllerValue(int step) const noexcept;

    /** The built-in swing template. Message thread, while no block runs. */
    [[nodiscard]] GrooveTemplate& GetGrooveTemplate() noexcept { return groove; }

    /** Reseeds the random modes' generator (replayable tests). Message thread, while no block runs. */
    void SeedRandom(std::uint64_t seed) noexcept { random.Seed(seed); }

    /** The pattern as last built. Audio thread, or any thread while no block runs. */
    [[nodiscard]] const ArpPattern& GetPattern() const noexcept { return pattern; }

private:
    struct Step
    {
        std::atomic<int> state {1};
        std::atomic<float> size {1.0f};
        std::atomic<float> level {1.0f};
        std::atomic<int> offset {0};
        std::atomic<int> controllerValue {0};
    };

    struct SoundingNote
    {
        int sourceKey = 0;
        int note = 0;
        std::int64_t remaining = 0;
        bool legato = false;
    };

    struct Block; // the per-call context of the block processing

    void RequestRebuild(bool reread) noexcept;
    [[nodiscard]] ArpPatternSettings PatternSettings() const noexcept;
    [[nodiscard]] double SamplesPerBeat() const noexcept;
    [[nodiscard]] double Groove(double beats) const noexcept;

    // Audio thread.
    void BuildPattern(Block& block, bool reread, std::uint32_t offset) noexcept;
    void StartClock(Block& block, bool changed, std::uint32_t offset) noexcept;
    void RunSpan(Block& block, std::uint32_t start, std::uint32_t length) noexcept;
    void FireStep(Block& block, std::uint64_t time) noexcept;
    void PlayEntry(Block& block, const ArpEntry& entry, std::uint64_t time, int offset, unsigned velocity,
                   std::int64_t remaining, bool legato) noexcept;
    void ReleaseSounding(Block& block, std::uint64_t time, std::int64_t span, bool legato) noexcept;
    void RecordStep(const RenderEvent& event) noexcept;
    void JoinChord(Block& block, const ArpPattern& old, std::uint32_t time) noexcept;
    [[nodiscard]] unsigned Velocity(float level, int sourceKey, bool fromSnapshot) const noexcept;
    void StopAndForget() noexcept;

    // Settings, written from any thread.
    std::atomic<int> mode {0};
    std::atomic<int> triggerMode {1};
    std::atomic<int> octaveMode {1};
    std::atomic<int> octave {0};
    std::atomic<int> numStrike {1};
    std::atomic<bool> repeatTop {false};
    std::atomic<bool> repeatBottom {false};
    std::atomic<int> resolution {22};
    std::atomic<float> velocityBlend {0.5f};
    std::atomic<float> grooveAmount {0.0f};
    std::atomic<bool> hold {false};
    std::atomic<bool> record {false};
    std::atomic<int> recordIndex {0};
    std::atomic<int> stepCount {16};
    std::atomic<int> stepController {-1};
    std::array<Step, numSteps> steps;

    // Rebuild requests: raised by setters (any thread) and by the block processing.
    std::atomic<bool> rebuildRequest {false};
    std::atomic<bool> rereadRequest {true};

    GrooveTemplate groove {16, 16.0};

    // Audio thread only.
    MidiState input {true};
    std::array<MidiState::NoteSlot, 128> snapshot {};
    std::array<RenderEvent, 128> keyStore {};
    ArpPattern pattern;
    ArpPattern previousPattern;
    std::array<SoundingNote, maxSoundingNotes> sounding {};
    std::size_t numSounding = 0;
    std::array<ArpHeldKey, 128> heldScratch {};
    EventRandom random;
    double tempo = 120.0;
    bool running = false;
    double countdown = 0.0;
    double beatClock = 0.0;
    unsigned stepIndex = 0;
    unsigned position = 0;
    std::optional<int> lastPlayed;
    bool rebuilt = false;
    std::size_t previousLength = 0;
    int baseNote = 0;
};

} // namespace qel
