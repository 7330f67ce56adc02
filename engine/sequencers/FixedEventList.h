#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/element/RenderEvent.h"

namespace qel
{

/** Up to Capacity render events inline, for lists the audio thread keeps between blocks. Nothing
    ever allocates: an event that does not fit is refused and the caller counts it.

    Thread safety: one thread (the audio thread for the sequencers' lists).
*/
template <std::size_t Capacity>
class FixedEventList
{
public:
    [[nodiscard]] std::size_t size() const noexcept { return count; }
    [[nodiscard]] bool empty() const noexcept { return count == 0; }
    [[nodiscard]] static constexpr std::size_t capacity() noexcept { return Capacity; }
    [[nodiscard]] std::span<RenderEvent> Events() noexcept { return {events.data(), count}; }
    [[nodiscard]] std::span<const RenderEvent> Events() const noexcept { return {events.data(), count}; }
    void clear() noexcept { count = 0; }

    /** Appends; false when full. */
    bool Push(const RenderEvent& event) noexcept
    {
        if (count == Capacity)
            return false;
        events[count++] = event;
        return true;
    }

    /** Inserts after every event whose time is not greater; false when full. */
    bool InsertByTime(const RenderEvent& event) noexcept
    {
        if (count == Capacity)
            return false;
        std::size_t at = count;
        while (at > 0 && events[at - 1].time > event.time)
            --at;
        std::move_backward(events.begin() + static_cast<std::ptrdiff_t>(at),
                           events.begin() + static_cast<std::ptrdiff_t>(count),
                           events.begin() + static_cast<std::ptrdiff_t>(count) + 1);
        events[at] = event;
        ++count;
        return true;
    }

    /** Drops the first n events. */
    void EraseFront(std::size_t n) noexcept
    {
        n = std::min(n, count);
        std::move(events.begin() + static_cast<std::ptrdiff_t>(n), events.begin() + static_cast<std::ptrdiff_t>(count),
                  events.begin());
        count -= n;
    }

private:
    std::array<RenderEvent, Capacity> events{};
    std::size_t count = 0;
};

} // namespace qel
