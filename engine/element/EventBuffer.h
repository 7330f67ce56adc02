#pragma once

#include "engine/element/ArenaAllocator.h"
#include "engine/element/RenderEvent.h"

#include <span>

namespace qel
{

class RenderContext;

/** A block's events, kept in time order.

    Lists built during a block (by the engine root and the processing elements) take their memory
    from the render context's block arena: they need no freeing and are gone when the arena is
    rewound at the next block. The plugin layer's list uses the heap (a default allocator).
    clear() returns the end to the start; arena memory is not given back.

    Thread safety: the audio thread for block lists; a heap list belongs to its owner's thread.
*/
using EventBuffer = ArenaVector<RenderEvent>;

/** An empty list over the context's block arena, valid until the block ends. Audio thread. */
[[nodiscard]] EventBuffer MakeBlockEventBuffer(RenderContext& context) noexcept;

/** Puts events in time order by a stable insertion sort on the unsigned 64-bit times: an event
    moves left only past events with a strictly greater time, so events of equal time keep the
    order in which they were added. In place, no allocation; linear on a list already in order.
    Any thread, on the caller's data. */
void SortByTime(std::span<RenderEvent> events) noexcept;

/** Adds event after every event whose time is not greater than its own: the order SortByTime
    would give after a push_back. A block list takes any room it needs from the block arena.
    False, with the list unchanged, when no memory can be had. Audio thread for block lists. */
bool InsertByTime(EventBuffer& events, const RenderEvent& event) noexcept;

} // namespace qel
