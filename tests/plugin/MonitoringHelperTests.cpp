// The metering tap: enabling buses, capturing blocks on the audio thread, silence bookkeeping
// and the peak of the last 50 ms.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "plugin/bus/MonitoringHelper.h"

namespace qel::test
{
namespace
{

/** A helper whose owner reports the given layouts, one per output. */
struct Meter
{
    explicit Meter(std::vector<ChannelSetType> outputs, float rate)
        : layouts(std::move(outputs)),
          helper([this](std::uint32_t index) { return index < layouts.size() ? layouts[index] : ChannelSetType::Empty; },
                 MonitoringTap::AfterProcessing)
    {
        helper.SetNumBuses(static_cast<std::uint32_t>(layouts.size()));
        helper.SetSampleRate(rate);
    }

    void Capture(std::uint32_t bus, std::vector<float> left, std::vector<float> right = {})
    {
        if (right.empty())
            right = left;
        const float* channels[] = { left.data(), right.data() };
        helper.Capture(bus, static_cast<std::uint32_t>(left.size()), channels, false);
    }

    std::vector<float> Peak(std::uint32_t bus)
    {
        std::vector<float> values(helper.GetNumChannels(bus), -1.0f);
        helper.GetPeak(bus, values.data());
        return values;
    }

    std::vector<ChannelSetType> layouts;
    MonitoringHelper helper;
};

TEST(MonitoringHelper, ConstantSignalGivesItsPeakOverTheLastWindow)
{
    Meter m({ ChannelSetType::Stereo }, 44100.0f);
    m.helper.AcquireBus(0);
    ASSERT_TRUE(m.helper.IsBusEnabled(0));

    m.Capture(0, std::vector<float>(3000, 0.9f));
    m.Capture(0, std::vector<float>(2205, 0.5f), std::vector<float>(2205, -0.25f));
    EXPECT_EQ(m.Peak(0), (std::vector<float> { 0.5f, 0.25f })) << "only the last 2,205 frames count";
}

TEST(MonitoringHelper, SilenceEmptiesTheRingAfterOneSecond)
{
    Meter m({ ChannelSetType::Mono }, 1000.0f); // a 1,000-sample ring, a 50-sample window
    m.helper.AcquireBus(0);
    EXPECT_EQ(m.Peak(0), (std::vector<float> { 0.0f }));

    m.Capture(0, std::vector<float>(500, 1.0f));
    m.helper.Capture(0, 20, nullptr, true);
    EXPECT_EQ(m.Peak(0), (std::vector<float> { 1.0f })) << "silence recorded behind the signal";

    for (int i = 0; i < 49; ++i)
        m.helper.Capture(0, 20, nullptr, true);
    EXPECT_EQ(m.Peak(0), (std::vector<float> { 0.0f }));

    // A non-silent block of 0 frames ends the silence without writing anything.
    m.Capture(0, {});
    EXPECT_EQ(m.Peak(0), (std::vector<float> { 0.0f }));
}

TEST(MonitoringHelper, BlocksLongerThanTheRingKeepTheirEnd)
{
    Meter m({ ChannelSetType::Mono }, 100.0f); // ring of 100, window of 5
    m.helper.AcquireBus(0);
    std::vector<float> ramp(250);
    for (std::size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = static_cast<float>(k) / 250.0f;
    m.Capture(0, ramp);
    EXPECT_EQ(m.Peak(0), (std::vector<float> { 249.0f / 250.0f }));

    Meter slow({ ChannelSetType::Mono }, 19.0f);
    slow.helper.AcquireBus(0);
    slow.Capture(0, std::vector<float>(10, 1.0f));
    EXPECT_EQ(slow.Peak(0), (std::vector<float> { 0.0f })) << "below 20 Hz the window is empty";
}

TEST(MonitoringHelper, EnablingCountsReadersAndResetFollowsTheNewLayout)
{
    Meter m({ ChannelSetType::Mono, ChannelSetType::Stereo }, 48000.0f);
    m.helper.Capture(0, 16, nullptr, false); // disabled: nothing happens
    EXPECT_FALSE(m.helper.IsBusEnabled(0));

    m.helper.AcquireBus(0);
    m.helper.AcquireBus(0);
    m.helper.ReleaseBus(0);
    EXPECT_TRUE(m.helper.IsBusEnabled(0));
    m.helper.ReleaseBus(0);
    EXPECT_FALSE(m.helper.IsBusEnabled(0));

    m.helper.AcquireBus(0);
    EXPECT_EQ(m.helper.GetNumChannels(0), 1u);
    m.layouts[0] = ChannelSetType::Stereo; // the owner replaced the output
    m.helper.ResetBus(0);
    EXPECT_FALSE(m.helper.IsBusEnabled(0));
    m.helper.AcquireBus(0);
    EXPECT_EQ(m.helper.GetNumChannels(0), 2u);

    m.helper.SetNumBuses(1);
    EXPECT_EQ(m.helper.GetNumBuses(), 1u);
    EXPECT_TRUE(m.helper.IsBusEnabled(0)) << "existing buses keep their state";
    EXPECT_FALSE(m.helper.IsBusEnabled(1));
}

TEST(MonitoringHelper, CaptureNeverWaitsForAReader)
{
    // The owner's layout query runs while a reader builds a ring under the lock; holding it there
    // keeps the lock busy on the reader's thread.
    std::promise<void> inQuery;
    std::promise<void> finish;
    std::shared_future<void> finished = finish.get_future().share();
    std::atomic<bool> hold { false };
    MonitoringHelper helper(
        [&](std::uint32_t) {
            if (hold.exchange(false))
            {
                inQuery.set_value();
                finished.wait();
            }
            return ChannelSetType::Mono;
        },
        MonitoringTap::BeforeProcessing);
    helper.SetNumBuses(2);
    helper.SetSampleRate(1000.0f);
    helper.AcquireBus(0);

    hold = true;
    std::thread reader([&] { helper.AcquireBus(1); });
    inQuery.get_future().wait();

    std::vector<float> loud(50, 1.0f);
    const float* channels[] = { loud.data() };
    helper.Capture(0, 50, channels, false); // dropped: the lock is busy
    finish.set_value();
    reader.join();

    float peak = -1.0f;
    helper.GetPeak(0, &peak);
    EXPECT_EQ(peak, 0.0f);

    helper.Capture(0, 50, channels, false);
    helper.GetPeak(0, &peak);
    EXPECT_EQ(peak, 1.0f);
}

TEST(MonitoringHelper, DetachedOwnerGivesEmptyRings)
{
    Meter m({ ChannelSetType::Stereo }, 48000.0f);
    m.helper.DetachOwner();
    m.helper.AcquireBus(0);
    EXPECT_EQ(m.helper.GetNumChannels(0), 0u);
    m.helper.Capture(0, 64, nullptr, false); // a layout without channels writes nothing
    EXPECT_TRUE(m.Peak(0).empty());
}

} // namespace
} // namespace qel::test
