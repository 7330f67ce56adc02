#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace qel
{

/** A readers-writer lock built on one atomic word, for data the audio thread reads.

    Readers share the lock; a writer has it alone. The audio thread only calls TryLockShared and
    skips its work on false: unlike a lock built on a mutex and condition variables, neither
    taking nor releasing a shared hold ever sleeps or touches a kernel object. A writer first
    marks itself (so no new reader comes in), then yields until the readers have left; writers
    are rare (loads, edits, frees) and never on the audio thread.

    Not re-entrant: a thread holding the lock must not take it again in any form.

    Thread safety: any thread; the audio thread uses TryLockShared and UnlockShared only.
*/
class SharedSpinLock
{
public:
    SharedSpinLock() noexcept = default;
    SharedSpinLock(const SharedSpinLock&) = delete;
    SharedSpinLock& operator=(const SharedSpinLock&) = delete;

    /** A shared hold unless a writer holds or waits for the lock. Never waits. */
    [[nodiscard]] bool TryLockShared() noexcept
    {
        std::uint32_t state = word.load(std::memory_order_relaxed);
        while ((state & writerBit) == 0)
            if (word.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        return false;
    }

    /** Shared hold, waiting (yielding) while a writer is in. Not for the audio thread. */
    void LockShared() noexcept
    {
        while (! TryLockShared())
            std::this_thread::yield();
    }

    void UnlockShared() noexcept { word.fetch_sub(1, std::memory_order_release); }

    /** Sole hold: claims the writer mark, then waits for the readers to leave. */
    void Lock() noexcept
    {
        for (;;)
        {
            std::uint32_t state = word.load(std::memory_order_relaxed);
            if ((state & writerBit) == 0 &&
                word.compare_exchange_weak(state, state | writerBit, std::memory_order_acquire, std::memory_order_relaxed))
                break;
            std::this_thread::yield();
        }
        while ((word.load(std::memory_order_acquire) & ~writerBit) != 0)
            std::this_thread::yield();
    }

    /** Sole hold when nobody holds the lock at all. */
    [[nodiscard]] bool TryLock() noexcept
    {
        std::uint32_t expected = 0;
        return word.compare_exchange_strong(expected, writerBit, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void Unlock() noexcept { word.fetch_and(~writerBit, std::memory_order_release); }

    // Standard names, so std::unique_lock, std::lock_guard and std::shared_lock work.
    void lock() noexcept { Lock(); }
    bool try_lock() noexcept { return TryLock(); }
    void unlock() noexcept { Unlock(); }
    void lock_shared() noexcept { LockShared(); }
    bool try_lock_shared() noexcept { return TryLockShared(); }
    void unlock_shared() noexcept { UnlockShared(); }

private:
    static constexpr std::uint32_t writerBit = 1u << 31;

    std::atomic<std::uint32_t> word { 0 }; // writer mark | number of readers
};

} // namespace qel
