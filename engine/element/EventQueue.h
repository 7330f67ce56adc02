#pragma once

#include "engine/element/RenderEvent.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qel
{

/** Events held until their sample comes, on the queue's own sample clock.

    Layers and the script host step through each block the same way: push the block's events and
    sort the pending part; while the queue is not quiet for the rest of the block, take Front, work
    up to its offset and handle it, PopFront; at the end Advance by the block length, removing the
    events read.

    Times inside the queue are on its clock: Push adds the clock to a block offset and Front takes
    it off again. The clock counts in 64 bits, so it does not wrap in any realistic session.

    The queue never allocates after construction or Reserve: it holds at most the capacity given
    there, and Push refuses events beyond it.

    Thread safety: construction, Reserve and destruction on any thread while the queue is not in
    use (they allocate); everything else on the audio thread.
*/
class EventQueue
{
public:
    /** What Advance does with the events already read. */
    enum class Compaction
    {
        KeepRead,  ///< leave them in place, read index unchanged
        RemoveRead ///< remove them, keeping the order of the rest; read index 0
    };

    /** Empty, clock 0, room for capacity events. Allocates. */
    explicit EventQueue(std::size_t capacity);

    /** Room for at least capacity events from now on; the events held stay. Allocates: only while
        no other thread uses the queue. */
    void Reserve(std::size_t capacity);

    /** Appends event without sorting, its block offset turned into queue time. False, with the
        event dropped, when the queue is full. */
    bool Push(const RenderEvent& event) noexcept;

    /** Push that, on a full queue, makes room by removing the oldest unread event for which
        expendable is true (the order of the rest is kept), or drops this event when nothing is
        expendable. False when an event was given up either way. */
    bool PushMakingRoom(const RenderEvent& event, bool (*expendable)(const RenderEvent&) noexcept) noexcept;

    /** Push of every event in order. False when any was dropped for lack of room. */
    bool PushAll(std::span<const RenderEvent> events) noexcept;

    /** Sorts the unread events by time, stable (events of equal time keep their order). */
    void SortPending() noexcept;

    /** Push, then SortPending. */
    bool Insert(const RenderEvent& event) noexcept;

    /** True when no unread event is due within the next numSamples: the queue is empty, all is
        read, or the next unread event lies at or after clock + numSamples. */
    [[nodiscard]] bool IsQuietFor(std::uint64_t numSamples) const noexcept;

    /** A copy of the next unread event with its time as an offset from the clock again; 0 for an
        event whose time has already passed. A type-0 event when nothing is unread. */
    [[nodiscard]] RenderEvent Front() const noexcept;

    /** Marks the next unread event read; does nothing when nothing is unread. */
    void PopFront() noexcept;

    /** Moves the clock on by numSamples. */
    void Advance(std::uint64_t numSamples, Compaction compaction) noexcept;

    /** Drops every event; the clock keeps running. */
    void Clear() noexcept;

    [[nodiscard]] std::uint64_t GetClock() const noexcept { return clock; }
    [[nodiscard]] std::size_t GetCapacity() const noexcept { return capacity; }
    /** Events held, read ones included. */
    [[nodiscard]] std::size_t GetNumEvents() const noexcept { return events.size(); }
    /** Events held that have not been read. */
    [[nodiscard]] std::size_t GetNumPending() const noexcept { return events.size() - readIndex; }
    /** Position of the next unread event among the events held. */
    [[nodiscard]] std::size_t GetReadIndex() const noexcept { return readIndex; }

private:
    std::vector<RenderEvent> events; // times on the queue clock
    std::size_t capacity;
    std::uint64_t clock = 0;
    std::size_t readIndex = 0; // events before it have been consumed
};

} // namespace qel
