/*
 * Checks a recursive lock from the owner's side, by nesting depth, and from the side of a second
 * thread that is refused while the lock is held. Probes from another thread go through one helper
 * that gives back what it gets, so they leave the lock as they found it. The last two cases add
 * real contention, through blocking guards and through a try-guard.
 */
#include "foundation/RecursiveSpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace
{
// Needs a thread of its own, because an attempt on the calling thread could be the owner
// re-entering. get() waits for it, so the captured reference stays valid.
bool TryLockOnOtherThread(qel::RecursiveSpinLock& lock)
{
    return std::async(std::launch::async, [&lock] {
               const bool got = lock.TryLock();
               if (got)
                   lock.Unlock();
               return got;
           })
        .get();
}
} // namespace

TEST(RecursiveSpinLock, OwnerReentersAndReleasesOnLastUnlock)
{
    qel::RecursiveSpinLock lock;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(lock.TryLock());
    // Depth leaves out the first hold, so three locks read as 2.
    EXPECT_EQ(lock.GetDepth(), 2u);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FALSE(TryLockOnOtherThread(lock)) << "after " << i << " unlocks";
        lock.Unlock();
    }
    EXPECT_EQ(lock.GetDepth(), 0u);
    EXPECT_TRUE(TryLockOnOtherThread(lock));
}

TEST(RecursiveSpinLock, ForeignTryLockChangesNothing)
{
    qel::RecursiveSpinLock lock;
    lock.Lock();
    lock.Lock(); // the owner never spins on its own lock
    EXPECT_FALSE(TryLockOnOtherThread(lock));
    EXPECT_EQ(lock.GetDepth(), 1u);
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    lock.Unlock();
    lock.Unlock();
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
}

TEST(RecursiveSpinLock, BlockingLockExcludesOtherThreads)
{
    qel::RecursiveSpinLock lock;
    // A plain long, so the total of 4 x 20000 depends on the lock alone.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
            {
                qel::ScopedSpinLock outer(lock);
                qel::ScopedSpinLock inner(lock);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(RecursiveSpinLock, ScopedTryLockReportsABusyLock)
{
    qel::RecursiveSpinLock lock;
    std::atomic<bool> held { false }, release { false };
    std::thread holder([&] {
        qel::ScopedSpinLock guard(lock);
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! held)
        std::this_thread::yield();
    {
        qel::ScopedTrySpinLock attempt(lock);
        EXPECT_FALSE(attempt.IsLocked());
    }
    release = true;
    // Joining makes sure the holder's guard has gone before the next attempt.
    holder.join();
    qel::ScopedTrySpinLock attempt(lock);
    EXPECT_TRUE(attempt.IsLocked());
}
