/*
 * Keeps read and unread events in one vector, split by readIndex, with times on a running clock so
 * that Advance need not rewrite them. Push only appends, so SortPending must run before IsQuietFor
 * and Front, which look at no entry but the one at readIndex.
 */
#include "engine/element/EventQueue.h"

#include "engine/element/EventBuffer.h"

#include <iterator>

namespace qel
{

EventQueue::EventQueue(std::size_t capacityToReserve) : capacity(capacityToReserve)
{
    events.reserve(capacity);
}

void EventQueue::Reserve(std::size_t newCapacity)
{
    if (newCapacity <= capacity)
        return;
    // Reserving first means capacity never promises room that an allocation failure withheld.
    events.reserve(newCapacity);
    capacity = newCapacity;
}

bool EventQueue::PushMakingRoom(const RenderEvent& event, bool (*expendable)(const RenderEvent&) noexcept) noexcept
{
    // Read events count too: after Advance with KeepRead the queue can be full with nothing
    // pending.
    if (events.size() >= capacity)
    {
        // Starting at the first unread event keeps readIndex valid after the erase.
        std::size_t victim = readIndex;
        while (victim < events.size() && ! expendable(events[victim]))
            ++victim;
        if (victim == events.size())
            return false;
        events.erase(events.begin() + static_cast<std::ptrdiff_t>(victim));
        Push(event);
        return false;
    }
    return Push(event);
}

bool EventQueue::Push(const RenderEvent& event) noexcept
{
    if (events.size() >= capacity)
        return false;

    events.push_back(event);
    // An offset of 10 at clock 1000 is stored as 1010.
    events.back().time += clock;
    return true;
}

bool EventQueue::PushAll(std::span<const RenderEvent> newEvents) noexcept
{
    bool allTaken = true;
    // Push stands first in the condition, so later events are still tried after a refusal.
    for (const RenderEvent& event : newEvents)
        allTaken = Push(event) && allTaken;
    return allTaken;
}

void EventQueue::SortPending() noexcept
{
    SortByTime(std::span(events).subspan(readIndex));
}

bool EventQueue::Insert(const RenderEvent& event) noexcept
{
    const bool taken = Push(event);
    SortPending();
    return taken;
}

bool EventQueue::IsQuietFor(std::uint64_t numSamples) const noexcept
{
    if (readIndex >= events.size())
        return true;

    // At clock 1000 with 64 samples, an event at 1063 is due and one at 1064 is not.
    return events[readIndex].time >= clock + numSamples;
}

RenderEvent EventQueue::Front() const noexcept
{
    if (readIndex >= events.size())
        return {};

    RenderEvent event = events[readIndex];
    // Without the test, a late event's unsigned difference would wrap to a huge offset.
    event.time = event.time > clock ? event.time - clock : 0;
    return event;
}

void EventQueue::PopFront() noexcept
{
    if (readIndex < events.size())
        ++readIndex;
}

void EventQueue::Advance(std::uint64_t numSamples, Compaction compaction) noexcept
{
    clock += numSamples;

    if (compaction == Compaction::RemoveRead && readIndex > 0)
    {
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(readIndex));
        readIndex = 0;
    }
}

void EventQueue::Clear() noexcept
{
    events.clear();
    readIndex = 0;
}

} // namespace qel
