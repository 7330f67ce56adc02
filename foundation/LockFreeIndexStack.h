#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qel
{

/** A lock-free stack of the indices 0 .. capacity - 1 of some array: last in, first out, for any
    number of threads (free lists of preallocated records).

    The links are indices in an array of four bytes an entry; the top is an index with a count of
    changes beside it in one 64-bit word, so that an index popped and pushed again between another
    thread's look at the top and its compare-exchange makes that exchange fail instead of linking a
    stale entry. Neither Push nor Pop allocates or waits.

    Thread safety: Push and Pop from any thread. An index is pushed only while it is not in the
    stack.
*/
class LockFreeIndexStack
{
public:
    static constexpr std::uint32_t none = ~std::uint32_t { 0 };

    /** An empty stack for capacity indices (fewer than 2^32 - 1). Allocates. */
    explicit LockFreeIndexStack(std::size_t capacity)
        : links(std::make_unique<std::atomic<std::uint32_t>[]>(capacity))
    {
    }

    LockFreeIndexStack(const LockFreeIndexStack&) = delete;
    LockFreeIndexStack& operator=(const LockFreeIndexStack&) = delete;

    void Push(std::uint32_t index) noexcept
    {
        std::uint64_t old = top.load(std::memory_order_relaxed);
        do
            links[index].store(IndexOf(old), std::memory_order_relaxed);
        while (! top.compare_exchange_weak(old, Pack(CountOf(old) + 1, index), std::memory_order_release,
                                           std::memory_order_relaxed));
    }

    /** Takes the index pushed last; none when the stack is empty. */
    [[nodiscard]] std::uint32_t Pop() noexcept
    {
        std::uint64_t old = top.load(std::memory_order_acquire);
        for (;;)
        {
            const std::uint32_t index = IndexOf(old);
            if (index == none)
                return none;
            // May be stale when another thread took the index meanwhile: the count then differs.
            const std::uint32_t below = links[index].load(std::memory_order_relaxed);
            if (top.compare_exchange_weak(old, Pack(CountOf(old) + 1, below), std::memory_order_acquire,
                                          std::memory_order_acquire))
                return index;
        }
    }

private:
    static constexpr std::uint64_t Pack(std::uint32_t count, std::uint32_t index) noexcept
    {
        return (static_cast<std::uint64_t>(count) << 32) | index;
    }
    static constexpr std::uint32_t IndexOf(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word); }
    static constexpr std::uint32_t CountOf(std::uint64_t word) noexcept
    {
        return static_cast<std::uint32_t>(word >> 32);
    }

    std::unique_ptr<std::atomic<std::uint32_t>[]> links; // below each index in the stack
    std::atomic<std::uint64_t> top { Pack(0, none) };
};

} // namespace qel
