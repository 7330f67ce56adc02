/*
 * Compares two ways of putting render events into time order, SortByTime over a whole list and
 * InsertByTime one event at a time, and expects the same from both: ascending time, with equal
 * times in order of arrival. Events carry their arrival number, so a test reads the order back as
 * a list of indices. A fixed table covers the small cases and random lists are compared with
 * std::stable_sort. The last tests watch memory: block lists that stop allocating once the arena
 * has grown, and an arena that runs full.
 */
#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

namespace
{

// data1 carries the order of arrival, so that the order among equal times can be checked.
qel::RenderEvent Event(std::uint64_t time, int arrival)
{
    qel::RenderEvent event;
    event.type = qel::EventType::Controller;
    event.time = time;
    event.data1 = arrival;
    return event;
}

std::vector<qel::RenderEvent> Events(std::initializer_list<std::uint64_t> times)
{
    std::vector<qel::RenderEvent> events;
    for (const std::uint64_t time : times)
        events.push_back(Event(time, static_cast<int>(events.size())));
    return events;
}

std::vector<int> ArrivalOrder(std::span<const qel::RenderEvent> events)
{
    std::vector<int> order;
    for (const auto& event : events)
        order.push_back(event.data1);
    return order;
}

// Read as a signed number this would be the most negative value, so a signed comparison would put
// it first instead of last.
constexpr std::uint64_t high = std::uint64_t { 1 } << 63;

struct SortCase
{
    const char* name;
    std::initializer_list<std::uint64_t> times;
    // For times { 10, 10, 5 } the event at 5 arrived as number 2 and comes first, then the two at
    // 10 in arrival order, which gives { 2, 0, 1 }.
    std::vector<int> expected; // arrival indices in sorted order
};

const SortCase sortCases[] = {
    { "empty", {}, {} },
    { "single", { 3 }, { 0 } },
    { "equal pair before an earlier event", { 10, 10, 5 }, { 2, 0, 1 } },
    { "all equal", { 4, 4, 4, 4 }, { 0, 1, 2, 3 } },
    { "already in order with ties", { 0, 1, 1, 2, 2, 2 }, { 0, 1, 2, 3, 4, 5 } },
    { "reversed with ties", { 9, 9, 5, 5, 1, 1 }, { 4, 5, 2, 3, 0, 1 } },
    { "interleaved ties", { 7, 3, 7, 3, 7 }, { 1, 3, 0, 2, 4 } },
    // Times compare unsigned: the top bit set is late, not negative.
    { "top bit set", { high, 1, high + 1, 0 }, { 3, 1, 0, 2 } },
};

TEST(EventBuffer, SortKeepsArrivalOrderAmongEqualTimes)
{
    for (const SortCase& c : sortCases)
    {
        auto events = Events(c.times);
        qel::SortByTime(events);
        EXPECT_EQ(ArrivalOrder(events), c.expected) << c.name;
    }
}

TEST(EventBuffer, InsertByTimeGivesTheSortedOrder)
{
    for (const SortCase& c : sortCases)
    {
        qel::EventBuffer list;
        for (const auto& event : Events(c.times))
            ASSERT_TRUE(qel::InsertByTime(list, event));
        EXPECT_EQ(ArrivalOrder(list), c.expected) << c.name;
    }
}

TEST(EventBuffer, RandomListsSortAsStdStableSort)
{
    const auto seed = std::random_device {}();
    // The seed differs on each run, so a failure has to print it to be repeatable.
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);

    for (int round = 0; round < 500; ++round)
    {
        const auto length = std::uniform_int_distribution<int>(0, 150)(random);
        // Few distinct times, so that ties are common; sometimes huge ones.
        const auto maxTime = std::uniform_int_distribution<int>(0, 1)(random) == 0 ? 20u : ~0u;
        std::uniform_int_distribution<std::uint64_t> time(0, maxTime);
        // About one list in four is shifted by 2^63. The largest sum, 2^63 + 2^32 - 1, still fits
        // in 64 bits, so the shift keeps the order.
        const std::uint64_t offset = std::uniform_int_distribution<int>(0, 3)(random) == 0 ? high : 0;

        std::vector<qel::RenderEvent> events;
        qel::EventBuffer inserted;
        for (int i = 0; i < length; ++i)
        {
            events.push_back(Event(time(random) + offset, i));
            ASSERT_TRUE(qel::InsertByTime(inserted, events.back()));
        }

        auto expected = events;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.time < b.time; });

        qel::SortByTime(events);
        ASSERT_EQ(events, expected) << "round " << round;
        ASSERT_TRUE(std::equal(inserted.begin(), inserted.end(), expected.begin(), expected.end()))
            << "round " << round;
    }
}

TEST(EventBuffer, BlockListsUseTheBlockArenaWithoutTheHeap)
{
    qel::RenderContext context;

    const auto fillBlock = [&context](std::uint32_t seed)
    {
        std::minstd_rand random(seed);
        qel::EventBuffer list = qel::MakeBlockEventBuffer(context);
        EXPECT_EQ(list.get_allocator().GetArena(), &context.GetBlockArena());

        for (int i = 0; i < 600; ++i)
            EXPECT_TRUE(qel::InsertByTime(list, Event(random() % 512, i)));
        list.insert(list.begin(), Event(0, -1)); // as the script host puts controllers in front
        // Time 3 at the end normally breaks the order that InsertByTime built, which gives
        // SortByTime real work on a list in the arena.
        list.push_back(Event(3, -2));
        qel::SortByTime(list);

        EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                                   [](const auto& a, const auto& b) { return a.time < b.time; }));
        EXPECT_EQ(list.size(), 602u);
    };

    // The first fill lets the arena grow to what one block needs, and BeginBlock follows once the
    // list is gone. Later blocks use other times but the same 602 events, so they must fit in the
    // size measured here.
    fillBlock(1);
    context.BeginBlock(512);
    const std::size_t arenaSize = context.GetBlockArena().GetTotalSize();

    const qel::test::ScopedAllocationCounter counter;
    for (std::uint32_t block = 2; block < 6; ++block)
    {
        fillBlock(block);
        context.BeginBlock(512);
    }
    EXPECT_EQ(counter.GetCount(), 0u);
    EXPECT_EQ(context.GetBlockArena().GetTotalSize(), arenaSize);
}

TEST(EventBuffer, InsertReportsAnExhaustedArena)
{
    qel::BlockArena arena(4 * sizeof(qel::RenderEvent));
    qel::EventBuffer list { qel::ArenaAllocator<qel::RenderEvent>(&arena) };
    // The reservation takes the room of four events that the arena was made with, so a fifth event
    // needs memory that the failing heap cannot give.
    list.reserve(4);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(qel::InsertByTime(list, Event(10, i)));

    {
        const qel::test::ScopedAllocationFailure noHeap;
        EXPECT_FALSE(qel::InsertByTime(list, Event(0, 4)));
    }
    // The refused event at time 0 belonged in front of the others, so this also shows that nothing
    // was shifted before the failure.
    EXPECT_EQ(ArrivalOrder(list), (std::vector<int> { 0, 1, 2, 3 }));
}

} // namespace
