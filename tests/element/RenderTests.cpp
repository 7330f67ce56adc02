// A whole tree rendered from the engine root over the render grid: sample-exact output, parameter
// changes at sub-block boundaries, no allocation and no waiting on the audio thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "element/RenderTestElements.h"
#include "support/AllocationCounter.h"
#include "support/RenderGrid.h"

namespace qel::test
{
namespace
{

constexpr std::uint64_t totalFrames = 8192;

/** Engine "qel" with one tone child whose chain holds a controller-7-to-gain processor. */
struct TestTree
{
    explicit TestTree(const RenderSetup& setup) : driver(totalFrames, setup.sampleRate)
    {
        auto toneOwner = std::make_shared<ToneElement>();
        tone = toneOwner.get();
        auto processorOwner = std::make_shared<VolumeToGainProcessor>(tone);
        processor = processorOwner.get();
        tone->AddEventProcessor(std::move(processorOwner));

        engine.AddProcessingChild(std::move(toneOwner));
        engine.Prepare(static_cast<std::uint16_t>(setup.GetMaxBlockSize()), setup.sampleRate);
        engine.InitOutputBus(0, &driver.bus);
    }

    Engine engine { "qel" };
    ToneElement* tone = nullptr;
    VolumeToGainProcessor* processor = nullptr;
    BlockDriver driver;
};

class RenderGridTest : public ::testing::TestWithParam<RenderSetup>
{
};

TEST_P(RenderGridTest, TreeWritesTheKnownSignalSampleForSample)
{
    const RenderSetup& setup = GetParam();
    TestTree tree(setup);

    ForEachBlock(setup, totalFrames, [&](std::uint64_t, std::uint32_t size) { tree.driver.RenderBlock(tree.engine, size); });

    ASSERT_EQ(tree.driver.rendered, totalFrames);
    for (std::uint64_t n = 0; n < totalFrames; ++n)
    {
        ASSERT_EQ(tree.driver.left[n], ToneSample(n, 0)) << "frame " << n;
        ASSERT_EQ(tree.driver.right[n], ToneSample(n, 1)) << "frame " << n;
    }
    EXPECT_GT(tree.processor->blocks, 0);
}

TEST_P(RenderGridTest, GainChangesLandOnSubBlockBoundaries)
{
    const RenderSetup& setup = GetParam();
    TestTree tree(setup);

    // Controller 7 at 64 arrives at frame 300 (in whichever block holds it) and becomes a gain
    // change through the event processor; the gain then glides towards 64 / 127.
    constexpr std::uint64_t changeAt = 300;
    std::vector<std::uint64_t> blockStarts;
    ForEachBlock(setup, totalFrames, [&](std::uint64_t offset, std::uint32_t size) {
        blockStarts.push_back(offset);
        if (offset <= changeAt && changeAt < offset + size)
            tree.driver.Queue(MakeController(changeAt - offset, 7, 64));
        tree.driver.RenderBlock(tree.engine, size);
    });

    // The gain of each frame, as output / known signal (channel 0; skip near-zero samples).
    std::vector<float> gain(totalFrames, -1.0f);
    for (std::uint64_t n = 0; n < totalFrames; ++n)
        if (std::fabs(ToneSample(n, 0)) > 0.01f)
            gain[n] = tree.driver.left[n] / ToneSample(n, 0);

    // A frame starts a sub-block when it is 32k frames after the start of its block.
    std::vector<bool> subBlockStart(totalFrames, false);
    for (std::size_t b = 0; b < blockStarts.size(); ++b)
    {
        const std::uint64_t end = b + 1 < blockStarts.size() ? blockStarts[b + 1] : totalFrames;
        for (std::uint64_t n = blockStarts[b]; n < end; n += ProcessingElement::subBlockFrames)
            subBlockStart[n] = true;
    }

    std::uint64_t changeBlockStart = 0;
    for (const std::uint64_t start : blockStarts)
        if (start <= changeAt)
            changeBlockStart = start;

    // Between two measured frames the gain may only change where a sub-block starts, only
    // downwards, and not before the block that carried the change.
    float previous = 1.0f;
    std::uint64_t lastMeasured = 0;
    int changes = 0;
    for (std::uint64_t n = 0; n < totalFrames; ++n)
    {
        if (gain[n] < 0.0f)
            continue;

        if (n < changeBlockStart)
        {
            ASSERT_NEAR(gain[n], 1.0f, 1e-6f) << "frame " << n;
        }

        if (std::fabs(gain[n] - previous) > 1e-5f)
        {
            bool boundary = false;
            for (std::uint64_t k = lastMeasured + 1; k <= n; ++k)
                boundary = boundary || subBlockStart[k];
            EXPECT_TRUE(boundary) << "gain changed inside a sub-block before frame " << n;
            EXPECT_LT(gain[n], previous) << "frame " << n;
            EXPECT_GE(n, changeBlockStart);
            ++changes;
        }
        previous = gain[n];
        lastMeasured = n;
    }

    EXPECT_GT(changes, 1) << "the gain glides over several sub-blocks";
    EXPECT_NEAR(previous, 64.0f / 127.0f, 1e-3f) << "the glide has arrived";
}

INSTANTIATE_TEST_SUITE_P(Grid, RenderGridTest, ::testing::ValuesIn(GetRenderSetups()),
                         RenderSetupName<::testing::TestParamInfo<RenderSetup>>);

//==================================================================================================
// Real-time rules of the audio thread.

TEST(RenderRealTime, NothingIsAllocatedAfterTheFirstBlock)
{
    RenderSetup setup;
    setup.name = "allocation";
    setup.sampleRate = 48000.0f;
    setup.blockSizes = { 512, 33, 1, 100, 64 };
    TestTree tree(setup);
    tree.tone->logCalls = true;
    tree.tone->logEvents = true;

    const auto meter = tree.tone->GetOutputMonitoringHelper();
    meter->AcquireBus(0);
    const auto inputMeter = tree.engine.GetMonitoringHelper();

    auto source = std::make_shared<CountingSource>("Counter");
    CountingSource* counter = source.get();
    tree.tone->AddControlSignalSource(std::move(source));

    tree.driver.RenderBlock(tree.engine, 512);

    std::size_t allocations = 0;
    std::size_t block = 1;
    ForEachBlock(setup, totalFrames - 512, [&](std::uint64_t, std::uint32_t size) {
        // Events from the host, posted events from "another thread" and transport commands.
        tree.driver.Queue(MakeController(0, 7, static_cast<int>(block * 13 % 128)));
        tree.driver.Queue(MakeFloatChange(size / 2, ToneElement::GainId(), 0.25f, tree.tone));
        tree.tone->PushPendingEvent(MakeController(0, 7, 100));
        if (block % 3 == 0)
            tree.engine.PostLocate(static_cast<double>(block));

        const ScopedAllocationCounter allocationCounter;
        tree.driver.RenderBlock(tree.engine, size);
        allocations += allocationCounter.GetCount();
        ++block;
    });

    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(counter->renders, 1);
    EXPECT_GT(counter->eventsSeen, 0);
    EXPECT_FALSE(tree.tone->calls.empty());
}

TEST(RenderRealTime, RenderingNeverWaitsForTheTreeLock)
{
    RenderSetup setup;
    setup.name = "lock";
    setup.blockSizes = { 64 };
    TestTree tree(setup);
    tree.tone->logCalls = true;

    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        tree.engine.GetLock().Lock();
        locked.set_value();
        release.get_future().wait();
        tree.engine.GetLock().Unlock();
    });
    locked.get_future().wait();

    // The audio thread must come back at once; a blocking lock would never return here.
    auto rendered = std::async(std::launch::async, [&] {
        for (int i = 0; i < 8; ++i)
            tree.driver.RenderBlock(tree.engine, 64);
    });
    const bool returned = rendered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    holder.join();
    rendered.wait();

    ASSERT_TRUE(returned);
    EXPECT_TRUE(tree.tone->calls.empty()) << "nothing below the root runs while the lock is busy";

    tree.driver.RenderBlock(tree.engine, 64);
    EXPECT_FALSE(tree.tone->calls.empty());
}

} // namespace
} // namespace qel::test
