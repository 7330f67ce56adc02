#pragma once

#include "engine/element/RenderEvent.h"

#include <cstdint>

namespace qel
{

/*  Conversion from MIDI bytes to render events, and the predicates that classify render events.
    Any thread, no allocation. */

/** A render event from a MIDI message. status is a status kind without channel bits (0x80, 0x90
    .. 0xE0); anything else, a status with channel bits included, gives an event of type 0 with
    every field zero. A note-on with velocity 0 becomes a note-off that keeps its velocity byte.
    The event is meant for any layer (-1); notes get gain 1.0. Program change and channel
    pressure keep data1 only. */
[[nodiscard]] RenderEvent MakeEventFromMidi(std::int64_t time, int status, int port, int channel, int data1,
                                            int data2) noexcept;

/** A MIDI channel message (types 128..224) or an engine event addressed to voices or parameters
    (257, 267, 268, 269). */
[[nodiscard]] bool IsChannelEvent(const RenderEvent& event) noexcept;
/** Type 128 or 144. */
[[nodiscard]] bool IsNoteEvent(const RenderEvent& event) noexcept;
/** Type 144 with a velocity other than 0. */
[[nodiscard]] bool IsNoteOnEvent(const RenderEvent& event) noexcept;
/** Type 128, or type 144 with velocity 0. */
[[nodiscard]] bool IsNoteOffEvent(const RenderEvent& event) noexcept;
/** A note-on whose note started before the current position (payload kind 2). */
[[nodiscard]] bool IsPartWayNoteOn(const RenderEvent& event) noexcept;
/** A note-on carrying a step reference (payload kind 1). */
[[nodiscard]] bool IsNoteOnWithStepReference(const RenderEvent& event) noexcept;

} // namespace qel
