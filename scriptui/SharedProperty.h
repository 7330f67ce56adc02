#pragma once

#include <atomic>
#include <thread>
#include <utility>

namespace qel::ScriptUI
{

/** A widget property the script thread writes and the message thread reads, for values whose
    copy is cheap and never allocates (a String handle, a shared pointer to an immutable list).

    The value is only copied or swapped while a one-word spin flag is held, so the critical
    section is a pointer copy and an atomic increment; the old value is released after the flag
    is dropped. A reader never sees a half-written value.

    Thread safety: any thread. */
template <typename T>
class SharedProperty
{
public:
    SharedProperty() = default;
    explicit SharedProperty(T initial) : value(std::move(initial)) {}
    SharedProperty(const SharedProperty&) = delete;
    SharedProperty& operator=(const SharedProperty&) = delete;

    [[nodiscard]] T Get() const noexcept
    {
        Acquire();
        T copy = value;
        busy.clear(std::memory_order_release);
        return copy;
    }

    /** Installs the new value; the previous one is destroyed outside the critical section. */
    void Set(T next) noexcept
    {
        Acquire();
        std::swap(value, next);
        busy.clear(std::memory_order_release);
    }

private:
    void Acquire() const noexcept
    {
        // Held for a handful of instructions only; a short spin beats any kernel call here.
        for (int spins = 0; busy.test_and_set(std::memory_order_acquire); ++spins)
            if (spins > 64)
                std::this_thread::yield();
    }

    mutable std::atomic_flag busy;
    T value {};
};

} // namespace qel::ScriptUI
