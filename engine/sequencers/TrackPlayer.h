#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/element/Element.h"
#include "engine/element/EventBuffer.h"
#include "engine/sequencers/StepPattern.h"

namespace qel::stepseq
{

class StepSequencer;

/** Plays one track of the step sequencer's current pattern as notes ("TrackPlayer", a child of
    the step sequencer, which alone creates it).

    Time is counted in steps. Each step starts at its index plus its TimeShift (and the groove),
    held within one step of its neighbours; its fill events split the time to the next step's
    start, each sounding for its Length of the period. Every note-on carries the track, step and
    fill event it comes from. A fill event whose velocity comes to 0 plays nothing (a note-on of
    velocity 0 would be read as a note-off).

    Threading: Render, SetPosition, WrapPosition, RecordStep and the timing updates on the audio
    thread inside the step sequencer's block; no lock, no allocation. The depth parameters from
    any thread (atomics; the step timing follows at the next render). Construction and XML on
    the message or loading thread, before the player is added to its sequencer.
*/
class TrackPlayer : public Element
{
public:
    struct ParameterIds
    {
        std::uint32_t groovePositionDepth = 0;
        std::uint32_t grooveVelocityDepth = 0;
    };
    static const ParameterIds& RegisterParameters();

    struct PendingStep
    {
        bool dirty = false;
        Step step;
    };

    /** Note 36 + track. Message thread, allocates the pending steps. */
    TrackPlayer(StepSequencer& owner, std::int32_t track);

    [[nodiscard]] std::uint32_t GetTrackIndex() const noexcept { return trackIndex; }
    [[nodiscard]] std::int32_t GetNote() const noexcept { return note; }
    void SetNote(std::int32_t midiNote) noexcept { note = midiNote; }

    [[nodiscard]] float GetGroovePositionDepth() const noexcept;
    void SetGroovePositionDepth(float depth) noexcept;
    [[nodiscard]] float GetGrooveVelocityDepth() const noexcept;
    void SetGrooveVelocityDepth(float depth) noexcept;

    //==============================================================================================
    // Audio thread.
    void SetFramesPerStep(double frames) noexcept;
    [[nodiscard]] double GetFramesPerStep() const noexcept { return framesPerStep; }
    /** Locates to a position in steps, taken into the track. */
    void SetPosition(double steps) noexcept;
    [[nodiscard]] double GetPosition() const noexcept { return position; }
    [[nodiscard]] std::uint32_t GetCurrentStep() const noexcept { return currentStep; }
    /** Folds the position into a track that became shorter. */
    void WrapPosition() noexcept;
    /** After a change of the groove or a position depth. */
    void UpdateStepTiming() noexcept;
    /** Writes a played step: deferred to the boundary for the step sounding now and the next. */
    void RecordStep(std::uint32_t index, const Step& step) noexcept;
    /** The note sounding is forgotten without a note-off (the sequencer's reset). */
    void ForgetNote() noexcept
    {
        noteSounding = false;
        gateFrames = -1;
    }
    /** Appends the note events of [offset, offset + frames) of the block. Nothing before the
        first tempo (no frames per step) or on a track without steps. */
    void Render(EventBuffer& events, std::uint32_t frames, std::uint32_t offset) noexcept;

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

private:
    [[nodiscard]] std::uint32_t Length() const noexcept;
    [[nodiscard]] const Step& StepAt(std::int64_t k) const noexcept;
    [[nodiscard]] double EffectiveTimeShift(std::int64_t k) const noexcept;
    [[nodiscard]] double StartOf(std::int64_t k) const noexcept;
    [[nodiscard]] double Period() const noexcept;
    [[nodiscard]] std::uint32_t FramesToNextStep() const noexcept;
    [[nodiscard]] std::uint32_t FramesToNextFillEvent() const noexcept;
    [[nodiscard]] std::uint32_t StepAtPosition() const noexcept;
    [[nodiscard]] std::uint32_t FillEventAtPosition() const noexcept;
    [[nodiscard]] double Folded(double phase) const noexcept;
    void RenderStep(EventBuffer& events, std::uint32_t frames, std::uint32_t offset) noexcept;
    void NoteOff(EventBuffer& events, std::uint32_t offset) noexcept;

    StepSequencer& owner;
    const std::uint32_t trackIndex;
    double framesPerStep = 0.0;
    std::atomic<double> grooveVelocityDepth{1.0};
    std::atomic<double> groovePositionDepth{1.0};
    std::atomic<bool> timingChanged{false};
    std::int32_t note;
    double position = 0.0;
    std::uint32_t currentStep = 0;
    std::uint32_t framesToNextStep = 0;
    bool noteSounding = false;
    std::uint32_t nextFillEvent = 0;
    double stepPhase = 0.0;
    std::uint32_t framesToNextFillEvent = 0;
    std::int32_t gateFrames = -1;
    std::vector<PendingStep> pendingSteps;
};

} // namespace qel::stepseq
