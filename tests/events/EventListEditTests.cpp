#include "engine/events/EventListEdit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/element/RenderContext.h"

namespace
{

// data1 carries where an event came from (the list or the run) and its place there.
qel::RenderEvent ListEditEvent(std::uint64_t time, int origin)
{
    qel::RenderEvent event {};
    event.type = qel::EventType::Controller;
    event.time = time;
    event.data1 = origin;
    return event;
}

// A merged run is in the order appending it and sorting would give, ties included, whatever the
// lengths and wherever the run's events fall among the list's.
TEST(EventListEdit, AMergedRunTakesTheOrderAppendingAndSortingGives)
{
    std::mt19937 random(93);
    qel::RenderContext context;
    for (int round = 0; round < 200; ++round)
    {
        std::uniform_int_distribution<int> length(0, 40);
        std::uniform_int_distribution<std::uint64_t> time(0, round % 2 == 0 ? 8u : 600u);
        std::vector<qel::RenderEvent> list, run;
        for (int i = length(random); i > 0; --i)
            list.push_back(ListEditEvent(time(random), static_cast<int>(list.size())));
        for (int i = length(random); i > 0; --i)
            run.push_back(ListEditEvent(time(random), 1000 + static_cast<int>(run.size())));
        qel::SortByTime(list);
        qel::SortByTime(run);

        std::vector<qel::RenderEvent> expected = list;
        expected.insert(expected.end(), run.begin(), run.end());
        qel::SortByTime(expected);

        qel::EventBuffer merged = qel::MakeBlockEventBuffer(context);
        merged.assign(list.begin(), list.end());
        ASSERT_TRUE(qel::MergeBlockEvents(merged, run));
        ASSERT_TRUE(std::equal(merged.begin(), merged.end(), expected.begin(), expected.end())) << "round " << round;
        context.BeginBlock(64);
    }
}

} // namespace
