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

bool MergeBlockEvents(EventBuffer& events, std::span<const RenderEvent> run) noexcept
{
    if (run.empty())
        return true;
    std::size_t i = events.size();
    try
    {
        events.resize(i + run.size());
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // From the back: the later of the two last events moves to the end, the run's on equal times.
    std::size_t j = run.size();
    std::size_t k = events.size();
    while (j > 0)
    {
        if (i > 0 && events[i - 1].time > run[j - 1].time)
            events[--k] = events[--i];
        else
            events[--k] = run[--j];
    }
    return true;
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
