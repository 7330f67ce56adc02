#include "foundation/TlsfAllocator.h"

#include "foundation/PrintQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace
{
// Region callbacks that count what is outstanding and can be told to refuse.
struct CountingSystem
{
    static inline int live = 0;
    static inline int refuseAfter = -1; // refuse once this many more allocations were given; -1: never

    static void* Allocate(std::size_t bytes)
    {
        if (refuseAfter == 0)
            return nullptr;
        if (refuseAfter > 0)
            --refuseAfter;
        ++live;
        return std::malloc(bytes);
    }
    static void Release(void* p)
    {
        --live;
        std::free(p);
    }
};

class TlsfPoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CountingSystem::live = 0;
        CountingSystem::refuseAfter = -1;
    }
    void TearDown() override
    {
        qel::TlsfDestroyPool(pool);
        EXPECT_EQ(CountingSystem::live, 0) << "regions or the pool structure outlived the pool";
    }

    void Create(std::size_t regionSize)
    {
        pool = qel::TlsfCreatePool(&CountingSystem::Allocate, &CountingSystem::Release, regionSize, regionSize);
        ASSERT_NE(pool, nullptr);
    }
    void* Malloc(std::size_t bytes) { return qel::TlsfMalloc(bytes, pool); }
    void Free(void* p) { qel::TlsfFree(p, pool); }

    qel::TlsfPool* pool = nullptr;
};

template <typename Action>
std::string CaptureStdoutOf(const Action& action)
{
    ::testing::internal::CaptureStdout();
    action();
    // Lines queued by the failing thread come out here at the latest.
    qel::PrintQueue::Flush();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// Counts the calls that reach it through LuaAlloc.
class CountingAllocator : public qel::TlsfAllocator
{
public:
    using TlsfAllocator::TlsfAllocator;
    void* Reallocate(void* block, std::size_t oldSize, std::size_t newSize) noexcept override
    {
        ++calls;
        return TlsfAllocator::Reallocate(block, oldSize, newSize);
    }
    int calls = 0;
};
} // namespace

TEST(TlsfAllocator, LargestRequestDependsOnRegionSize)
{
    qel::TlsfAllocator commandPool(1'024'000);
    void* largest = commandPool.Reallocate(nullptr, 0, 1'015'808);
    EXPECT_NE(largest, nullptr);

    void* tooLarge = &commandPool;
    const auto printed = CaptureStdoutOf([&] { tooLarge = commandPool.Reallocate(nullptr, 0, 1'015'809); });
    EXPECT_EQ(tooLarge, nullptr);
    // Queued by the failing thread (it can be the audio thread) and printed by the print thread.
    EXPECT_EQ(printed, "tlsf: Impossible allocation request: size=1032192\n");
    commandPool.Reallocate(largest, 1'015'808, 0);

    qel::TlsfAllocator luaPool(1'048'576);
    void* big = luaPool.Reallocate(nullptr, 0, 1'032'192);
    EXPECT_NE(big, nullptr);
    luaPool.Reallocate(big, 1'032'192, 0);
}

TEST_F(TlsfPoolTest, SmallRequestsTakeSixteenByteBlocks)
{
    Create(4096);
    for (std::size_t bytes : { 0u, 1u, 15u, 16u })
    {
        SCOPED_TRACE(bytes);
        auto* a = static_cast<char*>(Malloc(bytes));
        auto* b = static_cast<char*>(Malloc(bytes));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(qel::TlsfGetBlockSize(a), 16u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
        EXPECT_EQ(b - a, 32) << "16 data bytes plus a 16-byte header";
        Free(a);
        Free(b);
    }
}

TEST_F(TlsfPoolTest, LargerRequestsTakeTheirSizeClassAndNeighboursSitAtThatSpacing)
{
    Create(65536);
    struct Case
    {
        std::size_t request;
        std::size_t blockSize;
    };
    for (const Case c : { Case { 1040, 1056 }, Case { 2000, 2016 }, Case { 5000, 5120 }, Case { 127, 128 },
                          Case { 128, 128 }, Case { 130, 144 } })
    {
        SCOPED_TRACE(c.request);
        auto* a = static_cast<char*>(Malloc(c.request));
        auto* b = static_cast<char*>(Malloc(c.request));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(qel::TlsfGetBlockSize(a), c.blockSize);
        EXPECT_EQ(static_cast<std::size_t>(b - a), c.blockSize + 16) << "block plus its 16-byte header";
        Free(b);
        Free(a);
        EXPECT_TRUE(qel::TlsfGetStats(pool).consistent);
    }
}

TEST_F(TlsfPoolTest, EmptyPoolGivesItsRegionBackAndTakesAnotherOnDemand)
{
    Create(4096);
    const int withOneRegion = CountingSystem::live;
    void* only = Malloc(100);
    Free(only);
    EXPECT_EQ(qel::TlsfGetRegionCount(pool), 0u);
    EXPECT_EQ(CountingSystem::live, withOneRegion - 1);

    void* again = Malloc(100);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(qel::TlsfGetRegionCount(pool), 1u);
    EXPECT_EQ(CountingSystem::live, withOneRegion);
    Free(again);
}

TEST_F(TlsfPoolTest, GrowsByRegionsAndReturnsEachWhenItEmpties)
{
    Create(4096);
    void* blocks[8];
    for (auto& b : blocks)
        ASSERT_NE(b = Malloc(2000), nullptr); // two per region
    EXPECT_EQ(qel::TlsfGetRegionCount(pool), 4u);

    Free(blocks[0]);
    Free(blocks[1]);
    EXPECT_EQ(qel::TlsfGetRegionCount(pool), 3u);
    for (int i = 2; i < 8; ++i)
        Free(blocks[i]);
    EXPECT_EQ(qel::TlsfGetRegionCount(pool), 0u);
}

TEST_F(TlsfPoolTest, DestroyReleasesRegionsThatStillHoldBlocks)
{
    Create(4096);
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(Malloc(3000), nullptr);
    EXPECT_EQ(qel::TlsfGetRegionCount(pool), 5u);
    // TearDown destroys the pool and checks that nothing is outstanding.
}

TEST_F(TlsfPoolTest, NeighboursFreedInAnyOrderMergeIntoOneBlock)
{
    Create(4096);
    void* first = Malloc(64);
    void* second = Malloc(64);
    void* third = Malloc(64);
    void* keep = Malloc(64);
    Free(first);
    Free(third);
    Free(second);

    const auto stats = qel::TlsfGetStats(pool);
    EXPECT_TRUE(stats.consistent);
    EXPECT_EQ(stats.freeBlockCount, 2u) << "the merged three and the region's tail";
    // Three 64-byte blocks and the two headers between them: an exact fit starts where the first did.
    EXPECT_EQ(Malloc(3 * 64 + 2 * 16), first);
    Free(first);
    Free(keep);
    EXPECT_EQ(qel::TlsfGetRegionCount(pool), 0u);
}

TEST_F(TlsfPoolTest, FailuresPrintTheirLineAndReturnNull)
{
    qel::TlsfPool* none = pool;
    const auto create = [&] {
        none = qel::TlsfCreatePool(&CountingSystem::Allocate, &CountingSystem::Release, 4096, 4096);
    };

    CountingSystem::refuseAfter = 0;
    EXPECT_EQ(CaptureStdoutOf(create), "Error allocating pool structure.\n");
    EXPECT_EQ(none, nullptr);

    CountingSystem::refuseAfter = 1;
    EXPECT_EQ(CaptureStdoutOf(create), "Error allocating first region: size=4096\n");
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(CountingSystem::live, 0) << "the pool structure is given back";

    CountingSystem::refuseAfter = -1;
    Create(4096);
    void* filler = Malloc(4000);
    CountingSystem::refuseAfter = 0;
    void* extra = &none;
    EXPECT_EQ(CaptureStdoutOf([&] { extra = Malloc(1000); }), "tlsf: Error allocating new region\n");
    EXPECT_EQ(extra, nullptr);
    Free(filler);
}

TEST(TlsfAllocator, ConstructorThrowsWhenThePoolCannotBeCreated)
{
    for (std::size_t size : { std::size_t { 0 }, std::size_t { 32 }, (std::size_t { 1 } << 30) + 1 })
    {
        SCOPED_TRACE(size);
        (void) CaptureStdoutOf([&] { EXPECT_THROW(qel::TlsfAllocator { size }, std::bad_alloc); });
    }
}

TEST(TlsfAllocator, ReallocateFollowsTheLuaContract)
{
    qel::TlsfAllocator pool(4096);
    EXPECT_EQ(pool.Reallocate(nullptr, 0, 0), nullptr);

    auto* block = static_cast<unsigned char*>(pool.Reallocate(nullptr, 0, 1000));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 1000; ++i)
        block[i] = static_cast<unsigned char>(i * 7);

    EXPECT_EQ(pool.Reallocate(block, 1000, 1000), block);

    // Growing moves the data; the old block is gone.
    auto* grown = static_cast<unsigned char*>(pool.Reallocate(block, 1000, 2000));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7)) << i;

    // A growth that cannot be served leaves the block as it was.
    (void) CaptureStdoutOf([&] { EXPECT_EQ(pool.Reallocate(grown, 2000, 5000), nullptr); });
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7)) << i;

    EXPECT_EQ(pool.Reallocate(grown, 2000, 0), nullptr);
    EXPECT_EQ(pool.GetRegionCount(), 0u);

    // The command thread's release form: the largest size value as old size.
    void* command = pool.Reallocate(nullptr, 0, 200);
    EXPECT_EQ(pool.Reallocate(command, SIZE_MAX, 0), nullptr);
    EXPECT_EQ(pool.GetRegionCount(), 0u);
}

TEST_F(TlsfPoolTest, ShrinkWorksInPlaceWhenNoRegionCanBeAdded)
{
    Create(4096);
    auto* block = static_cast<unsigned char*>(Malloc(4000));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5a, 4000);
    CountingSystem::refuseAfter = 0;

    // The freed tail joins the pool and serves the next request without a new region.
    qel::TlsfShrink(block, 1000, pool);
    EXPECT_EQ(qel::TlsfGetBlockSize(block), 1008u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(block[i], 0x5a) << i;
    void* other = Malloc(2500);
    EXPECT_NE(other, nullptr);
    EXPECT_TRUE(qel::TlsfGetStats(pool).consistent);

    // A shrink too small to free a block changes nothing.
    qel::TlsfShrink(block, 1000 - 8, pool);
    EXPECT_EQ(qel::TlsfGetBlockSize(block), 1008u);

    Free(other);
    qel::TlsfShrink(block, 16, pool); // the tail merges with the free space after it
    const auto stats = qel::TlsfGetStats(pool);
    EXPECT_TRUE(stats.consistent);
    EXPECT_EQ(stats.freeBlockCount, 1u);
    Free(block);
    EXPECT_EQ(qel::TlsfGetRegionCount(pool), 0u);
}

TEST(TlsfAllocator, LuaAllocCallsTheDerivedReallocate)
{
    CountingAllocator pool(4096);
    void* block = qel::TlsfAllocator::LuaAlloc(&pool, nullptr, 0, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(qel::TlsfAllocator::LuaAlloc(&pool, block, 64, 32), block);
    EXPECT_EQ(qel::TlsfAllocator::LuaAlloc(&pool, block, 32, 0), nullptr);
    EXPECT_EQ(pool.calls, 3);
}
