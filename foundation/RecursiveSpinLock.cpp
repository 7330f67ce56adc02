#include "foundation/RecursiveSpinLock.h"

#include <cassert>

#if defined(__x86_64__) || defined(__i386__)
  #include <immintrin.h>
#endif

namespace qel
{
namespace
{
inline void CpuPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
} // namespace

bool RecursiveSpinLock::TryAcquireWord() noexcept
{
    return ! word.load(std::memory_order_relaxed) && ! word.exchange(true, std::memory_order_acquire);
}

void RecursiveSpinLock::Lock() noexcept
{
    const auto self = std::this_thread::get_id();
    if (owner.load(std::memory_order_relaxed) == self)
    {
        depth.fetch_add(1, std::memory_order_relaxed);
        return;
    }

    // Spin briefly with the processor's pause hint, then give the processor away between tries:
    // the holder may be a loading thread that keeps the lock for a long time.
    for (int spins = 0; ! TryAcquireWord(); ++spins)
    {
        if (spins < 64)
            CpuPause();
        else
            std::this_thread::yield();
    }
    owner.store(self, std::memory_order_relaxed);
}

bool RecursiveSpinLock::TryLock() noexcept
{
    const auto self = std::this_thread::get_id();
    if (TryAcquireWord())
    {
        owner.store(self, std::memory_order_relaxed);
        return true;
    }
    if (owner.load(std::memory_order_relaxed) == self)
    {
        depth.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void RecursiveSpinLock::Unlock() noexcept
{
    assert(IsHeldByCurrentThread() && "RecursiveSpinLock released by a thread that does not own it");
    if (depth.load(std::memory_order_relaxed) > 0)
    {
        depth.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    owner.store(std::thread::id {}, std::memory_order_relaxed);
    word.store(false, std::memory_order_release);
}

bool RecursiveSpinLock::IsHeldByCurrentThread() const noexcept
{
    return owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

} // namespace qel
