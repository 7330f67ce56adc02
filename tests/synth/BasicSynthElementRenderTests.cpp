#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>

#include "engine/synth/AuxEffect.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/BusRouter.h"
#include "plugin/bus/MonitoringHelper.h"
#include "support/AllocationCounter.h"
#include "support/RenderGrid.h"
#include "tests/synth/SynthTestElements.h"

namespace qel
{
namespace
{

using test::DcSource;
using test::ForEachBlock;
using test::GetRenderSetups;
using test::RenderSetup;
using test::RenderSetupName;
using test::ScaleEffect;
using test::BlockDriver;
using test::TestSynthNode;

const BasicSynthElement::ParameterIds& BasicSynthElementRenderIds()
{
    return BasicSynthElement::GetParameterIds();
}

struct Block
{
    std::uint64_t start;
    std::uint32_t size;
};

std::vector<Block> BlocksOf(const RenderSetup& setup, std::uint64_t total)
{
    std::vector<Block> blocks;
    ForEachBlock(setup, total, [&blocks](std::uint64_t start, std::uint32_t size) { blocks.push_back({ start, size }); });
    return blocks;
}

class SynthElementGrid : public ::testing::TestWithParam<RenderSetup>
{
protected:
    void SetUp() override
    {
        auto a = std::make_shared<DcSource>(0.25f, "A");
        auto b = std::make_shared<DcSource>(0.125f, "B");
        root.AddSynthChild(a);
        root.AddSynthChild(b);
        driver.Attach(root, static_cast<std::uint16_t>(GetParam().GetMaxBlockSize()), GetParam().sampleRate);
    }

    static constexpr std::uint64_t totalFrames = 4000;
    BlockDriver driver { totalFrames, 48000.0f }; // outlives the root, whose output it holds
    TestSynthNode root { "Root" };
};

TEST_P(SynthElementGrid, ChildrenSumIntoTheOutputWithGain)
{
    root.SetFloatParameter(BasicSynthElementRenderIds().gain, 0.5f);
    ForEachBlock(GetParam(), totalFrames, [this](std::uint64_t, std::uint32_t size) { driver.RenderBlock(root, size); });

    for (std::uint64_t n = 0; n < totalFrames; ++n)
    {
        ASSERT_FLOAT_EQ(driver.left[n], 0.1875f) << "frame " << n;
        ASSERT_FLOAT_EQ(driver.right[n], 0.1875f) << "frame " << n;
    }
}

TEST_P(SynthElementGrid, MuteFadesOutOverOneBlockAndBackInOverOne)
{
    const std::vector<Block> blocks = BlocksOf(GetParam(), totalFrames);
    ASSERT_GE(blocks.size(), 6u);
    const std::size_t muteAt = 2;
    const std::size_t unmuteAt = 4;

    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        if (i == muteAt)
            root.SetBoolParameter(BasicSynthElementRenderIds().mute, true);
        if (i == unmuteAt)
            root.SetBoolParameter(BasicSynthElementRenderIds().mute, false);
        driver.RenderBlock(root, blocks[i].size);
    }

    constexpr float dc = 0.375f;
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        const Block& block = blocks[i];
        for (std::uint32_t k = 0; k < block.size; ++k)
        {
            const float ramp = static_cast<float>(k) / static_cast<float>(block.size);
            float expected = dc;
            if (i == muteAt)
                expected = dc * (1.0f - ramp);
            else if (i > muteAt && i < unmuteAt)
                expected = 0.0f;
            else if (i == unmuteAt)
                expected = dc * ramp;
            ASSERT_NEAR(driver.left[block.start + k], expected, 1e-6f) << "block " << i << " frame " << k;
        }
    }
}

TEST_P(SynthElementGrid, InsertChainProcessesTheMixBusUnlessBypassed)
{
    auto insert = std::make_shared<ScaleEffect>(0.5f);
    root.AddInsert(insert);
    const std::vector<Block> blocks = BlocksOf(GetParam(), totalFrames);
    const std::size_t bypassAt = blocks.size() / 2;

    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        if (i == bypassAt)
            root.SetBypassInsertFX(true);
        driver.RenderBlock(root, blocks[i].size);
    }

    EXPECT_EQ(insert->renders, static_cast<int>(bypassAt));
    EXPECT_FLOAT_EQ(driver.left[blocks[bypassAt].start - 1], 0.1875f);
    EXPECT_FLOAT_EQ(driver.left[blocks[bypassAt].start], 0.375f);
}

INSTANTIATE_TEST_SUITE_P(Grid, SynthElementGrid, ::testing::ValuesIn(GetRenderSetups()),
                         RenderSetupName<::testing::TestParamInfo<RenderSetup>>);

//==================================================================================================

TEST(SynthElementRender, InsertChainHeldByAnotherThreadIsSkippedWithoutWaiting)
{
    BlockDriver driver(128);
    TestSynthNode root("Root");
    auto insert = std::make_shared<ScaleEffect>(0.5f);
    root.AddSynthChild(std::make_shared<DcSource>(0.5f));
    root.AddInsert(insert);
    driver.Attach(root, 64, 48000.0f);

    std::promise<void> locked;
    std::promise<void> release;
    std::thread editor([&] {
        root.GetInsertLock().Lock();
        locked.set_value();
        release.get_future().wait();
        root.GetInsertLock().Unlock();
    });
    locked.get_future().wait();

    driver.RenderBlock(root, 64); // would hang here if the audio thread waited for the lock
    release.set_value();
    editor.join();
    driver.RenderBlock(root, 64);

    EXPECT_EQ(insert->renders, 1);
    EXPECT_FLOAT_EQ(driver.left[0], 0.5f);   // passed through unprocessed
    EXPECT_FLOAT_EQ(driver.left[64], 0.25f); // processed again
}

TEST(SynthElementRender, NodeWithoutMainOutputRendersNothingBelowIt)
{
    TestSynthNode root("Root");
    auto child = std::make_shared<TestSynthNode>("Part");
    auto insert = std::make_shared<ScaleEffect>();
    child->AddInsert(insert);
    root.AddSynthChild(child);
    root.Prepare(64, 48000.0f);

    RenderContext context;
    root.Render(context, 64);
    EXPECT_EQ(insert->renders, 0);
}

/** A child node sending into an aux of the root: root output = child's own signal + aux return. */
struct SendTree
{
    SendTree()
    {
        auto childNode = std::make_shared<TestSynthNode>("Part");
        child = childNode.get();
        child->AddSynthChild(std::make_shared<DcSource>(0.5f));
        auto sendRouter = std::make_shared<BusRouter>(String());
        router = sendRouter.get();
        child->AddBusRouter(sendRouter);
        router->SetDestination("../../Aux0");
        router->SetFloatParameter(BusRouter::RegisterParameters().gain, 0.5f);

        auto auxEffect = std::make_shared<AuxEffect>(String());
        aux = auxEffect.get();
        root.AddAux(auxEffect);
        aux->AddInsert(std::make_shared<ScaleEffect>(1.0f)); // an active insert makes the return heard

        root.AddSynthChild(childNode);
        driver.Attach(root, 64, 48000.0f);
    }

    BlockDriver driver { 256 };
    TestSynthNode root { "Root" };
    TestSynthNode* child = nullptr;
    BusRouter* router = nullptr;
    AuxEffect* aux = nullptr;
};

TEST(SynthElementRender, PostFaderSendFollowsTheOwnersGainAndPreFaderIgnoresIt)
{
    SendTree tree;
    ASSERT_NE(tree.router->GetDestinationBus(), nullptr);
    EXPECT_EQ(tree.router->GetDestinationBus(), tree.root.GetAuxBus(0));

    tree.child->SetFloatParameter(BasicSynthElementRenderIds().gain, 0.5f);
    tree.driver.RenderBlock(tree.root, 64);
    // Child 0.5 x 0.5 directly, plus its post-fader send 0.25 x 0.5 through the aux.
    EXPECT_FLOAT_EQ(tree.driver.left[0], 0.25f + 0.125f);

    tree.router->SetBoolParameter(BusRouter::RegisterParameters().preFader, true);
    tree.driver.RenderBlock(tree.root, 64);
    EXPECT_FLOAT_EQ(tree.driver.left[64], 0.25f + 0.25f);

    tree.child->SetFloatParameter(BasicSynthElementRenderIds().gain, 0.0f);
    tree.driver.RenderBlock(tree.root, 64);
    EXPECT_FLOAT_EQ(tree.driver.left[128], 0.25f); // the pre-fader send alone

    tree.router->SetBoolParameter(BusRouter::RegisterParameters().preFader, false);
    tree.driver.RenderBlock(tree.root, 64);
    EXPECT_FLOAT_EQ(tree.driver.left[192], 0.0f);
}

TEST(SynthElementRender, MutedNodeStillFeedsItsRoutersInTheBasePath)
{
    SendTree tree;
    tree.child->SetMute(true);
    tree.driver.RenderBlock(tree.root, 64); // fade-out block
    tree.driver.RenderBlock(tree.root, 64);
    EXPECT_FLOAT_EQ(tree.driver.left[64], 0.25f); // only the send (0.5 x 0.5) reaches the root
}

TEST(SynthElementRender, MeterGetsThePostFaderSignalAndIsHandedBackToTheMessageThread)
{
    BlockDriver driver(256);
    TestSynthNode root("Root");
    root.AddSynthChild(std::make_shared<DcSource>(0.5f));
    driver.Attach(root, 64, 48000.0f);
    root.SetFloatParameter(BasicSynthElementRenderIds().gain, 0.5f);

    std::shared_ptr<MonitoringHelper> meter = root.GetOutputMonitoringHelper();
    meter->AcquireBus(0);
    const std::weak_ptr<MonitoringHelper> watch = meter;
    std::thread([&] { driver.RenderBlock(root, 64); }).join();

    std::array<float, 2> peaks {};
    ASSERT_TRUE(meter->GetPeak(0, peaks.data()));
    EXPECT_FLOAT_EQ(peaks[0], 0.25f);

    meter->ReleaseBus(0);
    meter.reset();
    std::thread([&] { driver.RenderBlock(root, 64); }).join();
    EXPECT_FALSE(watch.expired()) << "not destroyed on the audio thread";
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // the hand-over message arrives

    EXPECT_TRUE(watch.expired());
}

TEST(SynthElementRender, NoAllocationWhileRenderingAfterTheFirstBlocks)
{
    SendTree tree;
    auto transposed = std::make_shared<TestSynthNode>("Transposed");
    transposed->SetTransposeOctaves(1);
    auto muted = std::make_shared<TestSynthNode>("Muted");
    muted->SetMidiMute(true);
    tree.child->AddSynthChild(transposed);
    tree.child->AddSynthChild(muted);
    const std::shared_ptr<MonitoringHelper> meter = tree.root.GetOutputMonitoringHelper();
    const std::shared_ptr<MonitoringHelper> auxMeter = tree.aux->GetOutputMonitoringHelper();

    BlockDriver& driver = tree.driver;
    auto queueNotes = [&driver] {
        driver.Queue(test::MakeNote(EventType::NoteOn, 3, 60));
        driver.Queue(test::MakeNote(EventType::NoteOff, 40, 60));
        driver.Queue(test::MakeControl(10, 64, 127));
    };

    for (int i = 0; i < 2; ++i)
    {
        queueNotes();
        driver.RenderBlock(tree.root, 32);
    }

    const test::ScopedAllocationCounter counter;
    queueNotes();
    driver.RenderBlock(tree.root, 32);
    tree.child->SetMute(true);
    driver.RenderBlock(tree.root, 32);
    queueNotes();
    driver.RenderBlock(tree.root, 32);
    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace
} // namespace qel
