/*
 * Exercises a reader/writer spin lock with try-calls on one thread, then with a writer waiting
 * behind a reader, then with several writers against a polling reader. Every successful shared try
 * is paired with its own UnlockShared, since one hold left over would keep writers out for good.
 * The standard guards supply the blocking holds.
 */
#include "foundation/SharedSpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace
{

using qel::SharedSpinLock;

TEST(SharedSpinLock, ReadersShareAndAWriterExcludesEveryone)
{
    SharedSpinLock lock;
    ASSERT_TRUE(lock.TryLockShared());
    ASSERT_TRUE(lock.TryLockShared());
    EXPECT_FALSE(lock.TryLock()) << "readers are in";
    lock.UnlockShared();
    lock.UnlockShared();

    ASSERT_TRUE(lock.TryLock());
    EXPECT_FALSE(lock.TryLockShared());
    EXPECT_FALSE(lock.TryLock());
    lock.Unlock();
    EXPECT_TRUE(lock.TryLockShared());
    lock.UnlockShared();
}

TEST(SharedSpinLock, AWaitingWriterKeepsNewReadersOutUntilTheOldOnesLeave)
{
    SharedSpinLock lock;
    ASSERT_TRUE(lock.TryLockShared());

    std::atomic<bool> writing { false };
    std::thread writer([&] {
        const std::lock_guard guard(lock);
        writing = true;
    });

    // The writer has marked itself: a reader that comes now is refused, so the writer cannot
    // starve behind a stream of audio blocks.
    while (lock.TryLockShared())
    {
        // This reader got in before the writer had marked itself. Its hold must go back, or the
        // writer could never enter and the join below would hang.
        lock.UnlockShared();
        std::this_thread::yield();
    }
    // The first shared hold is still in place, so the writer can only be waiting.
    EXPECT_FALSE(writing.load());
    lock.UnlockShared();
    writer.join();
    EXPECT_TRUE(writing.load());
    EXPECT_TRUE(lock.TryLockShared());
    lock.UnlockShared();
}

TEST(SharedSpinLock, WritersSeeNoReaderAndNoOtherWriter)
{
    SharedSpinLock lock;
    int value = 0;
    std::atomic<bool> torn { false };
    std::atomic<bool> stop { false };

    std::thread reader([&] {
        while (! stop)
        {
            if (! lock.TryLockShared())
                continue;
            // Each writer adds 2 under one hold, so an odd value here means that a reader got in
            // between the two increments.
            if (value % 2 != 0)
                torn = true;
            lock.UnlockShared();
        }
    });

    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
            {
                const std::lock_guard guard(lock);
                ++value; // odd only while a writer is inside
                ++value;
            }
        });
    for (auto& writer : writers)
        writer.join();
    stop = true;
    reader.join();

    EXPECT_FALSE(torn.load());
    EXPECT_EQ(value, 3 * 2000 * 2);
    const std::shared_lock shared(lock); // a blocking shared hold for the other threads
    EXPECT_FALSE(lock.TryLock());
}

} // namespace
