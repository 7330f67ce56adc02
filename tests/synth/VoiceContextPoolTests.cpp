/*
 * Checks that a fixed set of voice contexts is handed out through counted pointers, and that
 * dropping the last pointer resets a context and returns it. Two tests use the process-wide pool
 * and expect to find or leave it full, so each has to give back what it took; the others build
 * small pools of their own. The random and the threaded test use the context's id as a stamp,
 * which works because a reset context has id 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "engine/element/Element.h"
#include "engine/element/ElementState.h"
#include "engine/synth/VoiceContextPool.h"
#include "support/AllocationCounter.h"

namespace qel::test
{
namespace
{

TEST(VoiceContextPool, TheProcessPoolHolds4096ContextsAndRecoversFromExhaustion)
{
    VoiceContextPool& pool = VoiceContextPool::GetInstance();
    EXPECT_EQ(&pool, &VoiceContextPool::GetInstance());
    ASSERT_EQ(pool.GetCapacity(), 4096u);
    ASSERT_EQ(pool.GetNumFree(), 4096u);

    std::vector<VoiceContextPtr> taken;
    // Reserved before the counter starts, so that push_back does not allocate inside the counted
    // scope.
    taken.reserve(4096);
    {
        ScopedAllocationCounter allocations;
        for (int i = 0; i < 4096; ++i)
        {
            taken.push_back(pool.Take());
            ASSERT_NE(taken.back(), nullptr) << "take " << i;
        }
        EXPECT_EQ(pool.Take(), nullptr);
        EXPECT_EQ(pool.GetNumFree(), 0u);
        EXPECT_EQ(allocations.GetCount(), 0u);
    }

    std::set<VoiceContext*> distinct;
    for (const VoiceContextPtr& v : taken)
        distinct.insert(v.get());
    EXPECT_EQ(distinct.size(), 4096u);

    // One back, one more to take, then none again.
    VoiceContext* const returned = taken[1234].get();
    // The slot stays in the vector as a null pointer. With 4095 contexts still held, the only free
    // one is the one just returned, so the next take must yield the same address.
    taken[1234].reset();
    EXPECT_EQ(pool.GetNumFree(), 1u);
    VoiceContextPtr again = pool.Take();
    EXPECT_EQ(again.get(), returned);
    EXPECT_EQ(pool.Take(), nullptr);

    again.reset();
    taken.clear();
    EXPECT_EQ(pool.GetNumFree(), 4096u);
}

TEST(VoiceContextPool, TakingAndReturningNeverAllocatesAfterStartUp)
{
    VoiceContextPool& pool = VoiceContextPool::GetInstance();
    std::vector<VoiceContextPtr> held;
    held.reserve(64);

    ScopedAllocationCounter allocations;
    // 200 rounds of 64 make 12,800 takes from 4096 contexts, so returned ones have to be reused.
    for (int round = 0; round < 200; ++round)
    {
        for (int i = 0; i < 64; ++i)
        {
            VoiceContextPtr voice = pool.Take();
            ASSERT_NE(voice, nullptr);
            voice->SetPhase(VoicePhase::Held);
            VoiceContextPtr copy = voice; // a second holder
            // voice goes out of scope after this line and leaves held with the last reference, so
            // held.clear() returns all 64.
            held.push_back(std::move(copy));
        }
        held.clear();
    }
    EXPECT_EQ(allocations.GetCount(), 0u);
    EXPECT_EQ(pool.GetNumFree(), pool.GetCapacity());
}

// Counts destructor runs in a static, which a test must set to 0 before it relies on the number.
struct CountedState : ElementState
{
    using ElementState::ElementState;
    ~CountedState() override { ++destroyed; }
    static inline int destroyed = 0;
};

TEST(VoiceContextPool, TheLastReferenceReturnsTheContextReset)
{
    // With one context in the pool, a take after the return can only give the same object, so its
    // fields can be compared with what was set before.
    VoiceContextPool pool(1, 256);
    VoiceContextPtr first = pool.Take();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetReferenceCount(), 1u);
    EXPECT_EQ(pool.Take(), nullptr);

    // Fill every field and put states in the arena, past its first block.
    VoiceContext& voice = *first;
    RenderEvent note {};
    note.type = EventType::NoteOn;
    note.data1 = 60;
    voice.SetTriggerEvent(note);
    voice.SetId(77);
    voice.SetStartPosition(std::uint64_t { 1 } << 40);
    voice.SetUnison(2, 3);
    voice.SetPhase(VoicePhase::Released);
    voice.FadeOut(10);
    ASSERT_TRUE(voice.AddEvent(note));
    std::int32_t counter = 1;
    ASSERT_TRUE(voice.RegisterUseCount(&counter));

    CountedState::destroyed = 0;
    struct Owner : Element
    {
        Owner() : Element("Plain", "owner") {}
    };
    std::vector<std::unique_ptr<Owner>> elements;
    for (int i = 0; i < 8; ++i)
    {
        // Each element lives on the heap, so its address holds while the vector grows;
        // FindElementState is asked with one of them after the reset.
        elements.push_back(std::make_unique<Owner>());
        // The state is built in arena memory and nothing here deletes it: the context has to run
        // its destructor when the last reference goes.
        auto* state = new (voice.GetArena().Allocate(sizeof(CountedState))) CountedState(*elements.back());
        ASSERT_TRUE(voice.AddElementState(*elements.back(), *state));
    }
    // Without a second block the later check that the blocks are kept would show nothing.
    ASSERT_GT(voice.GetArena().GetNumBlocks(), 1u);

    VoiceContextPtr second = first;
    EXPECT_EQ(voice.GetReferenceCount(), 2u);
    first.reset();
    EXPECT_EQ(pool.GetNumFree(), 0u);
    EXPECT_EQ(CountedState::destroyed, 0);

    second.reset();
    EXPECT_EQ(pool.GetNumFree(), 1u);
    EXPECT_EQ(CountedState::destroyed, 8);

    VoiceContextPtr again = pool.Take();
    ASSERT_EQ(again.get(), &voice);
    EXPECT_EQ(voice.GetPhase(), VoicePhase::New);
    EXPECT_EQ(voice.GetId(), 0);
    EXPECT_EQ(voice.GetStartPosition(), 0u);
    EXPECT_EQ(voice.GetTriggerEvent(), RenderEvent {});
    EXPECT_EQ(voice.GetCurrentNoteEvent(), RenderEvent {});
    EXPECT_EQ(voice.GetUnisonIndex(), 0);
    EXPECT_EQ(voice.GetUnisonCount(), 1);
    EXPECT_FALSE(voice.IsFading());
    EXPECT_EQ(voice.GetFadeGain(), 1.0f);
    EXPECT_TRUE(voice.GetEvents().empty());
    EXPECT_EQ(voice.GetNumElementStates(), 0u);
    EXPECT_EQ(voice.FindElementState(*elements.front()), nullptr);

    // The arena is rewound, its blocks kept for the next voice.
    EXPECT_EQ(voice.GetArena().GetCurrentBlockIndex(), 0u);
    EXPECT_EQ(voice.GetArena().GetRoomInCurrentBlock(), voice.GetArena().GetBlockSize(0));
    EXPECT_GT(voice.GetArena().GetNumBlocks(), 1u);

    // The old use counter went with the voice: killing the new one leaves it alone.
    voice.Kill();
    EXPECT_EQ(counter, 1);
}

// Takes, copies and drops references at random on a small pool and checks it against a model:
// a context is free exactly when no reference to it is held.
TEST(VoiceContextPool, RandomTakesAndReleasesMatchAModel)
{
    // QEL_TEST_SEED replays a run.
    const char* const given = std::getenv("QEL_TEST_SEED");
    const auto seed = given != nullptr
                          ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                          : static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::cout << "[ seed ] " << seed << '\n';
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);

    constexpr std::size_t capacity = 24;
    VoiceContextPool pool(capacity, 64);

    std::vector<VoiceContextPtr> references;
    // Tokens start at 1, as id 0 marks a reset context.
    std::int32_t nextToken = 1;

    for (int step = 0; step < 20000; ++step)
    {
        // Several pointers to one context collapse to a single entry, so 24 minus the set's size
        // is the number that must be free. With 30 references to 10 contexts, 14 are free.
        std::set<VoiceContext*> live;
        for (const VoiceContextPtr& r : references)
            live.insert(r.get());
        ASSERT_EQ(pool.GetNumFree(), capacity - live.size()) << "seed " << seed << " step " << step;

        const int op = static_cast<int>(random() % 3);
        if (op == 0)
        {
            VoiceContextPtr voice = pool.Take();
            // live was built before this take, so a full set means the pool had nothing left and
            // null is the right answer.
            if (live.size() == capacity)
            {
                ASSERT_EQ(voice, nullptr) << "seed " << seed;
                continue;
            }
            ASSERT_NE(voice, nullptr) << "seed " << seed;
            ASSERT_EQ(live.count(voice.get()), 0u) << "seed " << seed << ": a context in use was handed out";
            ASSERT_EQ(voice->GetId(), 0) << "seed " << seed << ": not reset";
            voice->SetId(nextToken++);
            references.push_back(std::move(voice));
        }
        else if (references.empty())
        {
            continue;
        }
        else if (op == 1)
        {
            VoiceContextPtr copy = references[random() % references.size()];
            references.push_back(std::move(copy));
        }
        else
        {
            const std::size_t i = random() % references.size();
            // Order does not matter, so the chosen reference is swapped to the end and dropped
            // without shifting the rest.
            std::swap(references[i], references.back());
            references.pop_back();
        }

        // Holders of one context still see the same voice.
        for (const VoiceContextPtr& r : references)
            ASSERT_NE(r->GetId(), 0) << "seed " << seed;
    }

    references.clear();
    EXPECT_EQ(pool.GetNumFree(), capacity);
}

// Several threads share a pool much smaller than their demand; each stamps its context and
// checks the stamp before giving it back, so a context handed to two threads at once shows.
TEST(VoiceContextPool, ThreadsNeverShareAContext)
{
    VoiceContextPool pool(6, 64);
    std::atomic<int> clashes { 0 };
    std::vector<std::thread> threads;
    for (int t = 1; t <= 4; ++t)
        threads.emplace_back([&pool, &clashes, t] {
            for (int i = 0; i < 20000; ++i)
            {
                VoiceContextPtr voice = pool.Take();
                // A null take is no clash; the thread goes on with its next try.
                if (voice == nullptr)
                    continue;
                if (voice->GetId() != 0)
                    ++clashes;
                voice->SetId(t);
                // Yielding between stamp and check gives another thread the chance to overwrite
                // the id if it got the same context.
                std::this_thread::yield();
                if (voice->GetId() != t)
                    ++clashes;
            }
        });
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(pool.GetNumFree(), 6u);
}

} // namespace
} // namespace qel::test
