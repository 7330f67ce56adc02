#pragma once

#include "engine/element/ProcessingElementState.h"

namespace qel
{

/** The render state of a synth-tree node: its Gain and Pan and whether its output has been faded
    out for Mute.

    The derived states (parts, programs, layers, keygroups) extend it and construct this level
    with the same defaults.

    Thread safety: as ProcessingElementState.
*/
class BasicSynthElementState : public ProcessingElementState
{
public:
    explicit BasicSynthElementState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    /** A copy of both levels in the arena. Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Pan position, -1 (left) to 1 (right). */
    float pan = 0.0f;

    /** Linear gain, 0 to +6 dB (1.9952623). */
    float gain = 1.0f;

    /** The output was faded out for Mute and stays silent until the next unmuted block fades it
        in again. Lives from block to block. Audio thread. */
    bool silenced = false;

protected:
    BasicSynthElementState(const BasicSynthElementState&) = default;

private:
    friend class ElementState; // CloneStateInto copy-constructs
};

} // namespace qel
