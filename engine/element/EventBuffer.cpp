#include "engine/element/EventBuffer.h"

#include "engine/element/RenderContext.h"

#include <algorithm>
#include <new>

namespace qel
{

EventBuffer MakeBlockEventBuffer(RenderContext& context) noexcept
{
    return EventBuffer(ArenaAllocator<RenderEvent>(&context.GetBlockArena()));
}

void SortByTime(std::span<RenderEvent> events) noexcept
{
    for (std::size_t i = 1; i < events.size(); ++i)
    {
        if (events[i - 1].time <= events[i].time)
            continue;

        const RenderEvent moving = events[i];
        std::size_t j = i;

        while (j > 0 && events[j - 1].time > moving.time)
        {
            events[j] = events[j - 1];
            --j;
        }

        events[j] = moving;
    }
}

bool InsertByTime(EventBuffer& events, const RenderEvent& event) noexcept
{
    // The new event goes after the last one not later than it; searching from the end keeps the
    // usual case, an event later than everything so far, at one comparison.
    auto position = events.end();
    while (position != events.begin() && std::prev(position)->time > event.time)
        --position;

    try
    {
        events.insert(position, event);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    return true;
}

} // namespace qel
