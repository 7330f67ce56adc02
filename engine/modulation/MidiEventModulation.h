#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/element/ControlSignalSource.h"

namespace qel
{

class MidiEventModulation;

/** The render state of a MIDI controller source: the value the output glides to, the smoothed
    output itself, and the value a new voice starts from.

    Thread safety: as ControlSignalSourceState.
*/
class MidiEventModulationState : public ControlSignalSourceState
{
public:
    /** target = current = initial value; not fresh. */
    MidiEventModulationState(MidiEventModulation& owner, float initialValue) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** A voice starts at the initial value without gliding, and its first event at frame 0 sets
        the value at once. Leaves the phase as it was. Audio thread. */
    void Start(const RenderEvent& noteEvent, std::uint32_t startOffset) noexcept override;

    /** The value the output glides to, 0..1 (unipolar) or -1..1 (bipolar). */
    float target = 0.0f;

    /** The smoothed output at the start of the next frame to render. */
    float current = 0.0f;

    /** The controller's default for a controller source, else 0. Fixed at construction. */
    float initial = 0.0f;

    /** Set by Start, cleared at the end of every render. */
    std::int32_t fresh = 0;

protected:
    MidiEventModulationState(const MidiEventModulationState&) noexcept = default;

private:
    friend class ElementState; // CloneStateInto copy-constructs
};

//==================================================================================================
/** One stream of MIDI channel messages as a smoothed control signal: pitch bend, channel
    aftertouch, the polyphonic aftertouch of the voice's own key, or one continuous controller.

    Each block the owner hands the source its events (HandleEvents); the source keeps a copy in the
    render context's block arena. Rendering sets a new target at each matching event and glides
    the output towards it with a one-pole smoother (half-life 1/159.9462 s, about 6.25 ms) at
    sample accuracy, writing one value per 32-frame sub-block; a settled output costs one value
    per call.

    The synth-tree containers and the engine root create it on demand for the "@" names
    ("@PitchBend", "@ChanAfterTouch", "@PolyAfterTouch", "@MIDI CC 7"); the element registry
    never does. Poly aftertouch keeps one state per voice; the other kinds one shared state, whose
    value carries over from block to block and from note to note.

    Parameters (element-level, not modulatable, not read back from XML): "Type" (the MIDI status
    kind: 160, 176, 208 or 224) and "SubType" (the controller number of type 176).

    Thread safety: construction and the parameter setters on the thread that changes the tree,
    under the tree lock; HandleEvents and ComputeSignal on the audio thread.
*/
class MidiEventModulation : public ControlSignalSource
{
public:
    /** Status kinds, as in the "Type" parameter. */
    static constexpr std::int32_t polyAftertouch = 160;
    static constexpr std::int32_t controller = 176;
    static constexpr std::int32_t programChange = 192;
    static constexpr std::int32_t channelAftertouch = 208;
    static constexpr std::int32_t pitchBend = 224;

    /** "@PitchBend", "@PolyAfterTouch", "@ChanAfterTouch" (exact), or "@MIDI CC " / "@Midi CC "
        followed by a decimal number (its low 8 bits; text that is no number reads as 0). Null,
        building nothing, for any other name. Message or loading thread, may allocate. */
    [[nodiscard]] static std::shared_ptr<MidiEventModulation> CreateFromName(const String& name);

    /** A source named after its kind ("@MIDI CC 74", display name "MIDI CC 74"). Message thread,
        may allocate. */
    MidiEventModulation(std::int32_t type, std::int32_t subType);

    /** The ids of "Type" and "SubType", registered once per process. Any thread. */
    [[nodiscard]] static std::uint32_t GetTypeParameterId();
    [[nodiscard]] static std::uint32_t GetSubTypeParameterId();

    /** "Type": stores it, recomputes the polarity and the per-voice flag (poly aftertouch only).
        The initial value of the states stays as built. Message thread, under the tree lock. */
    void SetType(int newType);
    [[nodiscard]] int GetType() const noexcept { return type; }

    /** "SubType": the controller number; numbers outside 0..127 never match a message. */
    void SetSubType(int newSubType);
    [[nodiscard]] int GetSubType() const noexcept { return subType; }

    /** Per-frame and per-sub-block smoothing coefficients for the prepared rate. */
    [[nodiscard]] float GetSampleCoefficient() const noexcept { return sampleCoefficient; }
    [[nodiscard]] float GetSubBlockCoefficient() const noexcept { return subBlockCoefficient; }

    /** The value an event of this source's kind sets, before the test whether it matches:
        0..1, or -1..1 for pitch bend. Any thread. */
    [[nodiscard]] float GetEventValue(const RenderEvent& event) const noexcept;

    //==============================================================================================
    // Audio thread, under the tree lock; no allocation beyond the render context's block arena.

    /** The base's handling (parameter events), then a copy of the list in the block arena for
        this block's renders. */
    void HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;

    /** The events copied for the context's current block; empty for any other block. */
    [[nodiscard]] std::span<const RenderEvent> GetBlockEvents(const RenderContext& context) const noexcept;

    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

    /** Only poly aftertouch gets voice states. */
    [[nodiscard]] ElementState* CloneState(BlockArena& arena) const override;

protected:
    /** The processing element's preparation, then the coefficients for the element's rate. */
    void DoInit() override;

private:
    void UpdatePolarity() noexcept;
    void UpdateCoefficients() noexcept;
    [[nodiscard]] bool Matches(const RenderEvent& event, const RenderContext& context) const noexcept;
    void Advance(MidiEventModulationState& state, float*& out, std::uint32_t& offset,
                 std::uint32_t limit) const noexcept;
    void WriteEndValue(MidiEventModulationState& state, float* out, std::uint32_t numFrames) const noexcept;
    /** The shared state glides to the unseen message's value from where it is. */
    void TakeUnseen(MidiEventModulationState& shared) noexcept;

    std::int32_t type;
    std::int32_t subType;
    float sampleCoefficient = 0.0f;
    float subBlockCoefficient = 0.0f;

    // Written by HandleEvents, read by the renders of the same block (audio thread).
    const RenderEvent* blockEvents = nullptr;
    std::uint32_t numBlockEvents = 0;
    std::uint64_t eventsBlock = 0; // the render context's block counter when they were copied

    // The last matching message handed to the source that the shared state's render has not
    // taken yet (audio thread). An owner may hand a block's events without rendering the source in
    // that block (a part whose program has just come in), or the copy may find no room: the value
    // must still move, or a controller sent once (the volume a program load sets) would be lost
    // until it is sent again.
    float unseenTarget = 0.0f;
    std::uint64_t unseenBlock = 0;
    bool hasUnseen = false;
};

} // namespace qel
