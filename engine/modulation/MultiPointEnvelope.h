#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/element/CheckedValue.h"
#include "engine/element/ControlSignalSource.h"
#include "engine/element/Element.h"
#include "engine/modulation/MultiPointEnvelopeState.h"
#include "foundation/AsyncSignal.h"
#include "foundation/SignalN.h"

namespace qel
{

template <typename T> class ParameterInfo;

/** The envelope engine behind AHD, DAHDSR and Multi Envelope: a list of up to 128 points, each
    reached by a curved segment of its own duration, with an optional loop (a sustain point when
    start equals end) and an optional release point that a note-off jumps to.

    It renders one control value per 32-frame sub-block, scales every level by a velocity factor,
    can smooth its output with a one-pole filter, can take its times in beats (tempo sync), and
    reports its play position to the envelope editor. It is never created by its own type name:
    the subclasses build it with theirs and bind the point parameters they expose.

    Trigger modes ("Retrigger"): 1 Retrigger (default, per voice: every note starts its own state
    from 0), 2 Legato (one shared state; the first of overlapping notes starts it from where it
    stands, the last note-off releases it), 0 No Retrigger (notes never reach it; the shared state
    starts by itself after the mode is set or the element is loaded).

    Parameters registered here (RegisterParameters): VelocityAmount, VelocitySens, Retrigger,
    NumSteps, StepTime0..127, StepLevel0..127, StepCurve0..127, Speed, Smooth, Bipolar,
    NoteOffRetrigger. The constructor binds VelocityAmount, VelocitySens, Retrigger and
    NoteOffRetrigger; subclasses bind the others they offer.

    Thread safety:
    - The list operations (AddPoint ... ClearLoop) act on the voice-template state: message
      thread, holding the element's lock (GetLock), which the audio thread only tries.
    - Parameter writes from other threads (SetFloatParameter) write the template state at once and
      hand the shared state's part to the audio thread through a lock-free mailbox; the audio
      thread applies it, reshaping the running segment, at the shared state's next render or
      note-on. Writes on the audio thread (modulation, pending values) apply at once.
    - Rendering and the voice operations: audio thread, noexcept, no allocation outside the voice
      arena.
    - positionChanged is emitted on the audio thread and delivered on the message thread.
*/
class MultiPointEnvelope : public ControlSignalSource
{
public:
    using Point = EnvelopePoint;
    using State = MultiPointEnvelopeState;

    static constexpr std::uint32_t maxPoints = MultiPointEnvelopeState::maxPoints;

    enum TriggerMode : std::int32_t
    {
        noRetrigger = 0,
        retrigger = 1,
        legato = 2,
    };

    /** Which value of a point a parameter addresses. */
    enum class PointField
    {
        Time,
        Level,
        Curve,
    };

    /** The ids of the parameters registered by this class. */
    struct ParameterIds
    {
        std::uint32_t velocityAmount = 0;
        std::uint32_t velocitySens = 0;
        std::uint32_t retrigger = 0;
        std::uint32_t numSteps = 0;
        std::array<std::uint32_t, maxPoints> stepTime{};
        std::array<std::uint32_t, maxPoints> stepLevel{};
        std::array<std::uint32_t, maxPoints> stepCurve{};
        std::uint32_t speed = 0;
        std::uint32_t smooth = 0;
        std::uint32_t bipolar = 0;
        std::uint32_t noteOffRetrigger = 0;
    };

    /** Registers the descriptions on the first call (also done during static initialisation).
        Any thread. */
    static const ParameterIds& RegisterParameters();
    static const ParameterIds& GetParameterIds() { return RegisterParameters(); }

    /** A unipolar envelope without points, trigger mode Retrigger, both states installed and the
        four base parameters bound. Message thread, may allocate. */
    MultiPointEnvelope(const String& typeName, const String& instanceName);
    ~MultiPointEnvelope() override;

    //==============================================================================================
    // Signals.

    /** (element, position with validity): the play position of the most recent state, from i to
        i + 1 while the segment into point i plays; invalid when it finished or went away. Emitted
        on the audio thread, delivered on the message thread. */
    AsyncSignal<const MultiPointEnvelope*, CheckedValue<double>> positionChanged;

    /** The point list changed (AddPoint, InsertPoint, RemovePoint, ClearPoints). Synchronous,
        thread of the edit. */
    SignalN<dummy_mutex> pointsChanged;

    /** The loop changed (SetLoopStart, SetLoopEnd, ClearLoop, and once per loop index shifted by
        InsertPoint or RemovePoint). Synchronous, thread of the edit. */
    SignalN<dummy_mutex> loopChanged;

    /** Emitted after every XML load. Synchronous, loading thread. */
    SignalN<dummy_mutex> loaded;

    //==============================================================================================
    // Point list, loop and release point of the voice-template state. Message thread, under the
    // element's lock. Voice and shared states pick up a list whose length changed at their next
    // render.

    /** Appends a point (pending values applied first). False, changing nothing, with 128 points. */
    bool AddPoint(float time, float level, float curve);

    /** Inserts before index (index = GetNumPoints() appends) and shifts the loop and release
        indexes. False, changing nothing, with 128 points or an index past the end. */
    bool InsertPoint(std::uint32_t index, float time, float level, float curve);

    /** Removes the point at index and shifts the loop and release indexes. Nothing for an index
        past the list. */
    void RemovePoint(std::uint32_t index);

    /** Empties the list; loop and release settings stay (rendering ignores indexes past the list). */
    void ClearPoints();

    /** Loop on with this start or end. False, changing nothing, for an index past the list. */
    bool SetLoopStart(std::uint32_t index);
    bool SetLoopEnd(std::uint32_t index);

    /** Loop off and release point off. */
    void ClearLoop();

    /** Release point index and switch. False, changing nothing, for an index past the list while
        switching it on. */
    bool SetReleasePoint(std::uint32_t index, bool on);

    [[nodiscard]] std::optional<std::uint32_t> GetLoopStart() const;
    [[nodiscard]] std::optional<std::uint32_t> GetLoopEnd() const;
    [[nodiscard]] bool HasLoop() const;
    [[nodiscard]] std::optional<std::uint32_t> GetReleasePoint() const;
    [[nodiscard]] std::uint32_t GetNumPoints() const;

    /** The template state's point at index; a zero point past the list. */
    [[nodiscard]] Point GetPoint(std::uint32_t index) const;

    //==============================================================================================
    // Point parameters, bound by the subclasses with the point index as argument. The state is
    // the one the parameter system addresses. Indexes past the state's list are ignored (getters
    // give 0). A time or level written to a playing state reshapes its running segment.

    [[nodiscard]] float GetPointTime(const State& state, std::uint32_t index) const;
    [[nodiscard]] float GetPointLevel(const State& state, std::uint32_t index) const;
    [[nodiscard]] float GetPointCurve(const State& state, std::uint32_t index) const;
    void SetPointTime(State& state, std::uint32_t index, float value);
    void SetPointLevel(State& state, std::uint32_t index, float value);
    /** Stores only: a running segment keeps its shape until the next one starts. */
    void SetPointCurve(State& state, std::uint32_t index, float value);

    /** A parameter record binding a point field of point index to parameterId. Message thread,
        may allocate. */
    [[nodiscard]] std::unique_ptr<ParameterInfo<float>> MakePointParameterInfo(std::uint32_t parameterId,
                                                                               PointField field, std::uint32_t index);

    //==============================================================================================
    // Other parameters.

    [[nodiscard]] float GetSpeed(const State& state) const { return state.speed; }
    /** Rescales the remaining length of a playing state's segment. */
    void SetSpeed(State& state, float value);
    [[nodiscard]] float GetSmooth(const State& state) const { return state.smooth; }
    void SetSmooth(State& state, float seconds);
    [[nodiscard]] float GetVelocityAmount(const State& state) const { return state.velocityAmount; }
    void SetVelocityAmount(State& state, float value);
    [[nodiscard]] float GetVelocitySens(const State& state) const { return state.velocitySens; }
    void SetVelocitySens(State& state, float value);

    [[nodiscard]] int GetTriggerMode() const noexcept { return triggerMode; }
    /** Stores the mode, makes the element per voice in mode 1, asks the shared state to start by
        itself in mode 0 and to forget its held notes. */
    void SetTriggerMode(int mode);

    [[nodiscard]] bool GetNoteOffRetrigger() const noexcept { return noteOffRetrigger; }
    void SetNoteOffRetrigger(bool on) noexcept { noteOffRetrigger = on; }

    [[nodiscard]] bool GetBipolar() const noexcept { return bipolar; }
    /** Sets the polarity; switching converts the template state's levels (2l - 1 on, l/2 + 1/2
        off) and announces each StepLevel change. */
    void SetBipolar(bool on);

    [[nodiscard]] bool GetTempoSync() const noexcept { return tempoSync; }
    /** Switches point times between seconds and beats in the template and shared states, at the
        tempo of the last render (120 before any). Subclasses may bind "SyncToHost" to it. */
    virtual void SetTempoSync(bool on);

    /** The tempo of the last render, beats per minute. */
    [[nodiscard]] float GetTempo() const noexcept { return tempo.load(std::memory_order_relaxed); }

    /** Written back as "ShouldFakeTridexReleaseTriggerBug"; changes no rendering. */
    [[nodiscard]] bool HasLegacyReleaseFlag() const noexcept { return legacyReleaseFlag; }
    void SetLegacyReleaseFlag(bool on) noexcept { legacyReleaseFlag = on; }

    /** The last reported position (validity included). Audio thread. */
    [[nodiscard]] CheckedValue<double> GetLastPosition() const noexcept { return lastPosition; }

    /** The "%1% (%2dB)" text of a VelocityAmount value. Any thread, may allocate. */
    [[nodiscard]] static String VelocityAmountText(float value);

    /** Length of the segment into point index of the state, in samples at the element's rate
        (times converted from beats while tempo sync is on, divided by Speed). 0 past the list. */
    [[nodiscard]] double GetSegmentLength(const State& state, std::uint32_t index) const noexcept;

    //==============================================================================================
    // Element and source overrides.

    /** Immediate writes (message or loading thread): the template state at once; the shared
        state's part goes through the mailbox to the audio thread. */
    void SetFloatParameter(std::uint32_t parameterId, float value) override;
    void SetIntParameter(std::uint32_t parameterId, int value) override;
    void SetBoolParameter(std::uint32_t parameterId, bool value) override;

    /** The processing element's load, then loaded. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** The element's properties, then "ShouldFakeTridexReleaseTriggerBug"="1" when flagged. */
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;

    /** The source's properties; sets the legacy flag for older documents or when the attribute
        exists; asks the shared state to start by itself. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    using ControlSignalSource::IsPerVoice;

    /** True unless the trigger mode is No Retrigger. */
    [[nodiscard]] bool IsPerVoice(RenderContext& context) override;
    [[nodiscard]] bool IsPerVoiceForRelease(RenderContext& context) override;

    /** Note-on: starts the state at point 0 (Legato: only the first held note). Audio thread. */
    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset) override;

    /** Note-off: marks the state released and, with a release point (and NoteOffRetrigger off),
        starts the release segment from the current value. Audio thread. */
    void ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent) override;

    /** Renders the state's control values. Audio thread. */
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

    /** A voice's state renders a segment sub-block by sub-block within one call, so a call may
        run to the end of the current segment, and on without end while the envelope rests at a
        sustain point or has finished. Smoothing keeps calls to one sub-block. */
    [[nodiscard]] std::uint32_t GetExactSignalFrames(const ControlSignalSourceState& state) const noexcept override;

    /** A voice's state resting at a sustain point holds one value for its calls until the note
        is released or the envelope edited, and so does a segment whose ramp has reached its level
        while it counts down to its end (ComputeSteadySignal): routes from it may keep the value. */
    [[nodiscard]] bool HasSteadySignal() const noexcept override { return true; }
    /** A voice's state, unsmoothed and not finished, resting at a sustain point or in a segment
        whose ramp is done. */
    [[nodiscard]] bool HoldsSteadySignal(const ControlSignalSourceState& state) const noexcept override;
    /** Only at the sustain point: a segment's countdown moves on with every call. */
    [[nodiscard]] bool RestsUnrendered(const ControlSignalSourceState& state) const noexcept override;
    /** The sustain point's level, or the level a done ramp has reached while its segment runs on
        past the call, with what ComputeSignal of a whole call does there; false anywhere else (a
        segment ending in the call or still moving, smoothing, a list to take from the template). */
    [[nodiscard]] bool ComputeSteadySignal(RenderContext& context, ControlSignalSourceState& state,
                                           std::uint32_t numFrames, float& value) noexcept override;

    //==============================================================================================
    // States.

    [[nodiscard]] State& GetTemplateEnvelopeState() const noexcept;
    [[nodiscard]] State& GetSharedEnvelopeState() const noexcept;

protected:
    /** Starts the segment into point index of the state: the overrun of the previous segment is
        taken off the new one; a segment shorter than a sample jumps to its level. Audio thread. */
    void StartSegment(State& state, std::uint32_t index) const noexcept;

    /** Binds the "SyncToHost" parameter to the tempo sync switch (MultiEnvelope). Message thread. */
    [[nodiscard]] std::unique_ptr<ParameterInfo<bool>> MakeTempoSyncParameterInfo();

private:
    class SharedStateMailbox;
    friend class MultiPointEnvelopeState;

    /** Room for count points in the template and the shared state alike (MultiPointEnvelopeState::
        Reserve), before a list edit adds one. */
    bool ReservePoints(std::uint32_t count);

    /** While one exists on a thread, setters on that thread post the shared state's values to the
        mailbox instead of writing them (immediate writes from threads other than the audio
        thread). */
    class ScopedSharedWriteDeferral
    {
    public:
        ScopedSharedWriteDeferral() noexcept;
        ~ScopedSharedWriteDeferral();
        ScopedSharedWriteDeferral(const ScopedSharedWriteDeferral&) = delete;
        ScopedSharedWriteDeferral& operator=(const ScopedSharedWriteDeferral&) = delete;
        [[nodiscard]] static bool IsActive() noexcept;
    };

    /** What follows once the segment into point i is complete: the next segment (into
        nextIndex), a rest at a sustain point, or the end. */
    enum class Next
    {
        Segment,
        Hold,
        End,
    };
    [[nodiscard]] Next NextAfterPoint(const State& state, std::uint32_t i, std::uint32_t& nextIndex) const noexcept;

    void ReshapeRunningSegment(State& state, std::uint32_t index) const noexcept;
    /** Restarts the ramp from its current value towards target over the state's remaining
        length (jumping when that is below one sample). */
    static void RestartRamp(State& state, double target, float curve) noexcept;
    [[nodiscard]] static std::uint32_t ToRampLength(double samples) noexcept;
    /** The ramp's shape (fraction covered at half length) for a point's curve. */
    [[nodiscard]] static double ShapeOfCurve(float curve) noexcept;
    /** Applies what other threads left for the shared state: values, and the held-note reset. */
    void ApplySharedStateMail() noexcept;
    [[nodiscard]] bool DefersSharedWrite(const State& state) const noexcept;
    void SetPointValue(State& state, std::uint32_t index, PointField field, float value);
    // The inline ones serve ComputeSignal alone, in its own file.
    /** Copies the template's list into a state whose list length differs. True when copied. */
    inline bool SyncStateWithTemplate(State& state, RenderContext& context) noexcept;
    /** The shared state's start by itself: a note-on for key 64, velocity 127. */
    void SelfStart(RenderContext& context, State& state) noexcept;
    /** Passes the zero-length segments at the start of a note. */
    void SkipZeroLengthStart(State& state) const noexcept;
    /** The sum of the segment lengths of the points after loop start up to loop end. */
    [[nodiscard]] double GetLoopLength(const State& state) const noexcept;
    /** Writes value for the rest of the call (one value when the whole call may be constant). */
    static void FillRest(State& state, float* out, std::uint32_t position, std::uint32_t framesLeft,
                         std::uint32_t numFrames, bool wholeBlock, float value) noexcept;
    /** The value at the next 32-frame boundary after a render of seg frames, limited. */
    [[nodiscard]] inline float ClosingValue(const State& state, std::uint32_t seg) const noexcept;
    void ReportPosition(double position) noexcept;
    void ReportEnd(const State& state) noexcept;
    void ComputeVelocityFactor(State& state, RenderContext& context) const noexcept;
    void ApplySmoothing(State& state, float* values, std::uint32_t numFrames) const noexcept;
    void ForgetState(const State& state) noexcept;

    std::unique_ptr<SharedStateMailbox> mailbox;
    std::int32_t triggerMode = retrigger;
    bool tempoSync = false;
    bool noteOffRetrigger = false;
    bool legacyReleaseFlag = false;
    bool bipolar = false;
    CheckedValue<double> lastPosition; // audio thread
    std::atomic<float> tempo{120.0f};  // written by the audio thread, read by the setters
};

} // namespace qel
