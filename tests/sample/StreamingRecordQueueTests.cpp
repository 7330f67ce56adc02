// The streaming engine's record queue: first in first out through many laps of its slots, full
// and empty told apart, and every record of several producers arriving once, in each producer's
// order.

#include "engine/sample/StreamingRecordQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace
{
using qel::StreamingRecordQueue;

struct QueuedRecord
{
    int value = 0;
};

TEST(StreamingRecordQueue, KeepsOrderThroughLapsAndRefusesWhenFullOrEmpty)
{
    std::array<QueuedRecord, 8> records {};
    StreamingRecordQueue<QueuedRecord> queue(records.data(), records.size());
    QueuedRecord* got = nullptr;
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_FALSE(queue.Pop(got));

    // Fill levels from one record to all of them, so that the slots are used at every offset of
    // many laps; pushing onto a full queue fails and leaves what it holds.
    int next = 0;
    for (std::size_t level = 1; level <= records.size(); ++level)
        for (int round = 0; round < 5; ++round)
        {
            SCOPED_TRACE("level " + std::to_string(level) + " round " + std::to_string(round));
            for (std::size_t i = 0; i < level; ++i)
            {
                const auto at = static_cast<std::size_t>(next + static_cast<int>(i)) % records.size();
                ASSERT_TRUE(queue.Push(&records[at]));
            }
            if (level == records.size())
            {
                EXPECT_FALSE(queue.Push(&records[0]));
            }
            EXPECT_FALSE(queue.IsEmpty());
            for (std::size_t i = 0; i < level; ++i)
            {
                ASSERT_TRUE(queue.Pop(got));
                EXPECT_EQ(got, &records[static_cast<std::size_t>(next) % records.size()]);
                ++next;
            }
            EXPECT_TRUE(queue.IsEmpty());
            EXPECT_FALSE(queue.Pop(got));
        }
}

TEST(StreamingRecordQueue, RecordsOfManyProducersArriveOnceInEachProducersOrder)
{
    // Producer p pushes records p x 64 + (k mod 64) for k = 0, 1, ...; one consumer (as the
    // streaming thread is) checks that each producer's k comes in order, none lost or doubled.
    constexpr int producers = 4;
    constexpr int perProducer = 64;
    constexpr int pushes = 50000;
    std::vector<QueuedRecord> records(producers * perProducer);
    StreamingRecordQueue<QueuedRecord> queue(records.data(), 256); // smaller than the pushes in flight can be
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int k = 0; k < pushes; ++k)
                while (! queue.Push(&records[static_cast<std::size_t>(p * perProducer + k % perProducer)]))
                    std::this_thread::yield();
        });

    std::array<int, producers> expected {};
    int received = 0;
    while (received < producers * pushes)
    {
        QueuedRecord* got = nullptr;
        if (! queue.Pop(got))
        {
            std::this_thread::yield();
            continue;
        }
        const auto index = static_cast<int>(got - records.data());
        ASSERT_GE(index, 0);
        ASSERT_LT(index, producers * perProducer);
        const int p = index / perProducer;
        ASSERT_EQ(index % perProducer, expected[static_cast<std::size_t>(p)] % perProducer)
            << "producer " << p << " push " << expected[static_cast<std::size_t>(p)];
        ++expected[static_cast<std::size_t>(p)];
        ++received;
    }
    for (auto& thread : threads)
        thread.join();
    for (const int count : expected)
        EXPECT_EQ(count, pushes);
    QueuedRecord* extra = nullptr;
    EXPECT_FALSE(queue.Pop(extra));
}

} // namespace
