#pragma once

#include "engine/element/EventBuffer.h"

namespace qel
{

/** Appends an event to a block list; false when the block arena has no memory left (the event is
    lost, nothing else changes). Audio thread; no heap allocation for block lists. */
bool AppendBlockEvent(EventBuffer& events, const RenderEvent& event) noexcept;

/** Makes events hold exactly the events of replacement. On a memory failure events keeps what it
    had. Audio thread. */
void ReplaceBlockEvents(EventBuffer& events, const EventBuffer& replacement) noexcept;

} // namespace qel
