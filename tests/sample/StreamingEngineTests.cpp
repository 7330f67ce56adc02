// The streaming engine: client counting and its thread, the order in which requests are served,
// the block cache and the memory budget, and letting go of destroyed samples.

#include "StreamingTestSupport.h"

#include "engine/sample/StreamedSample.h"
#include "engine/sample/StreamedSamplePreload.h"
#include "engine/sample/StreamingBlockMemory.h"
#include "engine/sample/StreamingEngine.h"
#include "support/AllocationCounter.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace streamingtest;
using qel::StreamedSample;
using qel::StreamedSamplePreload;
using qel::StreamingEngine;
using qel::StreamingSettings;
using State = StreamingEngine::Block::State;

bool ThreadNamed(const std::string& name)
{
    const juce::Array<juce::File> tasks =
        juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false);
    for (const juce::File& task : tasks)
        if (task.getChildFile("comm").loadFileAsString().trim().toStdString() == name)
            return true;
    return false;
}

// A thread names itself when it begins to run, a moment after it was started.
bool ThreadNamedSoon(const std::string& name)
{
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        if (ThreadNamed(name))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Acquires and requests the block at firstFrame; the test releases it.
StreamingEngine::Block* Request(StreamingEngine& engine, StreamedSample& sample, std::uint64_t firstFrame,
                                StreamingEngine::TimePoint deadline)
{
    StreamingEngine::Block* block =
        engine.AcquireBlock(sample, firstFrame, sample.GetBlockFramesAt(firstFrame));
    EXPECT_NE(block, nullptr);
    if (block != nullptr)
    {
        EXPECT_TRUE(engine.RequestBlock(*block, deadline));
    }
    return block;
}

// Blocks 0 .. count - 1 of frames frames each, requested at once and served.
std::vector<StreamingEngine::Block*> RequestServed(StreamingEngine& engine, StreamedSample& sample, std::uint64_t count,
                                                   std::uint64_t frames)
{
    std::vector<StreamingEngine::Block*> blocks;
    for (std::uint64_t k = 0; k < count; ++k)
        blocks.push_back(Request(engine, sample, k * frames, 0));
    engine.WaitUntilIdle();
    return blocks;
}

TEST(StreamingEngine, ClientsShareOneEngineWhoseThreadRunsWhileAnyIsLeft)
{
    ASSERT_EQ(StreamingEngine::GetClientCount(), 0);
    EXPECT_EQ(StreamingEngine::GetInstance(), nullptr);

    StreamingEngine::AddClient();
    const std::shared_ptr<StreamingEngine> first = StreamingEngine::GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsRunning());
    EXPECT_TRUE(ThreadNamedSoon("StreamingThread"));

    StreamingEngine::AddClient();
    EXPECT_EQ(StreamingEngine::GetInstance(), first);
    StreamingEngine::RemoveClient();
    EXPECT_TRUE(first->IsRunning());

    StreamingEngine::RemoveClient();
    EXPECT_EQ(StreamingEngine::GetInstance(), nullptr);
    EXPECT_FALSE(first->IsRunning());
    EXPECT_FALSE(ThreadNamed("StreamingThread"));

    // An extra removal is ignored; a new first client makes a new engine.
    StreamingEngine::RemoveClient();
    EXPECT_EQ(StreamingEngine::GetClientCount(), 0);
    StreamingEngine::AddClient();
    EXPECT_NE(StreamingEngine::GetInstance(), first);
    StreamingEngine::RemoveClient();
}

TEST(StreamingEngine, ServesEarliestDeadlineFirstAndEqualDeadlinesInArrivalOrder)
{
    const auto engine = RunningEngine();
    const TestSound sound(1, 64 * 10, true, 1);
    const auto sample = sound.Streamed(engine, 64);

    // The first request holds the thread at the shut gate while the others queue up.
    sound.shared->gate->Shut();
    auto* busy = Request(*engine, *sample, 0, 0);
    while (sound.shared->entered.load() == 0)
        std::this_thread::yield();

    const StreamingEngine::TimePoint now = StreamingEngine::Now();
    const struct
    {
        std::uint64_t block;
        double seconds;
    } requests[] = { { 1, 5.0 }, { 2, 1.0 }, { 3, 3.0 }, { 4, 1.0 }, { 5, 2.0 }, { 6, -1.0 }, { 7, 1.0 } };
    std::vector<StreamingEngine::Block*> blocks;
    for (const auto& r : requests)
        blocks.push_back(Request(*engine, *sample, r.block * 64, now + StreamingEngine::FromSeconds(r.seconds)));

    sound.shared->gate->Open();
    engine->WaitUntilIdle();
    // Reads start one frame before each block (its leading guard row); block 0 has none to read.
    const std::vector<std::uint32_t> expected = { 0, 6 * 64 - 1, 2 * 64 - 1, 4 * 64 - 1, 7 * 64 - 1,
                                                  5 * 64 - 1, 3 * 64 - 1, 1 * 64 - 1 };
    EXPECT_EQ(sound.shared->log, expected);

    for (auto* block : blocks)
    {
        EXPECT_EQ(block->GetState(), State::Ready);
        engine->ReleaseBlock(*block);
    }
    engine->ReleaseBlock(*busy);
}

TEST(StreamingEngine, ARequestDueLaterIsServedWithoutAWakeUp)
{
    const auto engine = RunningEngine();
    const TestSound sound(1, 1000, true, 12);
    const auto sample = sound.Streamed(engine, 100);
    engine->WaitUntilIdle(); // the thread is idle now

    // Due in an hour: no wake-up, the thread finds it on its next look at the queues.
    auto* block = Request(*engine, *sample, 0, StreamingEngine::Now() + StreamingEngine::FromSeconds(3600.0));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (block->GetState() == State::Pending && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(block->GetState(), State::Ready);
    engine->ReleaseBlock(*block);
}

TEST(StreamingEngine, BlocksHoldTheirFramesWithOneBeforeAndTwoAfter)
{
    const auto engine = RunningEngine();
    const TestSound sound(2, 100, true, 2);
    const auto sample = sound.Streamed(engine, 40);

    for (std::uint64_t first : { 0, 40, 80 })
    {
        auto* block = Request(*engine, *sample, first, 0);
        engine->WaitUntilIdle();
        ASSERT_EQ(block->GetState(), State::Ready);
        EXPECT_EQ(block->GetFrameCount(), first == 80 ? 20u : 40u);
        const auto* rows = static_cast<const std::int16_t*>(block->GetData());
        for (std::uint32_t row = 0; row < block->GetFrameCount() + 3; ++row)
        {
            const std::int64_t frame = static_cast<std::int64_t>(first) - 1 + row;
            for (std::uint32_t c = 0; c < 2; ++c)
            {
                const std::int16_t expected =
                    frame < 0 || frame >= 100 ? 0 : sound.int16[static_cast<std::size_t>(frame) * 2 + c];
                EXPECT_EQ(rows[row * 2 + c], expected) << "frame " << frame;
            }
        }
        engine->ReleaseBlock(*block);
    }
}

TEST(StreamingEngine, RowsOutsideTheSampleReadAsSilenceWhateverTheMemoryHeld)
{
    // The streaming thread writes blocks into memory that held anything before.
    const auto engine = RunningEngine();
    const TestSound sound(2, 100, true, 4);
    const auto sample = sound.Streamed(engine, 40);

    for (const std::uint64_t first : { 0, 40, 80, 120 })
    {
        const std::uint32_t frames = first >= 100 ? 40 : sample->GetBlockFramesAt(first);
        std::vector<std::int16_t> rows(sample->GetBlockBytes(frames) / sizeof(std::int16_t), 0x5a5a);
        ASSERT_TRUE(sample->ReadBlock(first, frames, rows.data()));
        for (std::uint32_t row = 0; row < frames + 3; ++row)
        {
            const std::int64_t frame = static_cast<std::int64_t>(first) - 1 + row;
            for (std::uint32_t c = 0; c < 2; ++c)
                EXPECT_EQ(rows[row * 2 + c],
                          frame < 0 || frame >= 100 ? 0 : sound.int16[static_cast<std::size_t>(frame) * 2 + c])
                    << "block " << first << ", frame " << frame;
        }
    }
}

TEST(StreamingEngine, GuardFramesAfterTheEndContinueAForwardLoopEndingThere)
{
    const auto engine = RunningEngine();
    TestSound sound(1, 100, false, 3);
    qel::PlaybackOptions options;
    options.loopEnabled = true;
    options.loop = qel::SampleLoop(0, 60, 100);
    sound.properties.SetPlaybackOptions(options);
    const auto sample = sound.Streamed(engine, 64);

    auto* block = Request(*engine, *sample, 64, 0);
    engine->WaitUntilIdle();
    ASSERT_EQ(block->GetState(), State::Ready);
    const auto* rows = static_cast<const float*>(block->GetData());
    // Rows hold frames 63 .. 101: frame 100 is the copy of 60, frame 101 of 61.
    EXPECT_EQ(rows[100 - 63], sound.floats[60]);
    EXPECT_EQ(rows[101 - 63], sound.floats[61]);
    EXPECT_EQ(rows[99 - 63], sound.floats[99]);
    engine->ReleaseBlock(*block);
}

TEST(StreamingEngine, ReturnedBlocksAreCachedAndServedAgainWithoutReading)
{
    const auto engine = RunningEngine();
    const TestSound sound(1, 1000, true, 4);
    const auto sample = sound.Streamed(engine, 100);

    auto* block = Request(*engine, *sample, 300, 0);
    engine->WaitUntilIdle();
    engine->ReleaseBlock(*block);
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetBlocksInUse(), 0u);
    EXPECT_EQ(engine->GetCachedBytes(), sample->GetBlockBytes(100));

    auto* again = Request(*engine, *sample, 300, 0);
    engine->WaitUntilIdle();
    EXPECT_EQ(again->GetState(), State::Ready);
    EXPECT_EQ(sound.shared->reads.load(), 1);
    EXPECT_EQ(engine->GetCacheHits(), 1u);
    EXPECT_EQ(static_cast<const std::int16_t*>(again->GetData())[1], sound.int16[300]);
    engine->ReleaseBlock(*again);
}

TEST(StreamingEngine, HeldBlocksBeyondTheBudgetAreServedAndTheirMemoryGoesBackAfterThem)
{
    // 64 MB holds seven mono float blocks of 2^21 frames (8 MB and 12 bytes each), not eight: the
    // eighth, held by its user, is served all the same, and while held blocks fill the budget
    // nothing returned is kept.
    const auto engine = RunningEngine(StreamingSettings(1, 64.0f));
    constexpr std::uint64_t frames = std::uint64_t { 1 } << 21;
    constexpr std::size_t budget = std::size_t { 64 } << 20;
    TestSound sound(1, 0, false, 5);
    sound.properties.SetFrameCount(static_cast<std::uint32_t>(frames * 12));
    const auto sample = sound.Streamed(engine, frames);
    const std::size_t blockBytes = sample->GetBlockBytes(frames);

    const std::vector<StreamingEngine::Block*> held = RequestServed(*engine, *sample, 8, frames);
    for (std::uint64_t k = 0; k < 8; ++k)
        EXPECT_EQ(held[k]->GetState(), State::Ready) << k;
    EXPECT_EQ(engine->GetHeldBytes(), 8 * blockBytes);
    EXPECT_GT(engine->GetBlockMemoryBytes(), budget);

    engine->ReleaseBlock(*held[7]);
    engine->ReleaseBlock(*held[0]);
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetCachedBytes(), blockBytes) << "only what fits in the budget is kept";
    EXPECT_LE(engine->GetBlockMemoryBytes(), budget);

    // Two more come back into the cache; a new block takes the room of the oldest of them.
    for (std::uint64_t k = 1; k < 3; ++k)
        engine->ReleaseBlock(*held[k]);
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetCachedBytes(), 3 * blockBytes);

    auto* fresh = Request(*engine, *sample, 9 * frames, 0);
    engine->WaitUntilIdle();
    EXPECT_EQ(fresh->GetState(), State::Ready);
    EXPECT_EQ(engine->GetCachedBytes(), 2 * blockBytes);
    EXPECT_LE(engine->GetBlockMemoryBytes(), budget);

    // The oldest (block 0) is gone from the cache, the next one (block 1) is still there.
    const int readsBefore = sound.shared->reads.load();
    auto* second = Request(*engine, *sample, 1 * frames, 0);
    engine->WaitUntilIdle();
    EXPECT_EQ(sound.shared->reads.load(), readsBefore);
    engine->ReleaseBlock(*second);

    engine->ReleaseBlock(*fresh);
    for (std::uint64_t k = 3; k < 7; ++k)
        engine->ReleaseBlock(*held[k]);
}

TEST(StreamingEngine, MemoryKeptForReuseGoesBackWhenTheBudgetNeedsIt)
{
    // Blocks of a destroyed sample leave their slabs empty, kept for the next blocks of their size.
    // Blocks of another size cannot use them: the kept slabs must give way within the 64 MB budget.
    const auto engine = RunningEngine(StreamingSettings(1, 64.0f));
    constexpr std::size_t slab = qel::StreamingBlockMemory::slabBytes;
    {
        TestSound sound(1, 0, false, 6);
        sound.properties.SetFrameCount(160 * 65536);
        const auto sample = sound.Streamed(engine, 65536); // 262,156 bytes a block
        const std::vector<StreamingEngine::Block*> blocks = RequestServed(*engine, *sample, 160, 65536);
        for (StreamingEngine::Block* block : blocks)
            engine->ReleaseBlock(*block);
        engine->WaitUntilIdle();
        EXPECT_EQ(engine->GetCachedBytes(), 160 * sample->GetBlockBytes(65536));
    }
    EXPECT_EQ(engine->GetCachedBytes(), 0u);
    const std::size_t kept = engine->GetBlockMemoryBytes();
    EXPECT_GE(kept, 160 * std::size_t { 262156 });

    TestSound sound(2, 0, false, 7);
    sound.properties.SetFrameCount(200 * 16384);
    const auto sample = sound.Streamed(engine, 16384); // 131,096 bytes a block
    const std::vector<StreamingEngine::Block*> blocks = RequestServed(*engine, *sample, 200, 16384);
    for (StreamingEngine::Block* block : blocks)
        EXPECT_EQ(block->GetState(), State::Ready);
    EXPECT_EQ(engine->GetHeldBytes(), 200 * sample->GetBlockBytes(16384));
    EXPECT_LE(engine->GetBlockMemoryBytes(), (std::size_t { 64 } << 20) + slab);
    EXPECT_LT(engine->GetBlockMemoryBytes(), kept + 200 * sample->GetBlockBytes(16384));
    for (StreamingEngine::Block* block : blocks)
        engine->ReleaseBlock(*block);
}

TEST(StreamingEngine, ALongStreamStaysWithinTheBudgetKeepsThePreloadAndMapsItsMemoryOnce)
{
    // A preloaded sample, then voice after voice reading 16 blocks ahead through another sample
    // until far more than the budget has been read: the preload's blocks stay as they were, no
    // block a voice holds fails, and the memory, once mapped up to the budget, is reused as it is.
    constexpr std::size_t budget = std::size_t { 64 } << 20;
    const auto engine = RunningEngine(StreamingSettings(1, 64.0f));
    const TestSound preloaded(2, 48000, false, 11);
    const auto preloadedSample = preloaded.Streamed(engine);
    qel::StreamedSamplePreload preload(preloadedSample);
    preload.Prepare(qel::StreamedSamplePreload::Range { 0, 48000, false });
    engine->WaitUntilIdle();
    ASSERT_EQ(preload.GetBlockCount(), 3u);
    ASSERT_TRUE(preload.HasArrived());

    constexpr std::uint64_t frames = StreamedSample::defaultBlockFrames;
    constexpr std::uint64_t blocksRead = 3 * budget / (frames * 8); // stereo float: three budgets
    TestSound streamed(2, 0, false, 12);
    streamed.properties.SetFrameCount(static_cast<std::uint32_t>(blocksRead * frames));
    const auto sample = streamed.Streamed(engine);

    std::size_t mapped = 0;
    std::uint64_t shrinks = 0;
    std::vector<StreamingEngine::Block*> ring;
    for (std::uint64_t k = 0; k < blocksRead; k += 16)
    {
        for (std::uint64_t i = k; i < std::min(k + 16, blocksRead); ++i)
            ring.push_back(Request(*engine, *sample, i * frames, 0));
        engine->WaitUntilIdle();
        for (StreamingEngine::Block* block : ring)
            ASSERT_EQ(block->GetState(), State::Ready) << "block " << block->GetFirstFrame() / frames;
        for (StreamingEngine::Block* block : ring)
            engine->ReleaseBlock(*block);
        ring.clear();
        const std::size_t now = engine->GetBlockMemoryBytes();
        ASSERT_LE(now, budget) << "after block " << k;
        shrinks += now < mapped ? 1 : 0;
        mapped = std::max(mapped, now);
    }
    engine->WaitUntilIdle();
    EXPECT_EQ(shrinks, 0u) << "memory went back and was mapped again";
    EXPECT_GT(engine->GetBlockMemoryBytes(), budget - 2 * qel::StreamingBlockMemory::slabBytes);
    EXPECT_GT(engine->GetCachedBytes(), budget / 2) << "the budget serves as cache";
    EXPECT_EQ(engine->GetUnderrunCount(), 0u);

    EXPECT_EQ(preloaded.shared->reads.load(), 3) << "a preloaded block was read again";
    for (std::size_t i = 0; i < preload.GetBlockCount(); ++i)
    {
        const StreamingEngine::Block* block = preload.GetBlock(i);
        ASSERT_EQ(block->GetState(), State::Ready) << i;
        const auto* rows = static_cast<const float*>(block->GetData());
        const auto first = static_cast<std::uint32_t>(block->GetFirstFrame());
        for (std::uint32_t f = 0; f < block->GetFrameCount(); f += 97)
            ASSERT_EQ(rows[(f + 1) * 2 + 1], preloaded.At(first + f, 1)) << "block " << i << " frame " << f;
    }
}

TEST(StreamingEngine, ABlockOfANewSizeOnceTheBudgetIsFullTakesTheRoomOfOneSlab)
{
    // The cache fills the budget with blocks of one size; a block of a size never seen before
    // finds no room of its size: one slab whose blocks are all cached is emptied for it, not the
    // cache.
    constexpr std::size_t budget = std::size_t { 64 } << 20;
    const auto engine = RunningEngine(StreamingSettings(1, 64.0f));
    constexpr std::uint64_t frames = StreamedSample::defaultBlockFrames;
    constexpr std::uint64_t count = 2 * budget / (frames * 8);
    TestSound filling(2, 0, false, 13);
    filling.properties.SetFrameCount(static_cast<std::uint32_t>(count * frames));
    const auto sample = filling.Streamed(engine);
    for (std::uint64_t k = 0; k < count; k += 64)
    {
        std::vector<StreamingEngine::Block*> batch;
        for (std::uint64_t i = k; i < std::min(k + 64, count); ++i)
            batch.push_back(Request(*engine, *sample, i * frames, 0));
        engine->WaitUntilIdle();
        for (StreamingEngine::Block* block : batch)
            engine->ReleaseBlock(*block);
    }
    engine->WaitUntilIdle();
    const std::size_t cachedBefore = engine->GetCachedBytes();
    ASSERT_GT(engine->GetBlockMemoryBytes(), budget - qel::StreamingBlockMemory::slabBytes);

    TestSound odd(1, 0, false, 14);
    odd.properties.SetFrameCount(5000);
    const auto oddSample = odd.Streamed(engine, 1000); // 4,012 bytes a block: a size of its own
    auto* block = Request(*engine, *oddSample, 0, 0);
    engine->WaitUntilIdle();
    EXPECT_EQ(block->GetState(), State::Ready);
    EXPECT_LE(engine->GetBlockMemoryBytes(), budget);
    EXPECT_GE(engine->GetCachedBytes() + qel::StreamingBlockMemory::slabBytes, cachedBefore);
    engine->ReleaseBlock(*block);
}

TEST(StreamingEngine, AnEmptySlabIsMappedAheadOnlyOnceBlocksComeBack)
{
    // Blocks held as preloads stay until their sample goes: after a load nothing is mapped beyond
    // what they take. Once a block comes back (a voice passed it), blocks turn over and one
    // empty slab is kept ready for the next ones.
    constexpr std::size_t slab = qel::StreamingBlockMemory::slabBytes;
    const auto engine = RunningEngine();
    TestSound sound(2, 0, false, 15);
    sound.properties.SetFrameCount(8 * StreamedSample::defaultBlockFrames);
    const auto sample = sound.Streamed(engine);
    const std::vector<StreamingEngine::Block*> blocks =
        RequestServed(*engine, *sample, 8, StreamedSample::defaultBlockFrames);
    ASSERT_EQ(engine->GetBlockMemoryBytes(), slab);
    // The idle thread maps ahead between its looks at the queues: a few of them pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetBlockMemoryBytes(), slab) << "nothing mapped ahead of held blocks";

    engine->ReleaseBlock(*blocks[0]);
    for (int attempt = 0; attempt < 5000 && engine->GetBlockMemoryBytes() < 2 * slab; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(engine->GetBlockMemoryBytes(), 2 * slab);
    for (std::size_t k = 1; k < blocks.size(); ++k)
        engine->ReleaseBlock(*blocks[k]);
}

// Voices of one sample playing the same part hold one record, read once; a failed record, or one
// whose users all let go, is not shared, and neither are other frames of the sample or the same
// frames of another sample.
TEST(StreamingEngine, UsersOfTheSameFramesShareOneRecordWhileAnyHoldsIt)
{
    const auto engine = RunningEngine();
    const TestSound sound(1, 1000, true, 11);
    const auto sample = sound.Streamed(engine, 100);
    const auto other = sound.Streamed(engine, 100);

    auto* first = Request(*engine, *sample, 300, StreamingEngine::Now() + StreamingEngine::FromSeconds(60.0));
    auto* second = Request(*engine, *sample, 300, 0);
    EXPECT_EQ(second, first);
    auto* elsewhere = Request(*engine, *sample, 400, 0);
    auto* ofOther = Request(*engine, *other, 300, 0);
    EXPECT_NE(elsewhere, first);
    EXPECT_NE(ofOther, first);
    engine->WaitUntilIdle();
    EXPECT_EQ(first->GetState(), State::Ready);
    EXPECT_EQ(sound.shared->reads.load(), 3);
    EXPECT_EQ(engine->GetBlocksInUse(), 3u);

    // One user lets go: the other still reads the block; a third shares it, Ready at once.
    engine->ReleaseBlock(*first);
    engine->WaitUntilIdle();
    EXPECT_EQ(second->GetState(), State::Ready);
    EXPECT_EQ(static_cast<const std::int16_t*>(second->GetData())[1], sound.int16[300]);
    auto* third = Request(*engine, *sample, 300, 0);
    EXPECT_EQ(third, second);
    engine->ReleaseBlock(*second);
    engine->ReleaseBlock(*third);
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetBlocksInUse(), 2u);

    // All let go: the next user has a record of its own, served from the cache.
    auto* again = Request(*engine, *sample, 300, 0);
    engine->WaitUntilIdle();
    EXPECT_EQ(again->GetState(), State::Ready);
    EXPECT_EQ(sound.shared->reads.load(), 3);
    EXPECT_EQ(engine->GetCacheHits(), 1u);
    for (auto* block : { again, elsewhere, ofOther })
        engine->ReleaseBlock(*block);

    // A failed record (frames the reader does not have) is read again by the next user.
    TestSound shortSound(1, 500, true, 12);
    shortSound.properties.SetFrameCount(800);
    const auto lying = std::make_shared<StreamedSample>(
        std::make_unique<MemoryFrameReader>(shortSound.properties, shortSound.int16, shortSound.floats, shortSound.shared),
        engine);
    lying->SetBlockFrames(100);
    auto* failed = Request(*engine, *lying, 600, 0);
    engine->WaitUntilIdle();
    ASSERT_EQ(failed->GetState(), State::Failed);
    auto* retried = Request(*engine, *lying, 600, 0);
    EXPECT_NE(retried, failed);
    engine->WaitUntilIdle();
    engine->ReleaseBlock(*failed);
    engine->ReleaseBlock(*retried);
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetBlocksInUse(), 0u);
}

// Threads taking and letting go of a few blocks of one sample at once, as voices of one sample do
// from the audio thread and preloads from the message thread: every block a thread holds gives
// the sample's frames once ready, and every record comes back in the end.
TEST(StreamingEngine, ConcurrentUsersOfTheSameFramesEachReadTheirFrames)
{
    const auto engine = RunningEngine();
    const TestSound sound(1, 4000, true, 13);
    const auto sample = sound.Streamed(engine, 100);
    std::atomic<int> wrong { 0 };
    std::atomic<int> unserved { 0 };
    std::vector<std::thread> users;
    for (std::uint32_t seed = 0; seed < 4; ++seed)
        users.emplace_back([&, seed] {
            std::mt19937 random(seed);
            for (int round = 0; round < 300; ++round)
            {
                std::vector<StreamingEngine::Block*> held;
                for (int k = 0; k < 3; ++k)
                {
                    const std::uint64_t first = 100 * (random() % 4);
                    StreamingEngine::Block* block = engine->AcquireBlock(*sample, first, 100);
                    if (block == nullptr)
                        continue;
                    (void) engine->RequestBlock(*block, 0);
                    held.push_back(block);
                }
                for (StreamingEngine::Block* block : held)
                {
                    for (int spin = 0; spin < 100000 && block->GetState() == State::Pending; ++spin)
                        std::this_thread::yield();
                    if (! block->IsReady())
                    {
                        ++unserved;
                        continue;
                    }
                    const auto* rows = static_cast<const std::int16_t*>(block->GetData());
                    const std::uint64_t first = block->GetFirstFrame();
                    for (std::uint64_t f = 0; f < 100; ++f)
                        if (rows[1 + f] != sound.int16[first + f])
                            ++wrong;
                }
                for (StreamingEngine::Block* block : held)
                    engine->ReleaseBlock(*block);
            }
        });
    for (std::thread& user : users)
        user.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(unserved.load(), 0);
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetBlocksInUse(), 0u);
    EXPECT_LT(sound.shared->reads.load(), 4 * 300 * 3) << "some were shared or cached";
}

TEST(StreamingEngine, UnreadableBlocksFail)
{
    const auto engine = RunningEngine();
    TestSound sound(1, 500, true, 6);
    // The reader knows 500 frames; the properties claim more, as a truncated file would.
    sound.properties.SetFrameCount(800);
    const auto lying = std::make_shared<StreamedSample>(
        std::make_unique<MemoryFrameReader>(sound.properties, sound.int16, sound.floats, sound.shared), engine);
    lying->SetBlockFrames(100);

    auto* fine = Request(*engine, *lying, 300, 0);
    auto* past = Request(*engine, *lying, 600, 0);
    engine->WaitUntilIdle();
    EXPECT_EQ(fine->GetState(), State::Ready);
    EXPECT_EQ(past->GetState(), State::Failed);
    engine->ReleaseBlock(*fine);
    engine->ReleaseBlock(*past);
}

TEST(StreamingEngine, DestroyingASampleFreesItsCachedBlocks)
{
    const auto engine = RunningEngine();
    const TestSound sound(2, 1000, false, 7);
    auto sample = sound.Streamed(engine, 100);
    for (std::uint64_t first : { 0, 100, 200 })
    {
        auto* block = Request(*engine, *sample, first, 0);
        engine->WaitUntilIdle();
        engine->ReleaseBlock(*block);
    }
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetCachedBytes(), 3 * sample->GetBlockBytes(100));
    sample.reset();
    EXPECT_EQ(engine->GetCachedBytes(), 0u);

    // With the thread stopped the engine lets go at once.
    auto other = sound.Streamed(engine, 100);
    engine->Stop();
    other.reset();
    EXPECT_EQ(engine->GetBlocksInUse(), 0u);
}

// Waits, within a generous bound, until the sound's readers have rested count times.
bool RestsReach(const TestSound& sound, int count)
{
    for (int attempt = 0; attempt < 2000 && sound.shared->rests.load() < count; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return sound.shared->rests.load() >= count;
}

TEST(StreamingEngine, AReaderLeftUnreadRestsAndReadsOnAfterIt)
{
    const auto engine = RunningEngine();
    const TestSound sound(1, 1000, true, 13);
    const auto sample = sound.Streamed(engine, 100);

    auto* block = Request(*engine, *sample, 0, 0);
    engine->WaitUntilIdle();
    engine->ReleaseBlock(*block);
    ASSERT_TRUE(RestsReach(sound, 1)) << "a preloaded sample waiting for its voices gives its reader's memory back";

    auto* later = Request(*engine, *sample, 500, 0);
    engine->WaitUntilIdle();
    ASSERT_EQ(later->GetState(), State::Ready);
    EXPECT_EQ(static_cast<const std::int16_t*>(later->GetData())[1], sound.int16[500]);
    engine->ReleaseBlock(*later);
    EXPECT_TRUE(RestsReach(sound, 2)) << "a reader read again rests again";

    // A sample destroyed while its reader is awake leaves nothing behind for the next round of
    // rests, which the other sample's rest then runs (the sanitizer build would catch a pointer
    // to the destroyed sample).
    const TestSound otherSound(1, 1000, true, 14);
    auto gone = sound.Streamed(engine, 100);
    const auto other = otherSound.Streamed(engine, 100);
    auto* goneBlock = Request(*engine, *gone, 0, 0);
    auto* otherBlock = Request(*engine, *other, 0, 0);
    engine->WaitUntilIdle();
    engine->ReleaseBlock(*goneBlock);
    engine->ReleaseBlock(*otherBlock);
    gone.reset();
    EXPECT_TRUE(RestsReach(otherSound, 1));
}

TEST(StreamingEngine, APreloadsReaderRestsOnceItsLastBlockIsRead)
{
    // No waiting for the idle reader's rest: what a loaded program holds before its first note
    // is what it holds once the preloads have arrived.
    const auto engine = RunningEngine();
    const TestSound sound(2, 48000, true, 15);
    const auto sample = sound.Streamed(engine, 2048);
    StreamedSamplePreload preload(sample);
    preload.Prepare(StreamedSamplePreload::Range { 0, 48000, false });
    const auto blocks = static_cast<int>(preload.GetBlockCount());
    ASSERT_GE(blocks, 2);
    engine->WaitUntilIdle();
    ASSERT_TRUE(preload.HasArrived());
    EXPECT_EQ(sound.shared->rests.load(), 1);
    EXPECT_EQ(sound.shared->readsAtRest.load(), blocks) << "rested after the preload's last read, not before";

    // A voice reading on wakes the reader, which reads as before and rests again once unread.
    auto* onward = Request(*engine, *sample, 2048 * static_cast<std::uint64_t>(blocks), 0);
    engine->WaitUntilIdle();
    ASSERT_EQ(onward->GetState(), State::Ready);
    EXPECT_EQ(static_cast<const std::int16_t*>(onward->GetData())[2], sound.int16[4096 * static_cast<std::size_t>(blocks)]);
    engine->ReleaseBlock(*onward);
    EXPECT_TRUE(RestsReach(sound, 2));

    // A preload prepared again rests its reader again.
    preload.Prepare(StreamedSamplePreload::Range { 4096, 48000, false });
    engine->WaitUntilIdle();
    EXPECT_EQ(sound.shared->rests.load(), 3);
    EXPECT_EQ(sound.shared->readsAtRest.load(), sound.shared->reads.load());
}

TEST(StreamingEngine, DestroyingASampleLeavesTheBlocksOfOthers)
{
    const auto engine = RunningEngine();
    const TestSound sound(1, 1000, true, 11);
    auto gone = sound.Streamed(engine, 100);
    const auto kept = sound.Streamed(engine, 100);
    // Cached blocks of both samples, taken in turn; one held block of each.
    for (std::uint64_t first : { 0, 100, 200, 300 })
        for (StreamedSample* sample : { gone.get(), kept.get() })
        {
            auto* block = Request(*engine, *sample, first, 0);
            engine->WaitUntilIdle();
            engine->ReleaseBlock(*block);
        }
    auto* goneHeld = Request(*engine, *gone, 400, 0);
    auto* keptHeld = Request(*engine, *kept, 400, 0);
    engine->WaitUntilIdle();
    const std::size_t blockBytes = kept->GetBlockBytes(100);
    ASSERT_EQ(engine->GetCachedBytes(), 8 * blockBytes);

    gone.reset();
    EXPECT_EQ(engine->GetCachedBytes(), 4 * blockBytes);
    EXPECT_EQ(keptHeld->GetState(), State::Ready);
    EXPECT_EQ(goneHeld->GetState(), State::Ready); // its data stays valid for its holder
    const std::uint64_t hits = engine->GetCacheHits();
    for (std::uint64_t first : { 0, 100, 200, 300 })
    {
        auto* block = Request(*engine, *kept, first, 0);
        engine->WaitUntilIdle();
        EXPECT_EQ(block->GetState(), State::Ready);
        engine->ReleaseBlock(*block);
    }
    EXPECT_EQ(engine->GetCacheHits(), hits + 4);

    // The held block of the destroyed sample is freed, not cached, when it comes back.
    engine->ReleaseBlock(*goneHeld);
    engine->ReleaseBlock(*keptHeld);
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetCachedBytes(), 5 * blockBytes);
    EXPECT_EQ(engine->GetBlocksInUse(), 0u);
}

TEST(StreamingEngine, ASampleDestroyedUnderALiveBlockFailsThatBlock)
{
    const auto engine = RunningEngine();
    const TestSound sound(1, 1000, true, 8);
    auto sample = sound.Streamed(engine, 100);
    sound.shared->gate->Shut();
    auto* busy = Request(*engine, *sample, 0, 0);
    while (sound.shared->entered.load() == 0)
        std::this_thread::yield();
    auto* waiting = Request(*engine, *sample, 100, 0);

    // The destructor waits for the thread, which is held at the gate: open it from elsewhere.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sound.shared->gate->Open();
    });
    sample.reset();
    opener.join();
    EXPECT_EQ(waiting->GetState(), State::Failed);
    engine->ReleaseBlock(*waiting);
    engine->ReleaseBlock(*busy);
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetBlocksInUse(), 0u);
    EXPECT_EQ(engine->GetCachedBytes(), 0u);
}

TEST(StreamingEngine, BlockOperationsNeitherAllocateNorWait)
{
    const auto engine = RunningEngine();
    const TestSound sound(2, 10000, true, 9);
    const auto sample = sound.Streamed(engine, 256);
    sound.shared->gate->Shut();

    std::size_t allocations = 0;
    {
        const qel::test::ScopedAllocationCounter counter;
        for (std::uint64_t k = 0; k < 20; ++k)
        {
            StreamingEngine::Block* block = engine->AcquireBlock(*sample, k * 256, 256);
            ASSERT_NE(block, nullptr);
            engine->RetainBlock(*block);
            EXPECT_TRUE(engine->RequestBlock(*block, StreamingEngine::Now()));
            engine->ReleaseBlock(*block);
            engine->ReleaseBlock(*block);
            engine->CountUnderrun();
        }
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(engine->GetUnderrunCount(), 20u);
    sound.shared->gate->Open();
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetBlocksInUse(), 0u);
}

TEST(StreamingEngine, ThePoolsHoldThirtyTwoThousandSevenHundredSixtyEightRecords)
{
    const auto engine = std::make_shared<StreamingEngine>(); // not started: nothing is served
    const TestSound sound(1, 40000, true, 10);
    const auto sample = sound.Streamed(engine, 1);

    // Frames of their own each: records of the same frames would be shared.
    std::vector<StreamingEngine::Block*> blocks;
    while (StreamingEngine::Block* block = engine->AcquireBlock(*sample, blocks.size(), 1))
        blocks.push_back(block);
    EXPECT_EQ(blocks.size(), StreamingEngine::blockRecordCount);

    std::size_t requested = 0;
    for (StreamingEngine::Block* block : blocks)
        requested += engine->RequestBlock(*block, 0) ? 1 : 0;
    EXPECT_EQ(requested, StreamingEngine::requestRecordCount);

    // Started now, the thread serves every queued request.
    engine->Start();
    engine->WaitUntilIdle();
    EXPECT_TRUE(std::all_of(blocks.begin(), blocks.end(), [](auto* block) { return block->IsReady(); }));
    for (StreamingEngine::Block* block : blocks)
        engine->ReleaseBlock(*block);
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetBlocksInUse(), 0u);
}

} // namespace
