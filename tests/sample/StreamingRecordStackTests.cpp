// The streaming engine's free-record stack: last in first out, and under threads that take and
// give back records all the time, no record held by two at once and none lost.

#include "engine/sample/StreamingRecordStack.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace
{
using qel::StreamingRecordStack;

struct FreeRecord
{
    std::atomic<bool> held { false };
};

TEST(StreamingRecordStack, GivesTheLastPushedFirstAndNothingWhenEmpty)
{
    std::array<FreeRecord, 4> records {};
    StreamingRecordStack<FreeRecord> stack(records.data(), records.size());
    FreeRecord* got = nullptr;
    EXPECT_FALSE(stack.Pop(got));
    for (const std::size_t i : { 2u, 0u, 3u })
        stack.Push(&records[i]);
    for (const std::size_t i : { 3u, 0u })
    {
        ASSERT_TRUE(stack.Pop(got));
        EXPECT_EQ(got, &records[i]);
    }
    stack.Push(&records[1]);
    for (const std::size_t i : { 1u, 2u })
    {
        ASSERT_TRUE(stack.Pop(got));
        EXPECT_EQ(got, &records[i]);
    }
    EXPECT_FALSE(stack.Pop(got));
}

TEST(StreamingRecordStack, ThreadsTakingAndGivingBackNeverShareARecordNorLoseOne)
{
    // Few records for many threads: the top changes hands all the time, so a stale link taken
    // after another thread's pop and push would hand out a record twice (the held flag) or drop
    // one (the count at the end).
    constexpr std::size_t count = 6;
    constexpr int threads = 4;
    constexpr int rounds = 100000;
    std::vector<FreeRecord> records(count);
    StreamingRecordStack<FreeRecord> stack(records.data(), count);
    for (auto& record : records)
        stack.Push(&record);
    std::atomic<int> shared { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int k = 0; k < rounds; ++k)
            {
                FreeRecord* first = nullptr;
                FreeRecord* second = nullptr;
                if (! stack.Pop(first))
                    continue;
                if (first->held.exchange(true))
                    shared.fetch_add(1);
                const bool two = stack.Pop(second);
                if (two && second->held.exchange(true))
                    shared.fetch_add(1);
                first->held.store(false);
                stack.Push(first);
                if (two)
                {
                    second->held.store(false);
                    stack.Push(second);
                }
            }
        });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(shared.load(), 0) << "a record was handed to two threads at once";
    std::set<FreeRecord*> left;
    for (FreeRecord* got = nullptr; stack.Pop(got);)
        EXPECT_TRUE(left.insert(got).second) << "a record was in the stack twice";
    EXPECT_EQ(left.size(), count);
}

} // namespace
