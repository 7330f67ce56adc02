#include "foundation/TlsfAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
constexpr std::size_t kRegionSize = 64 * 1024;

// One allocation under test: its bytes hold a pattern derived from its tag, so any overlap with
// another block or any corruption by the pool's bookkeeping shows when the pattern is checked.
struct LiveBlock
{
    unsigned char* data;
    std::size_t size;
    std::uint8_t tag;
};

void Fill(const LiveBlock& b)
{
    for (std::size_t i = 0; i < b.size; ++i)
        b.data[i] = static_cast<unsigned char>(b.tag + i * 31);
}

::testing::AssertionResult Intact(const LiveBlock& b, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (b.data[i] != static_cast<unsigned char>(b.tag + i * 31))
            return ::testing::AssertionFailure() << "byte " << i << " of a " << b.size << "-byte block was overwritten";
    return ::testing::AssertionSuccess();
}

std::size_t RandomSize(std::mt19937& rng)
{
    const int bucket = std::uniform_int_distribution<int>(0, 99)(rng);
    if (bucket < 50)
        return std::uniform_int_distribution<std::size_t>(0, 127)(rng);
    if (bucket < 80)
        return std::uniform_int_distribution<std::size_t>(128, 2047)(rng);
    if (bucket < 95)
        return std::uniform_int_distribution<std::size_t>(2048, 16383)(rng);
    return std::uniform_int_distribution<std::size_t>(16384, 60000)(rng);
}

::testing::AssertionResult NoOverlap(std::vector<LiveBlock> blocks)
{
    std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.data < b.data; });
    for (std::size_t i = 1; i < blocks.size(); ++i)
        if (blocks[i - 1].data + qel::TlsfGetBlockSize(blocks[i - 1].data) > blocks[i].data)
            return ::testing::AssertionFailure() << "blocks at " << static_cast<void*>(blocks[i - 1].data) << " and "
                                                 << static_cast<void*>(blocks[i].data) << " overlap";
    return ::testing::AssertionSuccess();
}
} // namespace

// Random allocate / free / reallocate against a list of live blocks, in phases that grow the pool
// over several regions and drain it again. The seed is printed with any failure.
TEST(TlsfStress, RandomOperationsKeepBlocksApartAndCoalesceToAnEmptyPool)
{
    for (const std::uint32_t seed : { 1u, 2u, 3u, 20240607u, 0xC0FFEEu })
    {
        SCOPED_TRACE(::testing::Message() << "seed=" << seed);
        std::mt19937 rng(seed);
        qel::TlsfAllocator pool(kRegionSize);
        std::vector<LiveBlock> live;
        std::uint8_t nextTag = 0;
        std::size_t mostRegions = 0;

        const auto check = [&] {
            const auto stats = pool.GetStats();
            ASSERT_TRUE(stats.consistent);
            ASSERT_EQ(stats.usedBlockCount, live.size());
            ASSERT_EQ(stats.regionCount, pool.GetRegionCount());
            ASSERT_TRUE(NoOverlap(live));
            mostRegions = std::max(mostRegions, stats.regionCount);
        };

        for (int phase = 0; phase < 6; ++phase)
        {
            const bool growing = phase % 2 == 0;
            for (int step = 0; step < 4000; ++step)
            {
                const int op = std::uniform_int_distribution<int>(0, 99)(rng);
                const bool allocate = live.empty() || op < (growing ? 55 : 25);
                const bool reallocate = ! allocate && op >= 80;

                if (allocate)
                {
                    const std::size_t size = RandomSize(rng);
                    auto* data = static_cast<unsigned char*>(pool.Reallocate(nullptr, 0, size));
                    if (size == 0)
                    {
                        ASSERT_EQ(data, nullptr);
                        continue;
                    }
                    ASSERT_NE(data, nullptr) << "size " << size;
                    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(data) % 16, 0u);
                    ASSERT_GE(qel::TlsfGetBlockSize(data), size);
                    live.push_back({ data, size, nextTag++ });
                    Fill(live.back());
                    continue;
                }

                const std::size_t index = std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng);
                LiveBlock block = live[index];
                ASSERT_TRUE(Intact(block, block.size));
                if (reallocate)
                {
                    const std::size_t newSize = RandomSize(rng) + 1;
                    auto* data = static_cast<unsigned char*>(pool.Reallocate(block.data, block.size, newSize));
                    ASSERT_NE(data, nullptr) << block.size << " -> " << newSize;
                    if (newSize <= block.size)
                    {
                        ASSERT_EQ(data, block.data) << "a shrink stays in place";
                    }
                    block.data = data;
                    ASSERT_TRUE(Intact(block, std::min(block.size, newSize)));
                    block.size = newSize;
                    Fill(block);
                    live[index] = block;
                }
                else
                {
                    ASSERT_EQ(pool.Reallocate(block.data, block.size, 0), nullptr);
                    live[index] = live.back();
                    live.pop_back();
                }

                if (step % 128 == 0)
                {
                    check();
                    if (HasFatalFailure())
                        return;
                }
            }
            check();
            if (HasFatalFailure())
                return;
        }

        for (const auto& block : live)
        {
            ASSERT_TRUE(Intact(block, block.size));
            pool.Reallocate(block.data, block.size, 0);
        }
        EXPECT_GT(mostRegions, 3u) << "the run should have needed several regions";
        EXPECT_EQ(pool.GetRegionCount(), 0u) << "every region is given back once empty";
        EXPECT_TRUE(pool.GetStats().consistent);
    }
}
