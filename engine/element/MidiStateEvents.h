#pragma once

#include "engine/element/RenderEvent.h"

#include <span>

namespace qel
{

class MidiState;
class RenderContext;

/** Updates a MIDI state from one render event of the current block and emits its signals. The
    event's time is an offset within the block; the context gives the block's absolute sample
    time. A voice fade that releases a given note counts as that note's note-off. Audio thread. */
void ProcessMidiStateEvent(MidiState& state, const RenderContext& context, const RenderEvent& event) noexcept;

/** ProcessMidiStateEvent for each event, in order. Audio thread. */
void ProcessMidiStateEvents(MidiState& state, const RenderContext& context,
                            std::span<const RenderEvent> events) noexcept;

} // namespace qel
