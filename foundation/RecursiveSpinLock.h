#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qel
{

/** A spin lock that its owner may take again while it holds it.

    The engine tree, the plugin layer and the engine registries are guarded by one of these. The
    audio thread only ever calls TryLock and skips its work when another thread holds the lock;
    other threads take it with Lock for structural changes and may hold it for as long as a load
    takes.

    Owner and depth are atomics because other threads read the owner to compare it with their own
    identity; they are written only while the spin word is held.

    Thread safety: any thread. Unlock must be called by the owner, once per successful acquisition.
*/
class RecursiveSpinLock
{
public:
    RecursiveSpinLock() noexcept = default;
    RecursiveSpinLock(const RecursiveSpinLock&) = delete;
    RecursiveSpinLock& operator=(const RecursiveSpinLock&) = delete;

    /** Blocking acquisition; re-entrant for the owner, which never spins. Not for the audio thread. */
    void Lock() noexcept;

    /** Non-blocking acquisition; re-entrant for the owner. False when another thread holds it. */
    [[nodiscard]] bool TryLock() noexcept;

    /** Releases one acquisition. The lock is free again after the owner's last matching Unlock. */
    void Unlock() noexcept;

    /** True when the calling thread holds the lock. */
    [[nodiscard]] bool IsHeldByCurrentThread() const noexcept;

    /** Extra acquisitions by the owner beyond the first; 0 when free or held once. */
    [[nodiscard]] std::uint32_t GetDepth() const noexcept { return depth.load(std::memory_order_relaxed); }

    // Standard Lockable names, so std::lock_guard, std::unique_lock and std::scoped_lock work.
    void lock() noexcept { Lock(); }
    bool try_lock() noexcept { return TryLock(); }
    void unlock() noexcept { Unlock(); }

private:
    bool TryAcquireWord() noexcept;

    std::atomic<bool> word { false };
    std::atomic<std::thread::id> owner {};
    std::atomic<std::uint32_t> depth { 0 };
};

/** Holds a RecursiveSpinLock for a scope, taken blocking. */
using ScopedSpinLock = std::lock_guard<RecursiveSpinLock>;

/** Tries a RecursiveSpinLock for a scope; check IsLocked() before doing the guarded work. */
class ScopedTrySpinLock
{
public:
    explicit ScopedTrySpinLock(RecursiveSpinLock& l) noexcept : lock(l), locked(l.TryLock()) {}
    ~ScopedTrySpinLock() { if (locked) lock.Unlock(); }
    ScopedTrySpinLock(const ScopedTrySpinLock&) = delete;
    ScopedTrySpinLock& operator=(const ScopedTrySpinLock&) = delete;

    [[nodiscard]] bool IsLocked() const noexcept { return locked; }

private:
    RecursiveSpinLock& lock;
    const bool locked;
};

} // namespace qel
