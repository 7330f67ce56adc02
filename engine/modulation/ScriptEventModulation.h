#pragma once

#include <cstdint>
#include <span>

#include "dsp/LinearRamp.h"
#include "engine/element/ControlSignalSource.h"

namespace qel
{

/** 270: a script's modulation value. Bytes 32 event id, 36 target note id, 40 voice-addressed
    flag, 44 value, 48 ramp time in milliseconds, 52 start value, 56 start-value flag. The script
    API clamps the values to -1..1 and the ramp time to 0 or more before it queues the event.
    Any thread, no allocation. */
struct ScriptModulationEvent
{
    std::int32_t eventId = 0;
    std::int32_t targetNoteId = 0;
    bool voiceAddressed = false;
    float value = 0.0f;
    float rampMilliseconds = 0.0f;
    float startValue = 0.0f;
    bool hasStartValue = false;

    [[nodiscard]] static ScriptModulationEvent Read(const RenderEvent& event) noexcept;
    /** Sets the type and the payload; the time and other fields stay as they were. */
    void WriteTo(RenderEvent& event) const noexcept;
};

/** The state of a script-driven source: one linear ramp, at rest at 0 when built. */
class ScriptEventModulationState : public ControlSignalSourceState
{
public:
    explicit ScriptEventModulationState(ControlSignalSource& owner) noexcept : ControlSignalSourceState(owner) {}
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    LinearRamp ramp;

protected:
    ScriptEventModulationState(const ScriptEventModulationState&) noexcept = default;

private:
    friend class ElementState; // CloneStateInto copy-constructs
};

//==================================================================================================
/** A source whose value scripts set: every script-modulation event whose id equals "EventId" moves
    the output to its value, at once or along a linear ramp, from the event's frame on. Per voice:
    an event addressed to a note id changes only that voice; one without changes every voice (and
    the shared state). Values land at frame accuracy; the control values show them from the next
    32-frame sub-block.

    Registered as "ScriptEventModulation" (display "Script Event Modulation").

    Thread safety: parameters on the thread that changes the tree; HandleEvents and ComputeSignal
    on the audio thread.
*/
class ScriptEventModulation : public ControlSignalSource
{
public:
    struct ParameterIds
    {
        std::uint32_t eventId = 0, bipolar = 0;
    };
    static const ParameterIds& RegisterParameters();

    /** Longest ramp, in frames: longer ramp times are held at it. */
    static constexpr std::int32_t maxRampFrames = 1 << 30;

    explicit ScriptEventModulation(const String& instanceName);

    void SetEventId(int id) noexcept { eventId = id; }
    [[nodiscard]] int GetEventId() const noexcept { return eventId; }
    void SetBipolar(bool on) noexcept;
    [[nodiscard]] bool GetBipolar() const noexcept { return IsBipolar(); }

    /** Ramp length in frames: floor(ms x 0.001 x rate + 0.5), 0 .. maxRampFrames. Any thread. */
    [[nodiscard]] static std::int32_t RampFrames(float milliseconds, float sampleRate) noexcept;

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Copies this block's events of this id into the block arena. */
    void HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

private:
    [[nodiscard]] std::span<const RenderEvent> BlockEvents(const RenderContext& context) const noexcept;

    std::int32_t eventId = 0;
    const RenderEvent* blockEvents = nullptr;
    std::uint32_t numBlockEvents = 0;
    std::uint64_t eventsBlock = 0;
};

} // namespace qel
