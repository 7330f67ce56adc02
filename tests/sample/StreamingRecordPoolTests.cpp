// The streaming engine's record pool: records made only as they are first needed, given back and
// taken again before fresh ones, none beyond the capacity, and under threads that take and give
// back all the time, each record with one holder at a time and its construction seen by walks.

#include "engine/sample/StreamingRecordPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace
{
using qel::StreamingRecordPool;

struct PooledRecord
{
    std::atomic<bool> held { false };
    int value = 7; // set by the construction: a record handed out unmade reads otherwise
};

TEST(StreamingRecordPool, MakesRecordsOnFirstUseAndReusesGivenOnesFirst)
{
    StreamingRecordPool<PooledRecord> pool(3);
    EXPECT_EQ(pool.GetMadeBound(), 0u);
    EXPECT_EQ(pool.FindMade(0), nullptr);

    PooledRecord* const a = pool.Take();
    PooledRecord* const b = pool.Take();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a, pool.GetRecords());
    EXPECT_EQ(b, pool.GetRecords() + 1);
    EXPECT_EQ(a->value, 7);
    EXPECT_EQ(pool.GetMadeBound(), 2u);
    EXPECT_EQ(pool.FindMade(1), b);
    EXPECT_EQ(pool.FindMade(2), nullptr);
    EXPECT_EQ(pool.FindMade(3), nullptr); // beyond the capacity

    // A record given back comes again before a fresh one is made, and keeps what it holds.
    b->value = 11;
    pool.Give(b);
    EXPECT_EQ(pool.Take(), b);
    EXPECT_EQ(b->value, 11);
    EXPECT_EQ(pool.GetMadeBound(), 2u);

    PooledRecord* const c = pool.Take();
    EXPECT_EQ(c, pool.GetRecords() + 2);
    EXPECT_EQ(pool.Take(), nullptr) << "all three in use";
    pool.Give(a);
    EXPECT_EQ(pool.Take(), a);
}

TEST(StreamingRecordPool, ThreadsTakingAndGivingBackShareNoRecordAndSeeEachMade)
{
    // Threads take up to three records at a time from a pool barely larger than that, so fresh
    // records are made while others are given back and taken again; a walker checks that every
    // record it finds made reads as made.
    constexpr std::size_t count = 10;
    constexpr int threads = 4;
    constexpr int rounds = 50000;
    StreamingRecordPool<PooledRecord> pool(count);
    std::atomic<int> shared { 0 }, unmade { 0 };
    std::atomic<bool> done { false };
    std::thread walker([&] {
        while (! done.load())
            for (std::size_t i = 0; i < pool.GetMadeBound(); ++i)
                if (const PooledRecord* record = pool.FindMade(i); record != nullptr && record->value != 7)
                    unmade.fetch_add(1);
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int k = 0; k < rounds; ++k)
            {
                PooledRecord* taken[3] = {};
                for (auto& record : taken)
                    if ((record = pool.Take()) != nullptr && record->held.exchange(true))
                        shared.fetch_add(1);
                for (PooledRecord* record : taken)
                    if (record != nullptr)
                    {
                        record->held.store(false);
                        pool.Give(record);
                    }
            }
        });
    for (auto& worker : workers)
        worker.join();
    done.store(true);
    walker.join();
    EXPECT_EQ(shared.load(), 0) << "a record was handed to two threads at once";
    EXPECT_EQ(unmade.load(), 0) << "a walk found a record before its construction";

    std::set<PooledRecord*> all;
    for (PooledRecord* record = pool.Take(); record != nullptr; record = pool.Take())
        EXPECT_TRUE(all.insert(record).second) << "a record was free twice";
    EXPECT_EQ(all.size(), count);
}

} // namespace
