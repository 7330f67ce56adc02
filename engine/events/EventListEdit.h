#pragma once

#include <span>

#include "engine/element/EventBuffer.h"

namespace qel
{

/** Appends an event to a block list; false when the block arena has no memory left (the event is
    lost, nothing else changes). Audio thread; no heap allocation for block lists. */
bool AppendBlockEvent(EventBuffer& events, const RenderEvent& event) noexcept;

/** Adds a time-ordered run to a time-ordered block list, which stays in time order; at equal
    times the run's events come after the list's own (the order SortByTime gives after appending
    them). Linear in both, where appending and sorting costs their product when the run's events
    fall before the list's last. False, with the list unchanged, when no memory can be had. Audio
    thread; no heap allocation for block lists. */
bool MergeBlockEvents(EventBuffer& events, std::span<const RenderEvent> run) noexcept;

/** Makes events hold exactly the events of replacement. On a memory failure events keeps what it
    had. Audio thread. */
void ReplaceBlockEvents(EventBuffer& events, const EventBuffer& replacement) noexcept;

} // namespace qel
