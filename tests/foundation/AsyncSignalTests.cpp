#include "foundation/AsyncSignal.h"
#include "foundation/AsyncSignalChannel.h"
#include "foundation/AsyncUpdateForwarder.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Stands in for an element: the signal carries a reference to it and a parameter index.
struct Item
{
    int id = 0;
};

using ItemSignal = qel::AsyncSignal<const Item&, unsigned>;
using Delivery = std::pair<int, unsigned>;

struct Listener : qel::Trackable
{
    void OnChanged(const Item& item, unsigned index)
    {
        EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        received.emplace_back(item.id, index);
    }

    std::vector<Delivery> received;
};

// Every test starts and ends with an empty channel, delivered by hand; the timer only fires
// while a test runs the message loop.
struct AsyncSignalTest : ::testing::Test
{
    void SetUp() override { qel::AsyncSignalChannel::DeliverPending(); }
    void TearDown() override { qel::AsyncSignalChannel::DeliverPending(); }
};

void EmitFromAnotherThread(const ItemSignal& signal, const Item& item, unsigned value)
{
    std::thread([&] { signal.Emit(item, value); }).join();
}
} // namespace

TEST_F(AsyncSignalTest, EmissionFromAnotherThreadIsDeliveredOnTheMessageThread)
{
    Item item { 7 };
    ItemSignal signal;
    Listener listener;
    signal.Connect(&listener, &Listener::OnChanged);

    EmitFromAnotherThread(signal, item, 3);
    EXPECT_TRUE(listener.received.empty()) << "nothing runs before delivery";

    qel::AsyncSignalChannel::DeliverPending();
    EXPECT_EQ(listener.received, (std::vector<Delivery> { { 7, 3 } }));
    qel::AsyncSignalChannel::DeliverPending();
    EXPECT_EQ(listener.received.size(), 1u) << "delivered once";
}

TEST_F(AsyncSignalTest, DeliveryIsFirstInFirstOutAcrossSignals)
{
    Item a { 1 }, b { 2 };
    ItemSignal signalA, signalB;
    Listener listener;
    signalA.Connect(&listener, &Listener::OnChanged);
    signalB.Connect(&listener, &Listener::OnChanged);

    signalA.Emit(a, 10);
    signalB.Emit(b, 20);
    signalA.Emit(a, 11);
    qel::AsyncSignalChannel::DeliverPending();
    EXPECT_EQ(listener.received, (std::vector<Delivery> { { 1, 10 }, { 2, 20 }, { 1, 11 } }));
}

TEST_F(AsyncSignalTest, EmissionOfADestroyedSignalIsSkipped)
{
    Listener listener;
    auto item = std::make_unique<Item>(Item { 5 });
    auto signal = std::make_unique<ItemSignal>();
    signal->Connect(&listener, &Listener::OnChanged);

    signal->Emit(*item, 1);
    signal.reset();
    item.reset(); // a delivery now would read the freed item
    qel::AsyncSignalChannel::DeliverPending();
    EXPECT_TRUE(listener.received.empty());
}

TEST_F(AsyncSignalTest, DestroyedListenerReceivesNothing)
{
    Item item { 1 };
    ItemSignal signal;
    auto listener = std::make_unique<Listener>();
    signal.Connect(listener.get(), &Listener::OnChanged);
    signal.Emit(item, 1);
    listener.reset();
    qel::AsyncSignalChannel::DeliverPending();
    EXPECT_FALSE(signal.IsConnected());
}

TEST_F(AsyncSignalTest, DisconnectingTheLastSlotKeepsTheBody)
{
    // Emitting threads read the body pointer while the message thread connects and disconnects.
    ItemSignal signal;
    Listener listener;
    const auto body = signal.GetBody();
    ASSERT_NE(body, nullptr);
    signal.Connect(&listener, &Listener::OnChanged);
    signal.Disconnect(&listener, &Listener::OnChanged);
    EXPECT_EQ(signal.GetBody(), body);
    EXPECT_FALSE(signal.IsConnected());
}

TEST_F(AsyncSignalTest, EmissionsBeyondTheCapacityAreDroppedUntilTheNextDelivery)
{
    constexpr unsigned emitted = 40000;
    static_assert(emitted > qel::AsyncSignalChannel::Capacity);
    Item item { 1 };
    ItemSignal signal, unconnected;
    Listener listener;
    signal.Connect(&listener, &Listener::OnChanged);

    for (unsigned round = 0; round < 2; ++round)
    {
        listener.received.clear();
        for (unsigned i = 0; i < emitted; ++i)
            signal.Emit(item, i);
        qel::AsyncSignalChannel::DeliverPending();

        ASSERT_EQ(listener.received.size(), qel::AsyncSignalChannel::Capacity) << "round " << round;
        EXPECT_EQ(listener.received.front().second, 0u);
        EXPECT_EQ(listener.received.back().second, qel::AsyncSignalChannel::Capacity - 1);

        // Records of a signal without slots are delivered to nobody and return to the pool too.
        for (unsigned i = 0; i < emitted; ++i)
            unconnected.Emit(item, i);
        qel::AsyncSignalChannel::DeliverPending();
    }
}

TEST_F(AsyncSignalTest, ShutdownDiscardsPendingEmissionsAndANewChannelFollows)
{
    Listener listener;
    Item item { 3 };
    {
        ItemSignal gone;
        gone.Connect(&listener, &Listener::OnChanged);
        for (unsigned i = 0; i < 100; ++i)
            gone.Emit(item, i);
    } // the records now hold the last references to the body's control block

    ItemSignal signal;
    signal.Connect(&listener, &Listener::OnChanged);
    signal.Emit(item, 1);

    qel::AsyncSignalChannel::DeleteInstance();
    EXPECT_EQ(qel::AsyncSignalChannel::GetInstanceIfExists(), nullptr);
    qel::AsyncSignalChannel::DeliverPending();
    EXPECT_TRUE(listener.received.empty());

    signal.Emit(item, 2); // creates a new channel
    EXPECT_NE(qel::AsyncSignalChannel::GetInstanceIfExists(), nullptr);
    qel::AsyncSignalChannel::DeliverPending();
    EXPECT_EQ(listener.received, (std::vector<Delivery> { { 3, 2 } }));
}

TEST_F(AsyncSignalTest, ConcurrentFirstUseCreatesOneChannel)
{
    qel::AsyncSignalChannel::DeleteInstance();
    constexpr int threadCount = 8;
    std::atomic<int> ready { 0 };
    std::vector<qel::AsyncSignalChannel*> seen(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready < threadCount)
                std::this_thread::yield();
            seen[static_cast<std::size_t>(t)] = &qel::AsyncSignalChannel::GetInstance();
        });
    for (auto& thread : threads)
        thread.join();

    for (auto* channel : seen)
        EXPECT_EQ(channel, qel::AsyncSignalChannel::GetInstanceIfExists());
}

TEST_F(AsyncSignalTest, ThreadsEmitWhileTheMessageThreadConnectsAndDelivers)
{
    constexpr int threadCount = 4;
    constexpr unsigned perThread = 2000;
    Item item { 9 };
    ItemSignal signal;
    Listener steady;
    signal.Connect(&steady, &Listener::OnChanged);

    std::atomic<int> running { threadCount };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&] {
            for (unsigned i = 0; i < perThread; ++i)
                signal.Emit(item, i);
            --running;
        });

    std::size_t transientCalls = 0;
    while (running > 0)
    {
        auto transient = std::make_unique<Listener>();
        signal.Connect(transient.get(), &Listener::OnChanged);
        qel::AsyncSignalChannel::DeliverPending();
        if (transient->received.size() % 2 == 0)
            signal.Disconnect(transient.get(), &Listener::OnChanged);
        transientCalls += transient->received.size();
        transient.reset();
    }
    for (auto& thread : threads)
        thread.join();
    qel::AsyncSignalChannel::DeliverPending();

    EXPECT_EQ(steady.received.size(), threadCount * perThread);
    EXPECT_LE(transientCalls, steady.received.size());
}

TEST_F(AsyncSignalTest, TheTimerDeliversWhileTheMessageLoopRuns)
{
    Item item { 4 };
    ItemSignal signal;
    Listener listener;
    signal.Connect(&listener, &Listener::OnChanged);
    EmitFromAnotherThread(signal, item, 8);

    auto* messages = juce::MessageManager::getInstance();
    for (int waited = 0; waited < 5000 && listener.received.empty(); waited += 20)
        messages->runDispatchLoopUntil(20);
    EXPECT_EQ(listener.received, (std::vector<Delivery> { { 4, 8 } }));
}

namespace
{
struct Refresher : qel::Trackable
{
    void Refresh() { ++refreshes; }
    int refreshes = 0;
};

void PumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}
} // namespace

TEST(AsyncUpdateForwarder, RequestsBeforeTheCallbackEmitOnce)
{
    Refresher refresher;
    qel::AsyncUpdateForwarder forwarder;
    forwarder.Connect(&refresher, &Refresher::Refresh);

    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            forwarder.triggerAsyncUpdate();
    }).join();
    PumpMessages();
    EXPECT_EQ(refresher.refreshes, 1);

    forwarder.triggerAsyncUpdate();
    forwarder.handleUpdateNowIfNeeded();
    EXPECT_EQ(refresher.refreshes, 2);
}

TEST(AsyncUpdateForwarder, DestroyedForwarderEmitsNothing)
{
    Refresher refresher;
    auto forwarder = std::make_unique<qel::AsyncUpdateForwarder>();
    forwarder->Connect(&refresher, &Refresher::Refresh);
    forwarder->triggerAsyncUpdate();
    forwarder.reset();
    PumpMessages();
    EXPECT_EQ(refresher.refreshes, 0);
}
