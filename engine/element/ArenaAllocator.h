#pragma once

#include "engine/element/BlockArena.h"

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace qel
{

/** Standard allocator over a BlockArena, or over the heap when it has none.

    With an arena, deallocation does nothing: the memory comes back when the arena is rewound, and
    a growing vector simply abandons its old buffer. Without one it is the plain heap allocator.
    The event lists built during a block use the render context's block arena; lists that outlive
    a block use the heap.

    Allocators compare equal when they share the arena (or both use the heap). Containers keep
    their own allocator on copy, move assignment and swap, so a heap list never ends up holding
    arena memory.

    Thread safety: that of the arena (audio thread); without an arena, any thread.
*/
template <typename T>
class ArenaAllocator
{
public:
    static_assert(alignof(T) <= BlockArena::alignment, "arena memory is only 16-byte aligned");

    using value_type = T;

    /** Heap allocation. */
    ArenaAllocator() noexcept = default;

    /** Allocation from arena, or from the heap when arena is nullptr. */
    explicit ArenaAllocator(BlockArena* arena) noexcept : arena(arena) {}

    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena(other.GetArena())
    {
    }

    /** Throws std::bad_alloc when neither the arena nor the heap can supply the memory. */
    [[nodiscard]] T* allocate(std::size_t count)
    {
        if (arena == nullptr)
            return std::allocator<T>().allocate(count);

        if (T* const memory = arena->AllocateArray<T>(count))
            return memory;

        throw std::bad_alloc();
    }

    void deallocate(T* memory, std::size_t count) noexcept
    {
        if (arena == nullptr)
            std::allocator<T>().deallocate(memory, count);
    }

    [[nodiscard]] BlockArena* GetArena() const noexcept { return arena; }

private:
    BlockArena* arena = nullptr;
};

template <typename T, typename U>
bool operator==(const ArenaAllocator<T>& a, const ArenaAllocator<U>& b) noexcept
{
    return a.GetArena() == b.GetArena();
}

/** A vector whose buffer lives in an arena (or on the heap with a default allocator). */
template <typename T>
using ArenaVector = std::vector<T, ArenaAllocator<T>>;

} // namespace qel
