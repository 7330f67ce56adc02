#pragma once

#include "foundation/SignalBodyBase.h"
#include "foundation/SlotDescriptor.h"
#include "foundation/Trackable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace qel
{

template <typename Function, typename Mutex>
class AsyncSlotsMap;

/** The slot list of one signal, shared between the signal, running emissions and (weakly) the
    receivers' trackers and queued asynchronous deliveries.

    Slots run newest first. A descriptor has at most one slot. Once the list is longer than a
    few slots, an index by descriptor finds a slot in constant time, and the list is linked both
    ways, so connecting and disconnecting cost the same with ten slots or ten thousand (many
    keygroups on one shared sample). Removing a slot while the body is emitting only marks it; the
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

        if (Node* const found = Find(descriptor))
        {
            SlotDefinition& slot = *found->slot;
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

        if (! index && slotCount + 1 >= indexedFrom)
            index = MakeIndex();

        auto node = std::make_unique<Node>();
        node->slot = std::make_shared<SlotDefinition>(descriptor, std::move(function), tracker);
        if (index)
            index->insert(node.get());
        if (tracker != nullptr)
        {
            try
            {
                tracker->Track(self, descriptor);
            }
            catch (...)
            {
                if (index)
                    index->erase(node.get());
                throw;
            }
        }

        Link(node.release());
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
    // The list is circular through the head node, both ways; the newest slot is head.next.
    struct Node
    {
        Node* previous = nullptr;
        Node* next = nullptr;
        std::shared_ptr<SlotDefinition> slot;
    };

    // The index holds the nodes and finds them by descriptor (descriptors are unique).
    static const SlotDescriptor& DescriptorOf(const SlotDescriptor& descriptor) noexcept { return descriptor; }
    static const SlotDescriptor& DescriptorOf(const Node* node) noexcept { return node->slot->descriptor; }

    struct NodeHash
    {
        using is_transparent = void;
        template <typename Key>
        std::size_t operator()(const Key& key) const noexcept
        {
            return DescriptorOf(key).Hash();
        }
    };

    struct NodeEqual
    {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const noexcept
        {
            return DescriptorOf(a) == DescriptorOf(b);
        }
    };

    using Index = std::unordered_set<Node*, NodeHash, NodeEqual>;

    // Lists shorter than this are searched from the head: most signals have a slot or two.
    static constexpr std::uint64_t indexedFrom = 16;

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

        Node* const node = Find(descriptor);
        if (node == nullptr)
            return;
        SlotDefinition& slot = *node->slot;
        if (slot.removed.load(std::memory_order_acquire))
            return;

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
            Unlink(*node);
            dead.reset(node);
            --slotCount;
        }
    }

    // The slot of this descriptor, live or marked removed; null when none.
    [[nodiscard]] Node* Find(const SlotDescriptor& descriptor) const noexcept
    {
        if (index)
        {
            const auto found = index->find(descriptor);
            return found != index->end() ? *found : nullptr;
        }
        for (Node* node = head.next; node != &head; node = node->next)
            if (node->slot->descriptor == descriptor)
                return node;
        return nullptr;
    }

    // An index of the current slots. May allocate; on failure nothing changes.
    [[nodiscard]] std::unique_ptr<Index> MakeIndex() const
    {
        auto made = std::make_unique<Index>();
        made->reserve(static_cast<std::size_t>(slotCount) + 1);
        for (Node* node = head.next; node != &head; node = node->next)
            made->insert(node);
        return made;
    }

    // Puts the node first (newest).
    void Link(Node* node) noexcept
    {
        node->previous = &head;
        node->next = head.next;
        head.next->previous = node;
        head.next = node;
    }

    // Takes the node out of the list and the index; the node is not freed.
    void Unlink(Node& node) noexcept
    {
        if (index)
            index->erase(&node);
        node.previous->next = node.next;
        node.next->previous = node.previous;
    }

    // Unlinks the marked nodes and returns them as a chain to free; null when none.
    Node* DetachRemoved() noexcept
    {
        if (IsEmitting() || pendingRemovals == 0)
            return nullptr;
        pendingRemovals = 0;

        Node* dead = nullptr;
        for (Node* node = head.next; node != &head;)
        {
            Node* const next = node->next;
            if (node->slot->removed.load(std::memory_order_acquire))
            {
                Unlink(*node);
                node->next = dead;
                dead = node;
                --slotCount;
            }
            node = next;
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
        head.previous = &head;
        index.reset();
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
    Node head { &head, &head, nullptr };
    std::unique_ptr<Index> index; // null while the list is short
    std::atomic<std::uint32_t> emitDepth { 0 };
    std::int32_t pendingRemovals = 0;
};

} // namespace qel
