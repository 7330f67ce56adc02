// Signals with many slots (many keygroups on one shared sample): connecting and disconnecting
// keep the order, uniqueness and deferred-removal rules of a short list, whatever the order of
// removal.

#include "foundation/SignalN.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace
{
using IntSignal = qel::SignalN<qel::dummy_mutex, int>;

struct ManySlotsListener : qel::Trackable
{
    ManySlotsListener(int n, std::vector<int>& l) : number(n), log(l) {}
    void OnValue(int) { log.push_back(number); }
    int number;
    std::vector<int>& log;
};

// Above and below the length from which the body indexes its slots.
constexpr int manySlotsSizes[] = { 5, 300 };

// The numbers in emission order: newest connection first.
std::vector<int> ManySlotsNewestFirst(const std::vector<int>& connected)
{
    return { connected.rbegin(), connected.rend() };
}
std::uint64_t SlotCountOf(const IntSignal& signal)
{
    const auto body = signal.GetBody();
    return body ? body->GetSlotCount() : 0;
}
} // namespace

TEST(SignalManySlots, RemovalInAnyOrderKeepsTheOthersInOrder)
{
    for (const int count : manySlotsSizes)
    {
        SCOPED_TRACE(count);
        std::vector<int> log;
        IntSignal signal;
        std::vector<std::unique_ptr<ManySlotsListener>> listeners;
        std::vector<int> ids(static_cast<std::size_t>(count));
        std::vector<int> connected;
        for (int i = 0; i < count; ++i)
        {
            listeners.push_back(std::make_unique<ManySlotsListener>(i, log));
            // Even ones by member function, odd ones by identifier (the form shared samples use).
            if (i % 2 == 0)
                signal.Connect(listeners.back().get(), &ManySlotsListener::OnValue);
            else
                signal.Connect(&ids[static_cast<std::size_t>(i)], [&log, i](int) { log.push_back(i); });
            connected.push_back(i);
        }
        // A second connection of the same slot adds nothing.
        signal.Connect(listeners.front().get(), &ManySlotsListener::OnValue);
        signal.Connect(&ids[1], [&log](int) { log.push_back(-1); });
        signal.Emit(0);
        EXPECT_EQ(log, ManySlotsNewestFirst(connected));

        std::vector<int> order(static_cast<std::size_t>(count));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        for (std::size_t k = 0; k < order.size(); ++k)
        {
            const int i = order[k];
            if (i % 2 == 0)
                listeners[static_cast<std::size_t>(i)].reset(); // the receiver disconnects itself
            else
                signal.Disconnect(&ids[static_cast<std::size_t>(i)]);
            connected.erase(std::find(connected.begin(), connected.end(), i));
            if (k % 16 == 0 || connected.size() < 3)
            {
                log.clear();
                signal.Emit(0);
                ASSERT_EQ(log, ManySlotsNewestFirst(connected)) << "after removing " << i;
                if (! connected.empty())
                {
                    EXPECT_EQ(signal.GetBody()->GetSlotCount(), connected.size());
                }
            }
        }
        EXPECT_FALSE(signal.IsConnected());
        EXPECT_EQ(SlotCountOf(signal), 0u);
    }
}

TEST(SignalManySlots, RemovalDuringEmissionIsDeferredAndARemovedSlotRevivesWithItsFirstFunction)
{
    for (const int count : manySlotsSizes)
    {
        SCOPED_TRACE(count);
        std::vector<int> log;
        IntSignal signal;
        std::vector<int> ids(static_cast<std::size_t>(count));
        const auto connect = [&](int i, int logged)
        { signal.Connect(&ids[static_cast<std::size_t>(i)], [&log, logged](int) { log.push_back(logged); }); };
        const int first = count - 1;
        for (int i = 0; i < first; ++i)
            connect(i, i);

        // The newest slot, first to run, removes every even one and revives the oldest of them
        // at once; the removed ones stay listed until the emission ends.
        bool removed = false;
        signal.Connect(&ids[static_cast<std::size_t>(first)], [&](int) {
            log.push_back(first);
            if (std::exchange(removed, true))
                return;
            for (int i = count - 2; i >= 0; --i)
                if (i % 2 == 0)
                    signal.Disconnect(&ids[static_cast<std::size_t>(i)]);
            EXPECT_EQ(signal.GetBody()->GetSlotCount(), static_cast<std::uint64_t>(count));
            connect(0, -1); // revives slot 0, which keeps logging 0
        });
        signal.Emit(0);

        std::vector<int> expected { first };
        for (int i = count - 2; i >= 0; --i)
            if (i % 2 != 0 || i == 0)
                expected.push_back(i);
        EXPECT_EQ(log, expected);
        EXPECT_EQ(signal.GetBody()->GetPendingRemovals(), 0);
        EXPECT_EQ(signal.GetBody()->GetSlotCount(), expected.size()) << "the marked slots are gone";

        // A removed slot connected again afterwards is a new one, newest, with its new function.
        connect(2, -2);
        log.clear();
        signal.Emit(0);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), -2);
        EXPECT_EQ(log.size(), expected.size() + 1);
    }
}
