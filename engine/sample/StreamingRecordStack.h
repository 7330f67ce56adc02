#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qel
{

/** A lock-free stack of the free records of one array (the streaming engine's block and request
    records): last in, first out, for any number of threads.

    The links are record indices in an array beside the records, four bytes a record, where a
    node-based stack takes a 16-byte node an entry; the top is an index with a count of changes
    beside it in one 64-bit word, so that a record taken and given back between another thread's
    look at the top and its compare-exchange makes that exchange fail instead of linking a stale
    record. Neither Push nor Pop allocates or waits.

    Thread safety: Push and Pop from any thread. A record is pushed only while it is not in the
    stack.
*/
template <typename Record>
class StreamingRecordStack
{
public:
    /** An empty stack for the capacity records of the array at records (fewer than 2^32 - 1).
        Allocates. */
    StreamingRecordStack(Record* records, std::size_t capacity)
        : base(records), links(std::make_unique<std::atomic<std::uint32_t>[]>(capacity))
    {
    }

    StreamingRecordStack(const StreamingRecordStack&) = delete;
    StreamingRecordStack& operator=(const StreamingRecordStack&) = delete;

    void Push(Record* record) noexcept
    {
        const auto index = static_cast<std::uint32_t>(record - base);
        std::uint64_t old = top.load(std::memory_order_relaxed);
        std::uint64_t next = 0;
        do
        {
            links[index].store(IndexOf(old), std::memory_order_relaxed);
            next = Pack(CountOf(old) + 1, index);
        } while (! top.compare_exchange_weak(old, next, std::memory_order_release, std::memory_order_relaxed));
    }

    /** Takes the record pushed last; false when the stack is empty. */
    bool Pop(Record*& record) noexcept
    {
        std::uint64_t old = top.load(std::memory_order_acquire);
        for (;;)
        {
            const std::uint32_t index = IndexOf(old);
            if (index == none)
                return false;
            // May be stale when another thread took the record meanwhile: the count then differs.
            const std::uint32_t below = links[index].load(std::memory_order_relaxed);
            if (top.compare_exchange_weak(old, Pack(CountOf(old) + 1, below), std::memory_order_acquire,
                                          std::memory_order_acquire))
            {
                record = base + index;
                return true;
            }
        }
    }

private:
    static constexpr std::uint32_t none = ~std::uint32_t { 0 };

    static constexpr std::uint64_t Pack(std::uint32_t count, std::uint32_t index) noexcept
    {
        return (static_cast<std::uint64_t>(count) << 32) | index;
    }
    static constexpr std::uint32_t IndexOf(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word); }
    static constexpr std::uint32_t CountOf(std::uint64_t word) noexcept
    {
        return static_cast<std::uint32_t>(word >> 32);
    }

    Record* const base;
    std::unique_ptr<std::atomic<std::uint32_t>[]> links; // below each record in the stack
    std::atomic<std::uint64_t> top { Pack(0, none) };
};

} // namespace qel
