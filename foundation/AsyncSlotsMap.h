#pragma once

#include "foundation/SignalBodyBase.h"
#include "foundation/SlotDescriptor.h"
#include "foundation/Trackable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace qel
{

template <typename Function, typename Mutex>
class AsyncSlotsMap;

/** The slot list of one signal, shared between the signal, running emissions and (weakly) the
    receivers' trackers and queued asynchronous deliveries.

    Slots run newest first. Removing a slot while the body is emitting only marks it; the
    outermost emission unlinks the marked slots when it ends. Emissions count their depth, so
    a slot may emit the same signal again: the inner emission never frees a node that an outer
    emission is still walking.

    Thread safety: one thread at a time per body (the signal's owner ensures it). The lock policy
    guards list changes only; slots are called without it. The emission depth and the removed
    marks are atomics so that they may be read from other threads.
*/
template <typename Mutex, typename... Args>
class AsyncSlotsMap<std::function<void(Args...)>, Mutex> final : public SignalBodyBase
{
public:
    using Function = std::function<void(Args...)>;

    /** One connection. Held by shared pointer, so a running emission keeps it alive while the
        slot disconnects itself. */
    struct SlotDefinition
    {
        SlotDefinition(const SlotDescriptor& d, Function f, Trackable* t)
            : descriptor(d), function(std::move(f)), tracker(t)
        {
        }

        SlotDescriptor descriptor;
        Function function;
        Trackable* tracker; ///< null once the slot is removed: the tracker has dropped its record
        std::atomic<bool> removed { false };
    };

    AsyncSlotsMap() noexcept = default;
    ~AsyncSlotsMap() override { FreeChain(DetachAll()); }

    /** Adds a slot, or revives an equal one marked removed (which keeps its first function), and
        records the connection with the tracker when one is given. May allocate; on failure
        nothing changes. */
    void Connect(const std::weak_ptr<SignalBodyBase>& self, const SlotDescriptor& descriptor, Function function,
                 Trackable* tracker)
    {
        std::lock_guard<Mutex> lock(mutex);

        for (Node* node = head.next; node != &head; node = node->next)
        {
            SlotDefinition& slot = *node->slot;
            if (! (slot.descriptor == descriptor))
                continue;

            if (tracker != nullptr)
                tracker->Track(self, descriptor);
            if (slot.removed.load(std::memory_order_acquire))
            {
                slot.removed.store(false, std::memory_order_release);
                slot.tracker = tracker;
                --pendingRemovals;
            }
            return;
        }

        auto node = std::make_unique<Node>();
        node->slot = std::make_shared<SlotDefinition>(descriptor, std::move(function), tracker);
        if (tracker != nullptr)
            tracker->Track(self, descriptor);

        node->next = head.next;
        head.next = node.release();
        ++slotCount;
    }

    /** Removes the first live slot with this descriptor; the slot's tracker keeps its record
        (the tracker is the caller). */
    void Disconnect(const SlotDescriptor& descriptor) override { Remove(descriptor, nullptr); }

    /** Removes the first live slot with this descriptor and drops its tracker's record. */
    void Disconnect(const std::weak_ptr<SignalBodyBase>& self, const SlotDescriptor& descriptor)
    {
        Remove(descriptor, &self);
    }

    /** Removes every slot and drops every tracker record; the signal is going away. While
        emitting the slots are only marked, and the emission frees them when it ends. */
    void DisconnectAll(const std::weak_ptr<SignalBodyBase>& self) noexcept
    {
        Node* dead = nullptr;
        {
            std::lock_guard<Mutex> lock(mutex);
            const bool emitting = IsEmitting();
            for (Node* node = head.next; node != &head; node = node->next)
            {
                SlotDefinition& slot = *node->slot;
                if (slot.tracker != nullptr)
                    slot.tracker->Untrack(self, slot.descriptor);
                slot.tracker = nullptr;

                if (emitting && ! slot.removed.load(std::memory_order_acquire))
                {
                    slot.removed.store(true, std::memory_order_release);
                    ++pendingRemovals;
                }
            }
            if (! emitting)
                dead = DetachAll();
        }
        FreeChain(dead);
    }

    /** Calls every live slot, newest first, on the calling thread. A slot removed by an earlier
        slot of the same emission does not run; a slot connected during the emission first runs
        at the next one. An empty function throws std::bad_function_call; the body stays usable. */
    void Emit(Args... args)
    {
        emitDepth.fetch_add(1, std::memory_order_acq_rel);
        const EmissionScope scope { *this };

        // Nodes cannot be unlinked while the depth is above zero, so following next is safe
        // whatever the slots do.
        for (Node* node = head.next; node != &head; node = node->next)
        {
            const std::shared_ptr<SlotDefinition> slot = node->slot;
            if (! slot->removed.load(std::memory_order_acquire))
                slot->function(args...);
        }
    }

    /** Unlinks and frees the slots marked removed. Does nothing while an emission runs. */
    void PurgeRemoved() noexcept
    {
        Node* dead = nullptr;
        {
            std::lock_guard<Mutex> lock(mutex);
            dead = DetachRemoved();
        }
        FreeChain(dead);
    }

    [[nodiscard]] bool IsEmitting() const noexcept { return emitDepth.load(std::memory_order_acquire) != 0; }

    /** Nodes in the list, slots marked removed included. */
    [[nodiscard]] std::uint64_t GetSlotCount() const noexcept { return slotCount; }

    /** Slots marked removed since the last purge. */
    [[nodiscard]] std::int32_t GetPendingRemovals() const noexcept { return pendingRemovals; }

    /** Slots that an emission would call. */
    [[nodiscard]] std::uint64_t GetLiveSlotCount() const noexcept
    {
        return slotCount - static_cast<std::uint64_t>(pendingRemovals);
    }

private:
    // The list is circular through the head node; the newest slot is head.next.
    struct Node
    {
        Node* next = nullptr;
        std::shared_ptr<SlotDefinition> slot;
    };

    struct EmissionScope
    {
        AsyncSlotsMap& map;
        ~EmissionScope()
        {
            if (map.emitDepth.fetch_sub(1, std::memory_order_acq_rel) == 1)
                map.PurgeRemoved();
        }
    };

    void Remove(const SlotDescriptor& descriptor, const std::weak_ptr<SignalBodyBase>* self) noexcept
    {
        std::unique_ptr<Node> dead; // freed after the list is consistent and unlocked
        std::lock_guard<Mutex> lock(mutex);

        for (Node *previous = &head, *node = head.next; node != &head; previous = node, node = node->next)
        {
            SlotDefinition& slot = *node->slot;
            if (slot.removed.load(std::memory_order_acquire) || ! (slot.descriptor == descriptor))
                continue;

            if (self != nullptr && slot.tracker != nullptr)
                slot.tracker->Untrack(*self, descriptor);
            slot.tracker = nullptr;

            if (IsEmitting())
            {
                slot.removed.store(true, std::memory_order_release);
                ++pendingRemovals;
            }
            else
            {
                previous->next = node->next;
                dead.reset(node);
                --slotCount;
            }
            return;
        }
    }

    // Unlinks the marked nodes and returns them as a chain to free; null when none.
    Node* DetachRemoved() noexcept
    {
        if (IsEmitting() || pendingRemovals == 0)
            return nullptr;
        pendingRemovals = 0;

        Node* dead = nullptr;
        for (Node* previous = &head; previous->next != &head;)
        {
            Node* node = previous->next;
            if (node->slot->removed.load(std::memory_order_acquire))
            {
                previous->next = node->next;
                node->next = dead;
                dead = node;
                --slotCount;
            }
            else
            {
                previous = node;
            }
        }
        return dead;
    }

    // Empties the list and returns its nodes as a chain to free.
    Node* DetachAll() noexcept
    {
        Node* dead = nullptr;
        while (head.next != &head)
        {
            Node* node = head.next;
            head.next = node->next;
            node->next = dead;
            dead = node;
        }
        slotCount = 0;
        pendingRemovals = 0;
        return dead;
    }

    static void FreeChain(Node* node) noexcept
    {
        while (node != nullptr)
            delete std::exchange(node, node->next);
    }

    Mutex mutex;
    std::uint64_t slotCount = 0;
    Node head { &head, nullptr };
    std::atomic<std::uint32_t> emitDepth { 0 };
    std::int32_t pendingRemovals = 0;
};

} // namespace qel
