// The streaming engine's cache of returned blocks: found by sample and frames, walked oldest
// first, each sample's blocks linked, under a seeded run of inserts and removals against a plain
// model; and no heap traffic once it has held as many blocks as it holds again.

#include "engine/sample/StreamingBlockCache.h"

#include "StreamingTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace
{
using qel::StreamingBlockCache;
using Key = StreamingBlockCache::Key;
using streamingtest::TestSound;

struct ModelEntry
{
    Key key;
    std::byte* data;
};

/** Empties the cache as the test ends, however it ends: the samples' links must be empty before
    the samples go, as their engine looks at them. */
struct EmptiedAtExit
{
    StreamingBlockCache& cache;
    ~EmptiedAtExit()
    {
        while (! cache.IsEmpty())
            cache.Remove(cache.GetOldest());
    }
};

/** A cache over the blocks of one streamed sample, emptied as the test ends. */
struct OneSampleCache
{
    std::shared_ptr<qel::StreamingEngine> engine = std::make_shared<qel::StreamingEngine>();
    TestSound sound{1, 64, true, 3};
    std::shared_ptr<qel::StreamedSample> sample = sound.Streamed(engine);
    StreamingBlockCache cache;
    EmptiedAtExit emptied{cache};
};

std::byte* DataOf(std::size_t n)
{
    // Never dereferenced: a distinct value per block.
    return reinterpret_cast<std::byte*>((n + 1) * 64);
}

TEST(StreamingBlockCache, AgreesWithAPlainModelThroughASeededRunOfInsertsAndRemovals)
{
    const auto engine = std::make_shared<qel::StreamingEngine>();
    const TestSound sound(1, 64, true, 3);
    std::vector<std::shared_ptr<qel::StreamedSample>> samples;
    for (int i = 0; i < 5; ++i)
        samples.push_back(sound.Streamed(engine));

    for (const std::uint32_t seed : {1u, 2u, 3u, 4u})
    {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        StreamingBlockCache cache;
        const EmptiedAtExit emptied{cache};
        std::list<ModelEntry> model; // oldest first
        std::mt19937 random(seed);
        std::size_t made = 0;

        const auto findInModel = [&](const Key& key)
        { return std::find_if(model.begin(), model.end(), [&](const ModelEntry& e) { return e.key == key; }); };
        // Few samples and nearby frames, so that keys meet in the table's probe runs, and runs
        // that fill the cache far and empty it again, so that removals close gaps everywhere.
        const auto randomKey = [&] {
            return Key{samples[random() % samples.size()].get(), 2048 * (random() % 300),
                       random() % 8 == 0 ? 17u : 2048u};
        };

        for (int step = 0; step < 20000; ++step)
        {
            const bool filling = (step / 2500) % 2 == 0;
            const Key key = randomKey();
            const auto modelled = findInModel(key);
            const StreamingBlockCache::Index found = cache.Find(key);
            ASSERT_EQ(found == StreamingBlockCache::none, modelled == model.end()) << "step " << step;
            if (modelled != model.end())
            {
                ASSERT_EQ(cache.Get(found).data, modelled->data) << "step " << step;
                if (random() % 4 != 0 || ! filling)
                {
                    cache.Remove(found);
                    model.erase(modelled);
                }
            }
            else if (filling || random() % 3 == 0)
            {
                std::byte* const data = DataOf(made++);
                ASSERT_TRUE(cache.Insert(key, data, 100, StreamingBlockCache::Fit::exact));
                model.push_back({key, data});
            }
            else if (! model.empty())
            {
                const StreamingBlockCache::Index oldest = cache.GetOldest();
                ASSERT_EQ(cache.Get(oldest).key, model.front().key) << "step " << step;
                cache.Remove(oldest);
                model.pop_front();
            }
            ASSERT_EQ(cache.GetCount(), model.size());
        }

        // The walk from the oldest, every entry found again, and each sample's own.
        std::vector<std::byte*> walked;
        for (auto entry = cache.GetOldest(); entry != StreamingBlockCache::none; entry = cache.GetNewer(entry))
        {
            walked.push_back(cache.Get(entry).data);
            EXPECT_EQ(cache.Find(cache.Get(entry).key), entry);
        }
        std::vector<std::byte*> expected;
        for (const ModelEntry& e : model)
            expected.push_back(e.data);
        EXPECT_EQ(walked, expected);
        for (const auto& sample : samples)
        {
            std::vector<std::byte*> own, modelOwn;
            for (auto entry = StreamingBlockCache::GetFirstOf(*sample); entry != StreamingBlockCache::none;
                 entry = cache.GetNextOfSample(entry))
            {
                EXPECT_EQ(cache.Get(entry).key.sample, sample.get());
                own.push_back(cache.Get(entry).data);
            }
            for (const ModelEntry& e : model)
                if (e.key.sample == sample.get())
                    modelOwn.push_back(e.data);
            EXPECT_EQ(StreamingBlockCache::GetCountOf(*sample), modelOwn.size());
            std::sort(own.begin(), own.end());
            std::sort(modelOwn.begin(), modelOwn.end());
            EXPECT_EQ(own, modelOwn);
        }

        // Emptied through the samples' links, as a forgotten sample's blocks go.
        for (const auto& sample : samples)
            while (StreamingBlockCache::GetCountOf(*sample) > 0)
                cache.Remove(StreamingBlockCache::GetFirstOf(*sample));
        EXPECT_TRUE(cache.IsEmpty());
        EXPECT_EQ(cache.GetOldest(), StreamingBlockCache::none);
    }
}

TEST(StreamingBlockCache, RemovalsKeepEveryEntryFoundInAHalfFullTable)
{
    // Held between 400 and 511 blocks, the smallest table (1,024 slots) stays half full: probe
    // runs are long and many wrap past its end, where closing a removal's gap takes the other
    // rule. A gap closed wrongly leaves some entry where no probe finds it.
    OneSampleCache fixture;
    StreamingBlockCache& cache = fixture.cache;
    const auto& sample = fixture.sample;
    std::vector<Key> held;
    std::mt19937 random(11);
    std::uint64_t next = 0;
    for (int step = 0; step < 40000; ++step)
    {
        if (held.size() < 400 || (held.size() < 511 && random() % 2 == 0))
        {
            const Key key{sample.get(), 2048 * next++, 2048};
            ASSERT_TRUE(cache.Insert(key, DataOf(next), 100, StreamingBlockCache::Fit::exact));
            held.push_back(key);
        }
        else
        {
            const std::size_t at = random() % held.size();
            const auto entry = cache.Find(held[at]);
            ASSERT_NE(entry, StreamingBlockCache::none) << "step " << step;
            cache.Remove(entry);
            held[at] = held.back();
            held.pop_back();
            for (const Key& key : held)
                ASSERT_NE(cache.Find(key), StreamingBlockCache::none) << "step " << step;
        }
    }
}

TEST(StreamingBlockCache, TurningBlocksOverWithinTheLargestCountSeenAllocatesNothing)
{
    OneSampleCache fixture;
    StreamingBlockCache& cache = fixture.cache;
    const auto& sample = fixture.sample;
    for (std::uint64_t k = 0; k < 3000; ++k)
        ASSERT_TRUE(cache.Insert(Key{sample.get(), 2048 * k, 2048}, DataOf(k), 100, StreamingBlockCache::Fit::exact));

    // As streaming goes on: the oldest block gives its room, a recent one is taken back out and
    // returned again, and a new one is kept.
    std::size_t allocations = 0;
    {
        const qel::test::ScopedAllocationCounter counter;
        for (std::uint64_t k = 3000; k < 20000; ++k)
        {
            cache.Remove(cache.GetOldest());
            const auto again = cache.Find(Key{sample.get(), 2048 * (k - 10), 2048});
            ASSERT_NE(again, StreamingBlockCache::none);
            cache.Remove(again);
            ASSERT_TRUE(cache.Insert(Key{sample.get(), 2048 * (k - 10), 2048}, DataOf(k), 100,
                                     StreamingBlockCache::Fit::exact));
            ASSERT_TRUE(
                cache.Insert(Key{sample.get(), 2048 * k, 2048}, DataOf(k), 100, StreamingBlockCache::Fit::exact));
        }
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(cache.GetCount(), 3000u);
}

} // namespace
