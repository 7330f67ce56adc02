#pragma once

#include <cstdint>

#include "engine/element/ControlSignalSource.h"

namespace qel::stepseq
{

class StepSequencer;

/** A per-voice source whose value is one attribute of the step-sequencer step that played the
    voice's note (velocity, length, pan, pitch, a modulation amount, ...), constant for the voice
    and read afresh every block, so an edit of the step reaches the sounding note.

    The attribute is the second word of the instance name ("Seq Velocity", "Step Pan"; "Pitch"
    names Semi); the sequencer is the sibling named "StepSequencer". Values are normalised to the
    attribute's range (bipolar when the range goes below 0), except pitch: Semi + Fine / 100
    semitones. A voice not played by the sequencer, or whose step cannot be found (no sequencer,
    no current pattern, indexes outside it), gets the attribute's neutral value (1 for State,
    NumFillEvents and Length, else 0).

    Registered as "StepSequencerEnvelope".

    Thread safety: name, references and XML on the thread that changes the tree; ComputeSignal on
    the audio thread.
*/
class StepSequencerEnvelope : public ControlSignalSource
{
public:
    StepSequencerEnvelope();

    /** The attribute from the second word of name (attribute 0 when there is none). */
    void SetAttributeFromName(const String& name);
    [[nodiscard]] std::int32_t GetAttributeIndex() const noexcept { return attribute; }

    /** The sibling "StepSequencer" (or none). */
    void SetStepSequencer(StepSequencer* sequencer) noexcept { stepSequencer = sequencer; }

    /** The element, then the attribute from the instance name. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;
    /** The element's references, then the sibling "../StepSequencer". */
    void ResolveReferences() override;

    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

    /** The value for a voice started by this trigger event. Audio thread. */
    [[nodiscard]] float ValueFor(const RenderEvent& trigger) const noexcept;

private:
    StepSequencer* stepSequencer = nullptr;
    std::int32_t attribute = 0;
};

} // namespace qel::stepseq
