#include "engine/events/EventListEdit.h"

#include <new>

namespace qel
{

bool AppendBlockEvent(EventBuffer& events, const RenderEvent& event) noexcept
{
    try
    {
        events.push_back(event);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void ReplaceBlockEvents(EventBuffer& events, const EventBuffer& replacement) noexcept
{
    try
    {
        // Reserving first keeps the old list intact when memory runs out.
        events.reserve(replacement.size());
        events.assign(replacement.begin(), replacement.end());
    }
    catch (const std::bad_alloc&)
    {
    }
}

} // namespace qel
