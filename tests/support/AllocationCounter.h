#pragma once

#include <cstddef>

namespace qel::test
{

/** Counts the global operator new calls (every form: array, nothrow, aligned) made by the
    current thread while it exists. Counters nest: each sees the calls made during its own life.

    The test support library replaces the global operator new and delete for the whole test
    program; they forward to malloc and free. Allocations made by other threads are not counted.
*/
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter() = default;

    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

    /** operator new calls on this thread since construction. */
    [[nodiscard]] std::size_t GetCount() const noexcept;

private:
    std::size_t start;
};

/** While it exists, a global operator new on the current thread of more than limit bytes fails
    as under ScopedAllocationFailure: for a test that a reader allocates what its input really
    holds, not what a damaged length announces. Limits nest: the smallest holds. */
class ScopedAllocationLimit
{
public:
    explicit ScopedAllocationLimit(std::size_t limit) noexcept;
    ~ScopedAllocationLimit();

    ScopedAllocationLimit(const ScopedAllocationLimit&) = delete;
    ScopedAllocationLimit& operator=(const ScopedAllocationLimit&) = delete;

private:
    std::size_t previous;
};

/** While it exists, every global operator new on the current thread fails: the throwing forms
    throw std::bad_alloc, the nothrow forms return nullptr. Failed calls are still counted. */
class ScopedAllocationFailure
{
public:
    ScopedAllocationFailure() noexcept;
    ~ScopedAllocationFailure();

    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

} // namespace qel::test
