// The metering tap: enabling buses, capturing blocks on the audio thread, silence bookkeeping,
// the peak and RMS of the last 50 ms, and readers racing rings being rebuilt or freed.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "plugin/bus/MonitoringHelper.h"
#include "support/AllocationCounter.h"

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

    std::vector<float> Rms(std::uint32_t bus)
    {
        std::vector<float> values(helper.GetNumChannels(bus), -1.0f);
        helper.GetRms(bus, values.data());
        return values;
    }

    std::vector<ChannelSetType> layouts;
    MonitoringHelper helper;
};

std::vector<float> Sine(std::size_t frames, float amplitude, float cyclesPerSample)
{
    constexpr double twoPi = 6.283185307179586;
    std::vector<float> out(frames);
    for (std::size_t k = 0; k < frames; ++k)
        out[k] = amplitude * static_cast<float>(std::sin(twoPi * cyclesPerSample * static_cast<double>(k)));
    return out;
}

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
    float untouched = -1.0f;
    EXPECT_FALSE(helper.GetRms(0, &untouched)) << "a reader does not wait for a ring being built";
    EXPECT_EQ(untouched, -1.0f);
    finish.set_value();
    reader.join();

    float peak = -1.0f;
    helper.GetPeak(0, &peak);
    EXPECT_EQ(peak, 0.0f);

    helper.Capture(0, 50, channels, false);
    helper.GetPeak(0, &peak);
    EXPECT_EQ(peak, 1.0f);
}

TEST(MonitoringHelper, RmsAndPeakOfKnownSignals)
{
    // At 48 kHz the window is 2,400 samples: a whole number of periods of a 1 kHz sine.
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        float peak;
        float rms;
    };
    const Case cases[] = {
        { "DC 0.5", std::vector<float>(4800, 0.5f), 0.5f, 0.5f },
        { "negative DC", std::vector<float>(4800, -0.25f), 0.25f, 0.25f },
        { "full-scale 1 kHz sine", Sine(4800, 1.0f, 1.0f / 48.0f), 1.0f, 1.0f / std::sqrt(2.0f) },
        { "half-scale 1 kHz sine", Sine(4800, 0.5f, 1.0f / 48.0f), 0.5f, 0.5f / std::sqrt(2.0f) },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Meter m({ ChannelSetType::Stereo }, 48000.0f);
        m.helper.AcquireBus(0);
        // Something loud first, which the window must no longer see.
        m.Capture(0, std::vector<float>(1000, 1.0f), std::vector<float>(1000, 1.0f));
        m.Capture(0, c.signal, std::vector<float>(c.signal.size(), 0.0f));

        const std::vector<float> peak = m.Peak(0);
        const std::vector<float> rms = m.Rms(0);
        ASSERT_EQ(peak.size(), 2u);
        ASSERT_EQ(rms.size(), 2u);
        EXPECT_NEAR(peak[0], c.peak, 1e-6f);
        EXPECT_NEAR(rms[0], c.rms, 1e-4f);
        EXPECT_EQ(peak[1], 0.0f);
        EXPECT_EQ(rms[1], 0.0f);
    }
}

TEST(MonitoringHelper, RmsWindowWrapsAroundTheRingEnd)
{
    Meter m({ ChannelSetType::Mono }, 1000.0f); // ring of 1,000, window of 50
    m.helper.AcquireBus(0);
    m.Capture(0, std::vector<float>(980, 0.0f));
    m.Capture(0, std::vector<float>(40, 0.5f)); // 20 before the end, 20 after the start
    EXPECT_NEAR(m.Rms(0)[0], std::sqrt(40.0f * 0.25f / 50.0f), 1e-6f);
    EXPECT_EQ(m.Peak(0)[0], 0.5f);

    m.helper.Capture(0, 0, nullptr, true);
    for (int i = 0; i < 50; ++i)
        m.helper.Capture(0, 20, nullptr, true);
    EXPECT_EQ(m.Rms(0)[0], 0.0f) << "an all-silent ring reads 0";
}

TEST(MonitoringHelper, PeakHoldsForTheWindowThenFalls)
{
    // No ballistics: a burst counts exactly while it lies in the last 50 ms.
    Meter m({ ChannelSetType::Mono }, 1000.0f); // window of 50 samples
    m.helper.AcquireBus(0);
    m.Capture(0, std::vector<float>(10, 1.0f));
    m.Capture(0, std::vector<float>(40, 0.1f));
    EXPECT_EQ(m.Peak(0)[0], 1.0f) << "the burst is still in the window";

    m.Capture(0, std::vector<float>(9, 0.1f));
    EXPECT_EQ(m.Peak(0)[0], 1.0f) << "its last sample is still in the window";

    m.Capture(0, std::vector<float>(1, 0.1f));
    EXPECT_FLOAT_EQ(m.Peak(0)[0], 0.1f) << "the burst has left the window";
}

TEST(MonitoringHelper, AudioThreadAndLevelReadsDoNotAllocate)
{
    Meter m({ ChannelSetType::Stereo }, 44100.0f);
    m.helper.AcquireBus(0);
    std::vector<float> left(100000, 0.25f);
    std::vector<float> right(100000, -0.5f);
    const float* channels[] = { left.data(), right.data() };
    float values[2] = {};

    const ScopedAllocationCounter counter;
    m.helper.Capture(0, 512, channels, false);
    m.helper.Capture(0, 100000, channels, false); // wraps the ring twice
    m.helper.Capture(0, 512, nullptr, true);
    EXPECT_TRUE(m.helper.GetPeak(0, values));
    EXPECT_TRUE(m.helper.GetRms(0, values));
    for (int i = 0; i < 100; ++i)
        m.helper.Capture(0, 512, nullptr, true); // reaches all-silent
    m.helper.Capture(0, 512, nullptr, true);
    EXPECT_EQ(counter.GetCount(), 0u);
}

TEST(MonitoringHelper, ReadersSurviveRingsRebuiltAndFreedUnderThem)
{
    // A reader polls levels while another thread enables, disables and rebuilds the ring at
    // different rates, and a third captures. A reader must never touch a freed ring (the
    // sanitizer build catches that) and only ever sees levels of the captured signal.
    Meter m({ ChannelSetType::Stereo }, 4000.0f);
    m.helper.AcquireBus(0);
    std::atomic<bool> stop { false };

    std::thread audio([&] {
        std::vector<float> block(256, 0.75f);
        const float* channels[] = { block.data(), block.data() };
        while (! stop.load())
        {
            m.helper.Capture(0, 256, channels, false);
            std::this_thread::yield();
        }
    });

    std::atomic<int> reads { 0 };
    std::atomic<bool> badLevel { false };
    std::thread reader([&] {
        while (! stop.load())
        {
            float values[2] = { 0.0f, 0.0f };
            if (m.helper.GetPeak(0, values) && (values[0] < 0.0f || values[0] > 0.75f))
                badLevel = true;
            if (m.helper.GetRms(0, values) && (values[1] < 0.0f || values[1] > 0.75f + 1e-5f))
                badLevel = true;
            ++reads;
        }
    });

    const float rates[] = { 4000.0f, 8000.0f, 1000.0f, 44100.0f };
    for (int round = 0; round < 400; ++round)
    {
        m.helper.AcquireBus(0);
        m.helper.ReleaseBus(0);
        m.helper.ReleaseBus(0); // the ring is freed here
        m.helper.AcquireBus(0); // and built anew
        m.helper.SetSampleRate(rates[round % 4]); // and rebuilt at another length
    }
    while (reads.load() < 100)
        std::this_thread::yield();
    stop = true;
    audio.join();
    reader.join();

    EXPECT_FALSE(badLevel.load());
    EXPECT_TRUE(m.helper.IsBusEnabled(0));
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
