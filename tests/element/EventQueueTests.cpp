#include "engine/element/EventQueue.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace
{

using Compaction = qel::EventQueue::Compaction;

qel::RenderEvent QueuedEvent(std::uint64_t time, int tag)
{
    qel::RenderEvent event;
    event.type = qel::EventType::NoteOn;
    event.time = time;
    event.data1 = tag;
    event.data2 = 100;
    return event;
}

// A queue whose clock has been moved to clock, with nothing in it.
qel::EventQueue QueueAt(std::uint64_t clock, std::size_t capacity = 128)
{
    qel::EventQueue queue(capacity);
    queue.Advance(clock, Compaction::RemoveRead);
    return queue;
}

TEST(EventQueue, PushTurnsBlockOffsetsIntoQueueTimeAndFrontTurnsThemBack)
{
    auto queue = QueueAt(4000);
    ASSERT_TRUE(queue.Push(QueuedEvent(30, 1)));

    const qel::RenderEvent front = queue.Front();
    EXPECT_EQ(front.time, 30u);
    EXPECT_EQ(front.data1, 1);

    // A block later the same event is 10 samples ahead.
    queue.Advance(20, Compaction::RemoveRead);
    EXPECT_EQ(queue.Front().time, 10u);
}

TEST(EventQueue, IsQuietForComparesTheNextEventWithTheEndOfTheSpan)
{
    struct Case
    {
        std::uint64_t offset;
        bool quiet;
    };
    for (const Case c : { Case { 64, true }, Case { 63, false }, Case { 0, false }, Case { 1000, true } })
    {
        auto queue = QueueAt(1000);
        queue.Push(QueuedEvent(c.offset, 0));
        EXPECT_EQ(queue.IsQuietFor(64), c.quiet) << "event at queue time " << 1000 + c.offset;
    }

    auto queue = QueueAt(1000);
    EXPECT_TRUE(queue.IsQuietFor(64)); // empty
    queue.Push(QueuedEvent(5, 0));
    queue.PopFront();
    EXPECT_TRUE(queue.IsQuietFor(64)); // all read
}

TEST(EventQueue, AdvanceWithCompactionDropsTheReadEvents)
{
    qel::EventQueue queue(16);
    for (int i = 0; i < 5; ++i)
        queue.Push(QueuedEvent(static_cast<std::uint64_t>(i), i));
    queue.PopFront();
    queue.PopFront();

    qel::EventQueue kept = queue;
    kept.Advance(8, Compaction::KeepRead);
    EXPECT_EQ(kept.GetNumEvents(), 5u);
    EXPECT_EQ(kept.GetReadIndex(), 2u);
    EXPECT_EQ(kept.GetClock(), 8u);

    queue.Advance(8, Compaction::RemoveRead);
    EXPECT_EQ(queue.GetNumEvents(), 3u);
    EXPECT_EQ(queue.GetReadIndex(), 0u);
    EXPECT_EQ(queue.GetClock(), 8u);
    for (int tag = 2; tag < 5; ++tag)
    {
        EXPECT_EQ(queue.Front().data1, tag);
        queue.PopFront();
    }
}

TEST(EventQueue, InsertSortsOnlyTheUnreadEvents)
{
    qel::EventQueue queue(16);
    queue.Push(QueuedEvent(50, 0));
    queue.Push(QueuedEvent(10, 1));
    queue.PopFront(); // the event at 50 is read, out of order, and must stay where it is

    queue.Insert(QueuedEvent(10, 2));
    queue.Insert(QueuedEvent(5, 3));

    EXPECT_EQ(queue.GetReadIndex(), 1u);

    std::vector<int> order;
    while (queue.GetNumPending() > 0)
    {
        order.push_back(queue.Front().data1);
        queue.PopFront();
    }
    EXPECT_EQ(order, (std::vector<int> { 3, 1, 2 }));
}

TEST(EventQueue, ClearKeepsTheClock)
{
    auto queue = QueueAt(300);
    queue.Push(QueuedEvent(4, 0));
    queue.Push(QueuedEvent(8, 1));
    queue.PopFront();
    queue.Clear();

    EXPECT_EQ(queue.GetNumEvents(), 0u);
    EXPECT_EQ(queue.GetReadIndex(), 0u);
    EXPECT_EQ(queue.GetClock(), 300u);
    queue.Push(QueuedEvent(4, 2));
    EXPECT_EQ(queue.Front().time, 4u);
}

TEST(EventQueue, FrontAndPopFrontOfAnEmptyQueue)
{
    qel::EventQueue queue(4);
    EXPECT_EQ(queue.Front(), qel::RenderEvent {});
    queue.PopFront();
    EXPECT_EQ(queue.GetReadIndex(), 0u);
}

TEST(EventQueue, FrontOfAnOverdueEventIsDueNow)
{
    qel::EventQueue queue(4);
    queue.Push(QueuedEvent(10, 0));
    queue.Advance(100, Compaction::KeepRead); // stepped past without reading it
    EXPECT_FALSE(queue.IsQuietFor(1));
    EXPECT_EQ(queue.Front().time, 0u);
}

TEST(EventQueue, AFullQueueRefusesEventsWithoutAllocating)
{
    qel::EventQueue queue(3);
    const std::vector<qel::RenderEvent> events { QueuedEvent(1, 0), QueuedEvent(2, 1), QueuedEvent(3, 2), QueuedEvent(0, 3) };

    const qel::test::ScopedAllocationCounter counter;
    EXPECT_FALSE(queue.PushAll(events));
    EXPECT_FALSE(queue.Insert(QueuedEvent(0, 4)));
    EXPECT_EQ(counter.GetCount(), 0u);

    EXPECT_EQ(queue.GetNumEvents(), 3u);
    EXPECT_EQ(queue.Front().data1, 0);

    // Once the read events are removed there is room again.
    queue.PopFront();
    queue.Advance(0, Compaction::RemoveRead);
    EXPECT_TRUE(queue.Push(QueuedEvent(0, 5)));
}

TEST(EventQueue, ClockKeepsCountingPastTwoToTheThirtyTwoSamples)
{
    constexpr std::uint64_t twoTo32 = std::uint64_t { 1 } << 32;
    auto queue = QueueAt(twoTo32 - 100);

    // Pushed before the boundary, due after it: once a 32-bit clock wrapped, this note-off would
    // lie about 2^32 samples in the future and never be played.
    queue.Push(QueuedEvent(150, 0));
    EXPECT_TRUE(queue.IsQuietFor(128));
    queue.Advance(128, Compaction::RemoveRead);
    EXPECT_EQ(queue.GetClock(), twoTo32 + 28);

    EXPECT_FALSE(queue.IsQuietFor(128));
    EXPECT_EQ(queue.Front().time, 22u);

    // An event pushed after the boundary sorts after one pushed before it.
    queue.Insert(QueuedEvent(40, 1));
    EXPECT_EQ(queue.Front().data1, 0);
    queue.PopFront();
    EXPECT_EQ(queue.Front().data1, 1);
    EXPECT_EQ(queue.Front().time, 40u);
}

// Drives a queue the way a layer does, over random blocks with events pushed up to a few blocks
// ahead, and checks that each event is handled in the right block at the right offset, in the
// stable time order, none late and none lost.
TEST(EventQueue, RandomBlocksDeliverEveryEventOnTime)
{
    const auto seed = std::random_device {}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);

    struct Scheduled
    {
        std::uint64_t due;
        int tag;
    };

    for (const std::uint64_t start : { std::uint64_t { 0 }, (std::uint64_t { 1 } << 32) - 5000 })
    {
        auto queue = QueueAt(start, 4096);
        std::vector<Scheduled> expected; // in push order; stable-sorted by due time below
        std::vector<Scheduled> delivered;
        int nextTag = 0;
        std::uint64_t now = start;

        for (int block = 0; block < 400; ++block)
        {
            const auto length = std::uniform_int_distribution<std::uint64_t>(1, 600)(random);
            const auto count = std::uniform_int_distribution<int>(0, 6)(random);
            for (int i = 0; i < count; ++i)
            {
                const auto offset = std::uniform_int_distribution<std::uint64_t>(0, 3 * length)(random);
                ASSERT_TRUE(queue.Push(QueuedEvent(offset, nextTag)));
                expected.push_back({ now + offset, nextTag++ });
            }
            queue.SortPending();

            while (! queue.IsQuietFor(length))
            {
                const qel::RenderEvent event = queue.Front();
                ASSERT_LT(event.time, length);
                delivered.push_back({ now + event.time, event.data1 });
                queue.PopFront();
            }

            queue.Advance(length, Compaction::RemoveRead);
            now += length;
            ASSERT_EQ(queue.GetClock(), now);
        }

        // What is still queued lies in the future.
        while (queue.GetNumPending() > 0)
        {
            delivered.push_back({ now + queue.Front().time, queue.Front().data1 });
            queue.PopFront();
        }

        std::stable_sort(expected.begin(), expected.end(),
                         [](const Scheduled& a, const Scheduled& b) { return a.due < b.due; });
        ASSERT_EQ(delivered.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
        {
            ASSERT_EQ(delivered[i].tag, expected[i].tag) << "position " << i << ", start " << start;
            ASSERT_EQ(delivered[i].due, expected[i].due) << "position " << i << ", start " << start;
        }
    }
}

} // namespace
