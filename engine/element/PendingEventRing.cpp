/*
 * Passes render events from many producers to one consumer without a lock. Push claims a position
 * by advancing writePosition, fills the slot at that position modulo capacity and then marks it
 * ready through its sequence; Pop reads the slot at readPosition, frees it for the next lap and
 * advances. SetCapacity resets every sequence and both positions, so it must finish before either
 * of them runs.
 */
#include "engine/element/PendingEventRing.h"

namespace qel
{

void PendingEventRing::SetCapacity(std::size_t newCapacity)
{
    slots = newCapacity > 0 ? std::make_unique<Slot[]>(newCapacity) : nullptr;
    capacity = newCapacity;
    for (std::size_t i = 0; i < capacity; ++i)
        slots[i].sequence.store(i, std::memory_order_relaxed);

    writePosition.store(0, std::memory_order_relaxed);
    readPosition.store(0, std::memory_order_release);
}

bool PendingEventRing::Push(const RenderEvent& event) noexcept
{
    // With a single slot, "published" (position + 1) and "free for the next lap" (position +
    // capacity) would be the same number, so such a ring takes nothing.
    const std::size_t maxPending = GetMaxPending();
    if (maxPending == 0)
        return false;

    std::uint64_t position = writePosition.load(std::memory_order_relaxed);
    for (;;)
    {
        const std::uint64_t read = readPosition.load(std::memory_order_acquire);
        const auto ahead = static_cast<std::int64_t>(position - read);
        if (ahead < 0)
        {
            // A stale position: the consumer has moved past it meanwhile.
            position = writePosition.load(std::memory_order_relaxed);
            continue;
        }
        if (static_cast<std::uint64_t>(ahead) >= maxPending)
            return false;

        // With capacity 4, position 5 uses slot 1: sequence 5 means free for this push, 6 means
        // published, and Pop leaves 9, which frees the slot for position 9.
        Slot& slot = slots[position % capacity];
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        const auto lag = static_cast<std::int64_t>(sequence - position);

        if (lag == 0)
        {
            if (writePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
            {
                slot.event = event;
                slot.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
            // position now holds the current value; try again with it.
        }
        else if (lag < 0)
        {
            // The slot still holds the event of the previous lap: the consumer is behind.
            return false;
        }
        else
        {
            position = writePosition.load(std::memory_order_relaxed);
        }
    }
}

bool PendingEventRing::Pop(RenderEvent& event) noexcept
{
    if (capacity == 0)
        return false;

    const std::uint64_t position = readPosition.load(std::memory_order_relaxed);
    Slot& slot = slots[position % capacity];
    if (slot.sequence.load(std::memory_order_acquire) != position + 1)
        return false;

    event = slot.event;
    slot.sequence.store(position + capacity, std::memory_order_release);
    readPosition.store(position + 1, std::memory_order_release);
    return true;
}

} // namespace qel
