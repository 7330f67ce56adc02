#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qel
{

/** A bounded lock-free queue of pointers to the records of one array (the streaming engine's
    block and request records), first in first out, for any number of producers and consumers.

    Each slot holds a record's index beside a sequence number that says whose turn the slot is:
    eight bytes a slot, where a node-based queue gives every entry a cache line of its own (2 MB
    against 256 KB for 32,768 entries). A push claims the next position with one compare-exchange
    and publishes the index with a release store; a pop the same from the other end. Neither
    allocates nor waits: a full queue refuses the push, an empty one the pop.

    Thread safety: Push, Pop and IsEmpty from any thread.
*/
template <typename Record>
class StreamingRecordQueue
{
public:
    /** A queue for up to capacity records of the array at records; capacity is a power of two
        no greater than 2^31. Allocates. */
    StreamingRecordQueue(Record* records, std::size_t capacity)
        : base(records), mask(static_cast<std::uint32_t>(capacity - 1)), slots(std::make_unique<Slot[]>(capacity))
    {
        for (std::uint32_t i = 0; i <= mask; ++i)
            slots[i].sequence.store(i, std::memory_order_relaxed);
    }

    StreamingRecordQueue(const StreamingRecordQueue&) = delete;
    StreamingRecordQueue& operator=(const StreamingRecordQueue&) = delete;

    /** Appends the record (one of the array's); false when the queue is full. */
    bool Push(Record* record) noexcept
    {
        std::uint32_t position = tail.load(std::memory_order_relaxed);
        for (;;)
        {
            Slot& slot = slots[position & mask];
            const std::uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
            const auto lead = static_cast<std::int32_t>(sequence - position);
            if (lead == 0)
            {
                if (tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                {
                    slot.index = static_cast<std::uint32_t>(record - base);
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (lead < 0)
                return false; // the slot still holds the entry of one lap before
            else
                position = tail.load(std::memory_order_relaxed);
        }
    }

    /** Takes the oldest record; false when the queue is empty. */
    bool Pop(Record*& record) noexcept
    {
        std::uint32_t position = head.load(std::memory_order_relaxed);
        for (;;)
        {
            Slot& slot = slots[position & mask];
            const std::uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
            const auto lead = static_cast<std::int32_t>(sequence - (position + 1));
            if (lead == 0)
            {
                if (head.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                {
                    record = base + slot.index;
                    // The slot's next turn is a push one lap on.
                    slot.sequence.store(position + mask + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (lead < 0)
                return false; // not yet pushed
            else
                position = head.load(std::memory_order_relaxed);
        }
    }

    /** True when the oldest position holds no published record (a push under way counts as
        not there yet). */
    [[nodiscard]] bool IsEmpty() const noexcept
    {
        const std::uint32_t position = head.load(std::memory_order_seq_cst);
        return slots[position & mask].sequence.load(std::memory_order_seq_cst) != position + 1;
    }

private:
    struct Slot
    {
        std::atomic<std::uint32_t> sequence { 0 };
        std::uint32_t index = 0;
    };

    Record* const base;
    const std::uint32_t mask;
    std::unique_ptr<Slot[]> slots;
    // Apart, so that producers and consumers do not share a line.
    alignas(64) std::atomic<std::uint32_t> tail { 0 };
    alignas(64) std::atomic<std::uint32_t> head { 0 };
};

} // namespace qel
