/*
 * Checks a bump-pointer arena, its block reserve and the allocator built on it from the outside.
 * The tests allocate, then compare the returned addresses with one another and with the block
 * count, block index and remaining room. Heap use is seen through scoped objects: a counter
 * reports the operator new calls made while it lives, and a failure scope makes such calls fail.
 * Where a scope opens matters, since blocks set up inside it would be measured too.
 */
#include "engine/element/ArenaAllocator.h"
#include "engine/element/ArenaBlockReserve.h"
#include "engine/element/BlockArena.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace
{

// The compiler may drop a new/delete pair whose memory is never observed; storing the pointer
// in a volatile keeps the calls.
void* volatile keepAlive = nullptr;

// Meaningful only for two addresses in the same block, as pointer subtraction is defined only
// within one array.
std::ptrdiff_t Distance(const void* from, const void* to)
{
    return static_cast<const std::byte*>(to) - static_cast<const std::byte*>(from);
}

bool IsAligned(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p) % 16 == 0;
}

TEST(BlockArena, RequestsAdvanceInSixteenByteSteps)
{
    struct Case
    {
        // step is the request rounded up to a multiple of 16: 17 takes 32 and 100 takes 112. A
        // request of 0 takes no room, so the next allocation gets the same address.
        std::size_t request, step;
    };
    for (const Case c : { Case { 0, 0 }, Case { 1, 16 }, Case { 15, 16 }, Case { 16, 16 }, Case { 17, 32 },
                          Case { 33, 48 }, Case { 100, 112 }, Case { 4096, 4096 } })
    {
        qel::BlockArena arena(8192);
        void* const first = arena.Allocate(c.request);
        void* const second = arena.Allocate(1);
        EXPECT_TRUE(IsAligned(first)) << c.request;
        EXPECT_TRUE(IsAligned(second)) << c.request;
        EXPECT_EQ(Distance(first, second), static_cast<std::ptrdiff_t>(c.step)) << c.request;
    }
}

TEST(BlockArena, RewindReturnsTheStartOfTheFirstBlock)
{
    // 100 takes 112 bytes and 800 takes 800, which leaves 112 of the 1024. Rewind therefore has to
    // go back over a block, and it keeps both blocks.
    qel::BlockArena arena(1024);
    void* const start = arena.Allocate(100);
    (void) arena.Allocate(800);
    (void) arena.Allocate(5000); // moves on to a second block
    EXPECT_EQ(arena.GetCurrentBlockIndex(), 1u);

    arena.Rewind();
    EXPECT_EQ(arena.GetCurrentBlockIndex(), 0u);
    EXPECT_EQ(arena.Allocate(1), start);
    EXPECT_EQ(arena.GetNumBlocks(), 2u);
}

TEST(BlockArena, LargeRequestGetsABlockOfItsOwnSizeThatIsReusedAfterRewind)
{
    qel::BlockArena arena(512000);
    void* const large = arena.Allocate(600000);
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(IsAligned(large));
    ASSERT_EQ(arena.GetNumBlocks(), 2u);
    EXPECT_EQ(arena.GetBlockSize(1), 600000u);

    arena.Rewind();
    // Opened only after the first pass, which had to call the heap for the large block; the repeat
    // must not.
    const qel::test::ScopedAllocationCounter heapCalls;
    EXPECT_EQ(arena.Allocate(600000), large); // the first block is skipped, it is too small
    EXPECT_EQ(heapCalls.GetCount(), 0u);
    EXPECT_EQ(arena.GetNumBlocks(), 2u);
    EXPECT_EQ(arena.GetCurrentBlockIndex(), 1u);
}

TEST(BlockArena, GrowthUsesAtLeastTheFirstBlockSize)
{
    qel::BlockArena arena(1000);
    (void) arena.Allocate(900);
    // 900 takes 912 of the 1000 bytes and 200 needs 208, so a block is added. Its size is the
    // larger of 208 and the first block's 1000.
    void* const spilled = arena.Allocate(200); // 100 bytes left: they are skipped
    EXPECT_EQ(arena.GetNumBlocks(), 2u);
    EXPECT_EQ(arena.GetBlockSize(1), 1000u);
    EXPECT_EQ(arena.GetCurrentBlockIndex(), 1u);
    EXPECT_EQ(arena.GetRoomInCurrentBlock(), 1000u - 208u);
    EXPECT_TRUE(IsAligned(spilled));

    qel::BlockArena empty;
    EXPECT_NE(empty.Allocate(40), nullptr);
    EXPECT_EQ(empty.GetNumBlocks(), 1u);
    EXPECT_EQ(empty.GetBlockSize(0), 48u); // no first block to compare with: exactly the request
}

TEST(BlockArena, GrowthTakesReserveBlocksWithoutTheHeapWhileTheyLast)
{
    // Declared before the arena and so destroyed after it, because the arena is handed a pointer
    // to it.
    qel::ArenaBlockReserve reserve;
    reserve.TopUp(2);
    EXPECT_EQ(reserve.GetNumSpare(), 2u);
    qel::BlockArena arena(qel::ArenaBlockReserve::blockSize);
    arena.UseReserve(&reserve);
    (void) arena.Allocate(qel::ArenaBlockReserve::blockSize);

    {
        const qel::test::ScopedAllocationCounter counter;
        // 3000 takes 3008 bytes, and a reserve block has room for one such request but not two, so
        // each call is a growth that uses up one spare block.
        EXPECT_NE(arena.Allocate(3000), nullptr);
        EXPECT_NE(arena.Allocate(3000), nullptr);
        EXPECT_EQ(counter.GetCount(), 0u) << "two growths from the reserve";
    }
    EXPECT_EQ(reserve.GetNumSpare(), 0u);
    EXPECT_EQ(arena.GetNumBlocks(), 3u);

    // An empty reserve, or a request larger than its blocks, falls back to the heap.
    {
        const qel::test::ScopedAllocationCounter counter;
        EXPECT_NE(arena.Allocate(3000), nullptr);
        EXPECT_NE(arena.Allocate(2 * qel::ArenaBlockReserve::blockSize), nullptr);
        EXPECT_EQ(counter.GetCount(), 2u);
    }
    EXPECT_EQ(arena.GetBlockSize(4), 2 * qel::ArenaBlockReserve::blockSize);

    // The blocks taken stay with the arena: after a rewind the same growth needs nothing new.
    arena.Rewind();
    // The spare block is there to be left alone: the four requests go one each into blocks 0 to 3,
    // which the arena already has. It is added before the counter opens, so that its own
    // allocation is not counted.
    reserve.TopUp(1);
    const qel::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(arena.Allocate(3000), nullptr);
    EXPECT_EQ(counter.GetCount(), 0u);
    EXPECT_EQ(reserve.GetNumSpare(), 1u);
}

TEST(BlockArena, RestoringAPositionGivesBackEverythingTakenSince)
{
    qel::BlockArena arena(256);
    void* const kept = arena.Allocate(64);
    const auto saved = arena.GetPosition();
    (void) arena.Allocate(100);
    (void) arena.Allocate(500); // second block
    arena.SetPosition(saved);
    EXPECT_EQ(arena.GetCurrentBlockIndex(), 0u);
    EXPECT_EQ(Distance(kept, arena.Allocate(16)), 64);

    {
        const qel::ScopedArenaPosition scope(arena);
        const qel::test::ScopedAllocationCounter heapCalls;
        EXPECT_NE(arena.Allocate(500), nullptr); // the kept second block serves it
        EXPECT_EQ(heapCalls.GetCount(), 0u);
        EXPECT_EQ(arena.GetCurrentBlockIndex(), 1u);
    }
    EXPECT_EQ(arena.GetCurrentBlockIndex(), 0u);
    // The scope returns to where it was opened, not to the older saved position: the 16 bytes
    // taken before it stay taken, so the offset is 64 + 16 = 80.
    EXPECT_EQ(Distance(kept, arena.Allocate(16)), 80);
}

TEST(BlockArena, APositionSavedBeforeTheFirstBlockRestoresToItsStart)
{
    // A scope opened on an arena without blocks, whose allocations then add the first block.
    qel::BlockArena arena;
    void* first = nullptr;
    {
        // The saved position names no block, as there is none yet. When the scope ends it has to
        // mean the start of the block added meanwhile, or its 64 bytes would stay taken.
        const qel::ScopedArenaPosition scope(arena);
        first = arena.Allocate(64);
        ASSERT_NE(first, nullptr);
    }
    EXPECT_EQ(arena.GetCurrentBlockIndex(), 0u);
    EXPECT_EQ(arena.GetRoomInCurrentBlock(), 64u);
    EXPECT_EQ(arena.Allocate(48), first);
}

TEST(BlockArena, RefusedGrowthReturnsNullAndLeavesTheArenaUsable)
{
    qel::BlockArena arena(256);
    (void) arena.Allocate(200);
    {
        // 200 takes 208 of the 256 bytes, so 1000 needs a new block, which the heap refuses. Index
        // and room must stay as they were, or the 48 bytes left could not be served below.
        const qel::test::ScopedAllocationFailure heapIsFull;
        EXPECT_EQ(arena.Allocate(1000), nullptr);
        EXPECT_FALSE(arena.AddBlock(1000));
        EXPECT_EQ(arena.GetNumBlocks(), 1u);
        EXPECT_EQ(arena.GetCurrentBlockIndex(), 0u);
        EXPECT_EQ(arena.GetRoomInCurrentBlock(), 256u - 208u);
        EXPECT_NE(arena.Allocate(48), nullptr); // what still fits is served
    }
    EXPECT_NE(arena.Allocate(1000), nullptr);
    EXPECT_EQ(arena.GetNumBlocks(), 2u);
}

TEST(BlockArena, ImpossibleSizesAreRefusedWithoutAHeapCall)
{
    qel::BlockArena arena(256);
    const qel::test::ScopedAllocationCounter heapCalls;
    // Rounding this size up to a multiple of 16 would wrap round to 0, so it has to be refused
    // before a rounded value is used.
    EXPECT_EQ(arena.Allocate(std::numeric_limits<std::size_t>::max()), nullptr);
    // The element count fits in size_t, but the count times 8 bytes does not, so the product needs
    // an overflow check.
    EXPECT_EQ(arena.AllocateArray<double>(std::numeric_limits<std::size_t>::max() / 4), nullptr);
    EXPECT_EQ(heapCalls.GetCount(), 0u);
    EXPECT_EQ(arena.GetNumBlocks(), 1u);
}

TEST(BlockArena, MoveTransfersTheBlocks)
{
    qel::BlockArena source(512);
    void* const first = source.Allocate(32);
    qel::BlockArena moved(std::move(source));
    EXPECT_EQ(moved.GetNumBlocks(), 1u);
    EXPECT_EQ(Distance(first, moved.Allocate(1)), 32);

    qel::BlockArena assigned(64);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.GetBlockSize(0), 512u);
    assigned.Rewind();
    EXPECT_EQ(assigned.Allocate(1), first);
}

//==============================================================================
struct alignas(16) Event
{
    // Eleven 8-byte words are 88 bytes, which the 16-byte alignment pads to 96.
    std::array<std::uint64_t, 11> words {};
};

TEST(ArenaAllocator, VectorsGrowInsideTheArenaWithoutTheHeap)
{
    // Large enough even if no outgrown buffer is reused: with doubling, the capacities 1 to 32 add
    // up to 63 events of 96 bytes, or 6048 bytes.
    qel::BlockArena arena(16384);
    const auto before = arena.GetPosition();
    {
        const qel::test::ScopedAllocationCounter heapCalls;
        qel::ArenaVector<Event> events { qel::ArenaAllocator<Event>(&arena) };
        for (std::uint64_t i = 0; i < 20; ++i)
            events.push_back({ { i } });

        EXPECT_EQ(heapCalls.GetCount(), 0u);
        EXPECT_TRUE(IsAligned(events.data()));
        const auto after = arena.GetPosition();
        EXPECT_GE(Distance(before.next, events.data()), 0);
        EXPECT_LE(static_cast<const void*>(events.data() + events.size()), static_cast<const void*>(after.next));
        EXPECT_EQ(events[19].words[0], 19u);
    }

    // Without an arena it is an ordinary heap allocator.
    std::size_t count = 0;
    {
        const qel::test::ScopedAllocationCounter heapCalls;
        qel::ArenaVector<Event> heapEvents;
        heapEvents.resize(3);
        keepAlive = heapEvents.data();
        count = heapCalls.GetCount();
    }
    EXPECT_EQ(count, 1u);
}

TEST(ArenaAllocator, EqualityFollowsTheArena)
{
    qel::BlockArena a(64);
    qel::BlockArena b(64);
    // Equal allocators can free each other's memory. That depends on the arena, not on the element
    // type, so int and float compare equal here.
    EXPECT_TRUE(qel::ArenaAllocator<int>(&a) == qel::ArenaAllocator<float>(&a));
    EXPECT_FALSE(qel::ArenaAllocator<int>(&a) == qel::ArenaAllocator<int>(&b));
    EXPECT_TRUE(qel::ArenaAllocator<int>() == qel::ArenaAllocator<int>(nullptr));

    const qel::ArenaAllocator<double> rebound { qel::ArenaAllocator<int>(&b) };
    EXPECT_EQ(rebound.GetArena(), &b);
}

TEST(ArenaAllocator, ExhaustedArenaThrowsBadAlloc)
{
    qel::BlockArena arena(64);
    qel::ArenaVector<Event> events { qel::ArenaAllocator<Event>(&arena) };
    const qel::test::ScopedAllocationFailure heapIsFull;
    // 100 events need 9600 bytes, the arena has 64 and the heap refuses more. A standard container
    // expects its allocator to throw then, not to return null.
    EXPECT_THROW(events.resize(100), std::bad_alloc);
    EXPECT_TRUE(events.empty());
}

TEST(AllocationCounter, CountsOperatorNewOfThisThread)
{
    std::size_t outerCount = 0;
    std::size_t innerCount = 0;
    {
        const qel::test::ScopedAllocationCounter outer;
        auto* const value = new int(3);
        keepAlive = value;
        {
            const qel::test::ScopedAllocationCounter inner;
            auto* const values = new int[4];
            keepAlive = values;
            innerCount = inner.GetCount();
            delete[] values;
        }
        // The inner allocation counts for both scopes. delete[] has already run here, so a count
        // of 2 also shows that frees are not counted.
        outerCount = outer.GetCount();
        delete value;
    }
    EXPECT_EQ(innerCount, 1u);
    EXPECT_EQ(outerCount, 2u);
}

// Whatever granule of a line the arena's bump pointer stands on, the object starts on the next
// line and its bytes lie inside the arena's block (ASan reports a write past it), and the arena's
// next allocation comes after it.
TEST(BlockArena, ACacheLineObjectStartsOnALineInsideTheArenaWhereverTheArenaStands)
{
    using qel::BlockArena;
    constexpr std::size_t objectBytes = 136;
    // Leads of 0, 16, 32 and 48 bytes put the pointer on each granule of a 64-byte line, wherever
    // the block itself begins.
    for (std::size_t lead = 0; lead < 4; ++lead)
    {
        SCOPED_TRACE(lead);
        const std::size_t leadBytes = lead * BlockArena::alignment;
        // Exactly the room the lead and the padded object need (136 + 48, rounded up to the
        // 16-byte granule): nothing to spare in the block.
        BlockArena arena(leadBytes + 192);
        if (leadBytes > 0)
        {
            ASSERT_NE(arena.Allocate(leadBytes), nullptr);
        }
        const auto before = reinterpret_cast<std::uintptr_t>(arena.GetPosition().next);

        void* const object = arena.AllocateOnCacheLine(objectBytes);
        ASSERT_NE(object, nullptr);
        const auto address = reinterpret_cast<std::uintptr_t>(object);
        EXPECT_EQ(address % BlockArena::cacheLineBytes, 0u);
        EXPECT_GE(address, before);
        EXPECT_LT(address - before, BlockArena::cacheLineBytes);
        std::memset(object, 0x5a, objectBytes);

        const auto* const next = static_cast<const std::byte*>(arena.Allocate(BlockArena::alignment));
        ASSERT_NE(next, nullptr);
        // The next allocation comes from a second block, which the heap may place below the first,
        // so an address wholly before the object's room is accepted too.
        EXPECT_TRUE(next >= static_cast<const std::byte*>(object) + objectBytes
                    || next + BlockArena::alignment <= reinterpret_cast<const std::byte*>(before));
        // All 192 bytes are charged even if no padding was needed. Charging only 136, rounded to
        // 144, would leave 48 bytes and serve the 16-byte request from the first block.
        EXPECT_EQ(arena.GetNumBlocks(), 2u); // the block was used up to its end
    }
}

} // namespace
