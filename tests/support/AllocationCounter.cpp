/*
 * Replaces the global new and delete operators so that tests can count, limit or refuse
 * allocations. Each form of new goes through one of two allocating functions, which consult three
 * thread-local values; the scoped classes read or change those values for their lifetime. A scope
 * therefore affects only the thread that created it, and must end on that same thread.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{

// Plain thread-locals with constant initialisation: reading them never allocates, so the
// replacement operators below may use them at any point of a thread's life.
thread_local std::size_t newCalls = 0;
// A depth rather than a flag, so that the end of an inner failure scope does not switch allocation
// back on within an outer one.
thread_local int failureDepth = 0;
// The largest std::size_t, which no size exceeds, means no limit.
thread_local std::size_t sizeLimit = static_cast<std::size_t>(-1);

void* Allocate(std::size_t size) noexcept
{
    // Counted before the checks, so refused requests count as well.
    ++newCalls;
    if (failureDepth > 0 || size > sizeLimit)
        return nullptr;

    // malloc(0) may return null, which the throwing forms would take for a failure.
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    ++newCalls;
    if (failureDepth > 0 || size > sizeLimit)
        return nullptr;

    const auto align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment for aligned_alloc: 20 bytes at alignment 16 become
    // 32. Size 0 takes one full alignment unit.
    const std::size_t rounded = size == 0 ? align : (size + align - 1) / align * align;
    // Near the top of the range the addition wraps round and gives a result smaller than the
    // request; that is refused as out of memory.
    if (rounded < size)
        return nullptr;

    return std::aligned_alloc(align, rounded);
}

void* AllocateOrThrow(std::size_t size)
{
    if (void* memory = Allocate(size))
        return memory;
    throw std::bad_alloc();
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    if (void* memory = AllocateAligned(size, alignment))
        return memory;
    throw std::bad_alloc();
}

} // namespace

namespace qel::test
{

// Keeps the current count instead of resetting it, so counters can nest without disturbing each
// other.
ScopedAllocationCounter::ScopedAllocationCounter() noexcept : start(newCalls) {}

std::size_t ScopedAllocationCounter::GetCount() const noexcept
{
    return newCalls - start;
}

ScopedAllocationLimit::ScopedAllocationLimit(std::size_t limit) noexcept : previous(sizeLimit)
{
    // An inner scope can only tighten the limit: 100 within 50 stays 50.
    sizeLimit = limit < sizeLimit ? limit : sizeLimit;
}

ScopedAllocationLimit::~ScopedAllocationLimit()
{
    // Puts back the value saved on entry, so nested limits must end in reverse order.
    sizeLimit = previous;
}

ScopedAllocationFailure::ScopedAllocationFailure() noexcept
{
    ++failureDepth;
}

ScopedAllocationFailure::~ScopedAllocationFailure()
{
    --failureDepth;
}

} // namespace qel::test

// Replacements of the global allocation functions. Every form is replaced together with its
// matching deallocation, so memory always returns to the allocator it came from.

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
// The nothrow forms report failure as null, so they skip the throwing wrapper.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }

void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAlignedOrThrow(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAlignedOrThrow(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment);
}

// Plain free serves every form below, the aligned ones included, because memory from both malloc
// and aligned_alloc is released by it. The size and alignment arguments are not needed.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
