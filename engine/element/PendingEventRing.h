#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/element/RenderEvent.h"

namespace qel
{

/** A bounded ring of events posted to a processing element for its next block: from other
    threads (transport commands), and from the audio thread itself while the tree lock is busy.

    Any number of producers may push at once; one consumer (the audio thread, in ProcessEvents)
    pops. Each slot carries a sequence number: a producer claims the next position with a
    compare-and-swap, copies the event into the claimed slot and then publishes the slot; the
    consumer takes a slot only once it is published, so events leave in the order their positions
    were claimed. A producer stalled between claim and publish holds back the events behind it
    until it finishes; they arrive in a later block. Positions are 64-bit and never wrap in
    practice.

    The ring holds at most capacity - 1 unread events: a push that finds that many waiting drops
    its event. A ring of capacity 0 or 1 drops everything.

    Thread safety: SetCapacity before any concurrent use (the owner's constructor; allocates).
    Push from any thread, lock-free, no allocation. Pop, IsEmpty and GetNumPending from the one
    consumer; IsEmpty and GetNumPending are also safe elsewhere but only a snapshot there.
*/
class PendingEventRing
{
public:
    PendingEventRing() noexcept = default;
    ~PendingEventRing() = default;

    PendingEventRing(const PendingEventRing&) = delete;
    PendingEventRing& operator=(const PendingEventRing&) = delete;

    /** Replaces the slots with capacity empty ones; pending events are lost. Message thread,
        allocates, no concurrent use. */
    void SetCapacity(std::size_t capacity);

    [[nodiscard]] std::size_t GetCapacity() const noexcept { return capacity; }

    /** Unread events the ring takes before it drops: capacity - 1 (0 without slots). */
    [[nodiscard]] std::size_t GetMaxPending() const noexcept { return capacity > 1 ? capacity - 1 : 0; }

    /** Copies the event into the ring. False, dropping it, when the ring is full or has no slots.
        Any thread; lock-free. */
    bool Push(const RenderEvent& event) noexcept;

    /** Takes the oldest published event. False when none is ready. Consumer only. */
    bool Pop(RenderEvent& event) noexcept;

    /** No position claimed beyond the consumer's. */
    [[nodiscard]] bool IsEmpty() const noexcept { return GetNumPending() == 0; }

    /** Positions claimed and not yet consumed (some may still be being written). */
    [[nodiscard]] std::size_t GetNumPending() const noexcept
    {
        // The read position first: it never passes the write position, so the difference of a
        // later write position cannot be negative.
        const std::uint64_t read = readPosition.load(std::memory_order_acquire);
        return static_cast<std::size_t>(writePosition.load(std::memory_order_acquire) - read);
    }

private:
    struct Slot
    {
        // Equal to the slot's position when free for that position's producer, position + 1 once
        // the event for that position is published.
        std::atomic<std::uint64_t> sequence { 0 };
        RenderEvent event;
    };

    std::unique_ptr<Slot[]> slots;
    std::size_t capacity = 0;
    std::atomic<std::uint64_t> writePosition { 0 }; // next position to claim, shared by producers
    std::atomic<std::uint64_t> readPosition { 0 };  // next position to consume, written by the consumer
};

} // namespace qel
