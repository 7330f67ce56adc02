/*
 * Drives signals and receivers through connecting, emitting and teardown, above all when a slot
 * changes connections or destroys objects in the middle of an emission. Receivers append to a
 * shared log, so one comparison checks both which slots ran and in what order. The newest
 * connection runs first, and the tests rely on this to choose which slot acts before the others.
 * Slot and tracked-connection counts then show whether both ends have dropped a connection. The
 * last cases cover member delegates and the equality of slot descriptors.
 */
#include "foundation/SignalN.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Log = std::vector<std::string>;
using IntSignal = qel::SignalN<qel::dummy_mutex, int>;

// A receiver that records its calls and can be told what to do when called.
struct Receiver : qel::Trackable
{
    Receiver(std::string n, Log& l) : name(std::move(n)), log(l) {}

    void OnValue(int value)
    {
        // Logs before running the hook, so the entry is there whatever the hook does to the signal
        // or to other receivers.
        log.push_back(name + ":" + std::to_string(value));
        if (onCall)
            onCall();
    }

    void OnOther(int value) { log.push_back(name + " other:" + std::to_string(value)); }

    std::string name;
    Log& log;
    std::function<void()> onCall;
};

std::uint64_t SlotCount(const IntSignal& signal)
{
    // The last disconnection drops the body, so a missing body counts as no slots. The local copy
    // keeps the body alive during the query.
    const auto body = signal.GetBody();
    return body ? body->GetSlotCount() : 0;
}

struct SignalTest : ::testing::Test
{
    Log log;
    IntSignal signal;
    // Declared after the log and the signal, so destroyed before them: each receiver still finds
    // the signal there to disconnect from, and the log it refers to outlives it.
    Receiver a { "A", log }, b { "B", log }, c { "C", log };

    void ConnectABC()
    {
        signal.Connect(&a, &Receiver::OnValue);
        signal.Connect(&b, &Receiver::OnValue);
        signal.Connect(&c, &Receiver::OnValue);
    }
};
} // namespace

TEST_F(SignalTest, NewestSlotRunsFirst)
{
    ConnectABC();
    signal.Emit(1);
    signal(2);
    EXPECT_EQ(log, (Log { "C:1", "B:1", "A:1", "C:2", "B:2", "A:2" }));
}

TEST_F(SignalTest, UnconnectedSignalHasNoBodyAndEmitsNothing)
{
    signal.Emit(1);
    EXPECT_EQ(signal.GetBody(), nullptr);
    EXPECT_FALSE(signal.IsConnected());
    // Disconnecting from a signal that was never connected must not create a body.
    signal.Disconnect(&a, &Receiver::OnValue);
    EXPECT_EQ(signal.GetBody(), nullptr);
}

TEST_F(SignalTest, ConnectingTwiceAddsOneSlotAndOneDisconnectRemovesIt)
{
    signal.Connect(&a, &Receiver::OnValue);
    // Holding the old body keeps its address in use, so the later comparison cannot match by
    // chance through a reused address.
    const auto firstBody = signal.GetBody();
    signal.Connect(&a, &Receiver::OnValue);
    EXPECT_EQ(SlotCount(signal), 1u);
    EXPECT_EQ(a.GetTrackedConnectionCount(), 1u);

    signal.Disconnect(&a, &Receiver::OnValue);
    EXPECT_EQ(signal.GetBody(), nullptr) << "the last disconnection drops the body";
    EXPECT_EQ(a.GetTrackedConnectionCount(), 0u);
    signal.Emit(1);
    EXPECT_TRUE(log.empty());

    signal.Connect(&a, &Receiver::OnValue);
    EXPECT_NE(signal.GetBody(), nullptr);
    EXPECT_NE(signal.GetBody(), firstBody);
    signal.Emit(2);
    EXPECT_EQ(log, (Log { "A:2" }));
}

TEST_F(SignalTest, SlotDisconnectingALaterSlotStopsItRunning)
{
    ConnectABC();
    // C is the newest and runs first, so B is removed before the walk reaches it, while A, further
    // on, still runs.
    c.onCall = [this] { signal.Disconnect(&b, &Receiver::OnValue); };
    signal.Emit(1);
    EXPECT_EQ(log, (Log { "C:1", "A:1" }));
    EXPECT_EQ(SlotCount(signal), 2u);
    EXPECT_EQ(signal.GetBody()->GetPendingRemovals(), 0);
    EXPECT_EQ(b.GetTrackedConnectionCount(), 0u);
}

TEST_F(SignalTest, SlotDisconnectingAndReconnectingItselfStaysConnectedOnceWithItsFirstFunction)
{
    // Another slot keeps the body alive; a signal left without live slots drops its body, and
    // the reconnection then goes to a new one.
    int token = 0;
    int firstCalls = 0, secondCalls = 0;
    signal.Connect(&a, &Receiver::OnValue);
    signal.Connect(&token, [&](int) {
        ++firstCalls;
        signal.Disconnect(&token);
        signal.Connect(&token, [&](int) { ++secondCalls; });
    });
    signal.Emit(1);
    signal.Emit(2);
    // During the emission the disconnection only marks the slot, and connecting the same
    // identifier revives it with the function it already had. The second emission therefore runs
    // the first function again.
    EXPECT_EQ(firstCalls, 2);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(SlotCount(signal), 2u);
}

TEST_F(SignalTest, SlotConnectedDuringEmissionRunsFromTheNextEmission)
{
    signal.Connect(&a, &Receiver::OnValue);
    a.onCall = [this] {
        signal.Connect(&b, &Receiver::OnValue);
        a.onCall = nullptr;
    };
    signal.Emit(1);
    signal.Emit(2);
    // B is newer than A and takes its place ahead of it, where the first walk has already passed.
    EXPECT_EQ(log, (Log { "A:1", "B:2", "A:2" }));
}

TEST_F(SignalTest, DestroyedReceiverIsNotCalled)
{
    ConnectABC();
    {
        Receiver d { "D", log };
        signal.Connect(&d, &Receiver::OnValue);
    }
    EXPECT_EQ(SlotCount(signal), 3u);
    signal.Emit(1);
    EXPECT_EQ(log, (Log { "C:1", "B:1", "A:1" }));
}

TEST_F(SignalTest, ReceiverWithTwoSlotsOnOneSignalLosesBoth)
{
    auto d = std::make_unique<Receiver>("D", log);
    signal.Connect(d.get(), &Receiver::OnValue);
    signal.Connect(d.get(), &Receiver::OnOther);
    EXPECT_EQ(d->GetTrackedConnectionCount(), 2u);
    signal.Emit(1);
    EXPECT_EQ(log, (Log { "D other:1", "D:1" }));

    d.reset();
    log.clear();
    signal.Emit(2); // a slot left behind would call into the freed receiver
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(SlotCount(signal), 0u);
}

TEST_F(SignalTest, ReceiverDestroyedDuringEmissionIsNotCalled)
{
    auto d = std::make_unique<Receiver>("D", log);
    signal.Connect(d.get(), &Receiver::OnValue);
    signal.Connect(d.get(), &Receiver::OnOther);
    signal.Connect(&a, &Receiver::OnValue);
    // A is the newest and runs first, so both slots of the receiver it destroys are still ahead in
    // the walk and must be skipped.
    a.onCall = [&] { d.reset(); };
    signal.Emit(1);
    EXPECT_EQ(log, (Log { "A:1" }));
    EXPECT_EQ(SlotCount(signal), 1u);
}

TEST_F(SignalTest, SignalDestroyedBeforeItsReceiverLeavesNothingBehind)
{
    auto own = std::make_unique<IntSignal>();
    own->Connect(&a, &Receiver::OnValue);
    own->Connect(&a, &Receiver::OnOther);
    own.reset();
    EXPECT_EQ(a.GetTrackedConnectionCount(), 0u);
    // a's destructor at the end of the test must touch nothing of the signal
}

TEST_F(SignalTest, SignalDestroyedFromItsOwnSlotRunsNoFurtherSlots)
{
    auto own = std::make_unique<IntSignal>();
    own->Connect(&a, &Receiver::OnValue);
    own->Connect(&b, &Receiver::OnValue);
    // A weak pointer, so the test itself does not keep the body alive. Once the hook has reset the
    // signal, the temporary from lock() is the remaining owner, and it goes at the end of the
    // emitting statement; expired() then shows that nothing else held on.
    std::weak_ptr<IntSignal::Body> body = own->GetBody();
    b.onCall = [&] { own.reset(); };

    // The emitter's copy of the body must outlive the signal, as an emission through the signal
    // itself would hold it.
    body.lock()->Emit(1);
    EXPECT_EQ(log, (Log { "B:1" }));
    EXPECT_TRUE(body.expired());
    EXPECT_EQ(a.GetTrackedConnectionCount(), 0u);
    EXPECT_EQ(b.GetTrackedConnectionCount(), 0u);
}

TEST_F(SignalTest, ReceiverAndThenSignalDestroyedDuringOneEmission)
{
    // The signal's destruction must not reach back to the receiver that has already gone.
    auto own = std::make_unique<IntSignal>();
    auto d = std::make_unique<Receiver>("D", log);
    own->Connect(d.get(), &Receiver::OnValue);
    own->Connect(&b, &Receiver::OnValue);
    own->Connect(&a, &Receiver::OnValue);
    // A runs first and destroys the oldest receiver, then B destroys the signal. At that point the
    // emission is still running and the slot of the dead receiver is only marked, so the teardown
    // meets it.
    a.onCall = [&] { d.reset(); };
    b.onCall = [&] { own.reset(); };

    // The temporary returned by GetBody() owns the body until Emit returns, even though the signal
    // goes away inside the call.
    own->GetBody()->Emit(1);
    EXPECT_EQ(log, (Log { "A:1", "B:1" }));
    EXPECT_EQ(a.GetTrackedConnectionCount(), 0u);
    EXPECT_EQ(b.GetTrackedConnectionCount(), 0u);
}

TEST_F(SignalTest, NestedEmissionDefersRemovalToTheOutermostEmission)
{
    // X (newest) emits again from inside itself and disconnects itself in the inner emission.
    // The outer walk then steps from X's node, which must still be linked.
    int token = 0;
    int depth = 0;
    ConnectABC();
    signal.Connect(&token, [&](int value) {
        log.push_back("X:" + std::to_string(value));
        // The outer call finds depth 0, raises it to 1 and emits 11. The inner call finds 1,
        // disconnects X and brings depth back to 1, so B sees 1 in the inner walk and removes A
        // before its turn. Back in the outer walk depth is 0, so B only logs, and A, already
        // marked, is skipped there too. B and C remain.
        if (depth++ == 0)
            signal.Emit(value + 10);
        else
            signal.Disconnect(&token);
        --depth;
    });
    b.onCall = [&] {
        if (depth == 1)
            signal.Disconnect(&a, &Receiver::OnValue);
    };

    signal.Emit(1);
    EXPECT_EQ(log, (Log { "X:1", "X:11", "C:11", "B:11", "C:1", "B:1" }));
    EXPECT_EQ(SlotCount(signal), 2u);
    EXPECT_EQ(signal.GetBody()->GetPendingRemovals(), 0);
    EXPECT_FALSE(signal.GetBody()->IsEmitting());
}

TEST_F(SignalTest, EmptyFunctionThrowsAndLeavesTheSignalUsable)
{
    int token = 0;
    signal.Connect(&a, &Receiver::OnValue);
    // Connecting an empty function is accepted; calling it throws. As the newest slot it runs
    // first, so A is not reached and the log holds nothing from this emission.
    signal.Connect(&token, IntSignal::Function {});
    EXPECT_THROW(signal.Emit(1), std::bad_function_call);
    // The exception must also end the emitting state, or later removals would go on being
    // deferred.
    EXPECT_FALSE(signal.GetBody()->IsEmitting());

    signal.Disconnect(&token);
    EXPECT_EQ(SlotCount(signal), 1u) << "removal after the failed emission unlinks at once";
    signal.Emit(2);
    EXPECT_EQ(log, (Log { "A:2" }));
}

TEST_F(SignalTest, IdentifierConnectionWithTrackerEndsWithTheTracker)
{
    int calls = 0;
    {
        qel::Trackable owner;
        // The first argument only identifies the slot. It is the third that ties the slot to the
        // owner's lifetime, since a lambda has no receiver to track.
        signal.Connect(&owner, [&](int) { ++calls; }, &owner);
        signal.Emit(1);
    }
    signal.Emit(2);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(SlotCount(signal), 0u);
}

TEST(Trackable, CopyStartsWithoutConnections)
{
    Log log;
    IntSignal signal;
    Receiver original { "O", log };
    signal.Connect(&original, &Receiver::OnValue);
    {
        // The copy is destroyed before the emission, so if it had taken over the original's
        // connection, the call to O would be lost with it.
        Receiver copy = original;
        EXPECT_EQ(copy.GetTrackedConnectionCount(), 0u);
    }
    signal.Emit(1);
    EXPECT_EQ(log, (Log { "O:1" }));
}

namespace
{
// Sides and Other share one member-pointer type, while Scaled has another, which gives the
// descriptor cases a difference in value alone and a difference in type.
struct Shape
{
    virtual ~Shape() = default;
    virtual int Sides() const { return 0; }
    int Scaled(int factor) { return factor * Sides(); }
    int Other() const { return -1; }
};

struct Square : Shape
{
    int Sides() const override { return 4; }
};
} // namespace

TEST(MakeDelegate, CallsThroughTheReceiversDynamicType)
{
    Square square;
    EXPECT_EQ(qel::adaptors::MakeDelegate(&square, &Shape::Sides)(), 4);
    // Scaled is not virtual but calls Sides, which is: 3 * 4 = 12, where the base version would
    // give 0.
    EXPECT_EQ(qel::adaptors::MakeDelegate(&square, &Shape::Scaled)(3), 12);
}

TEST(SlotDescriptor, Equality)
{
    Square s1, s2;
    int id1 = 0, id2 = 0;
    using qel::SlotDescriptor;
    const auto member = [](const void* o, auto f) { return SlotDescriptor::ForMember(o, f); };
    // Has the same type as &Shape::Sides, so the comparison with it differs only in being null.
    int (Shape::*nullMember)() const = nullptr;

    struct Case
    {
        const char* what;
        SlotDescriptor left, right;
        bool equal;
    };
    const Case cases[] = {
        { "same object, same function", member(&s1, &Shape::Sides), member(&s1, &Shape::Sides), true },
        { "different objects", member(&s1, &Shape::Sides), member(&s2, &Shape::Sides), false },
        { "different functions, same type", member(&s1, &Shape::Sides), member(&s1, &Shape::Other), false },
        { "different member types", member(&s1, &Shape::Sides), member(&s1, &Shape::Scaled), false },
        { "two null member pointers", member(&s1, nullMember), member(&s1, nullMember), true },
        { "null and non-null", member(&s1, nullMember), member(&s1, &Shape::Sides), false },
        { "same identifier", SlotDescriptor::ForIdentifier(&id1), SlotDescriptor::ForIdentifier(&id1), true },
        { "different identifiers", SlotDescriptor::ForIdentifier(&id1), SlotDescriptor::ForIdentifier(&id2), false },
        { "member against identifier", member(&s1, &Shape::Sides), SlotDescriptor::ForIdentifier(&s1), false },
        { "two empty descriptors", SlotDescriptor {}, SlotDescriptor {}, true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.left == c.right, c.equal) << c.what;
        // Hashes are compared for equal pairs only, as unequal descriptors may share one.
        if (c.equal)
        {
            EXPECT_EQ(c.left.Hash(), c.right.Hash()) << c.what << ": equal descriptors share a hash";
        }
    }
}
