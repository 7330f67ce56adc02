/*
 * Drives the plugin's MIDI and audio callbacks directly and checks which events are queued, when
 * buffers are prepared and which blocks are skipped. Each plugin test starts its own instance, so
 * settings and pending events do not carry over. The last test feeds the CPU load meter
 * hand-picked block times and needs no plugin.
 */
#include <gtest/gtest.h>

#include "app/CpuLoadMeter.h"
#include "engine/element/RenderEvent.h"
#include "support/AllocationCounter.h"
#include "tests/app/PluginStartupSupport.h"

namespace
{

using qel::MyPlugin;

} // namespace

TEST(PianoAudioPath, SwitchedOffChannelsAreDroppedAndTheRestMergeOntoChannelZero)
{
    qel::test::PianoStartup startup(false);
    auto plugin = startup.Start();
    auto& settings = plugin->GetOptionValues();
    // Channels count from 0, so offset 4 is the switch for the channel 4 used in the dispatch
    // calls below.
    settings.setValueFor(qel::OptionValues::ReceiveMidiChannel1 + 4, false, false);

    plugin->onMidiDispatch(0, 4, 0x90, 60, 100, 0);
    EXPECT_TRUE(plugin->GetPendingEvents().empty());

    settings.setValueFor(qel::OptionValues::ReceiveMidiChannel1 + 4, true, false);
    plugin->onMidiDispatch(0, 4, 0x90, 60, 100, 3);
    ASSERT_EQ(plugin->GetPendingEvents().size(), 1u);
    EXPECT_EQ(plugin->GetPendingEvents()[0].channel, 0);

    // While the routing service delivers MIDI, device MIDI is dropped but its own still plays.
    plugin->receiveCoreMidi = false;
    // No block has run, so the first note is still pending. Note 62 is dropped and note 64 is
    // added, taking the count from 1 to 2.
    plugin->onMidiDispatch(0, 0, 0x90, 62, 100, 0);
    plugin->dispatchInterAppMidi(0, 0, 0x90, 64, 100, 0);
    EXPECT_EQ(plugin->GetPendingEvents().size(), 2u);
}

TEST(PianoAudioPath, TheEngineRunsAtTheRealRateAndIsPreparedOnceForTheLargestBlock)
{
    qel::test::PianoStartup startup(false);
    auto plugin = startup.Start();
    plugin->Init(22050, { qel::ChannelSetType::Empty, qel::ChannelSetType::Stereo }, 256);
    EXPECT_EQ(plugin->GetRenderContext().GetSampleRate(), 22050.0f);
    EXPECT_EQ(plugin->GetPreparedFrames(), 512u); // never below what was announced before

    plugin->onSetMaximumFramesPerBuffer(256);
    EXPECT_EQ(plugin->GetPreparedFrames(), 512u);

    // Alternating block sizes within the prepared size allocate nothing on the audio thread.
    (void) qel::test::RenderPeak(*plugin, 2, 512);
    // Allocated before any counting starts, and 1024 long so the oversized block further down
    // still points at valid memory.
    std::vector<float> left(1024), right(1024);
    float* channels[2] = { left.data(), right.data() };
    qel::BufferSet buffers;
    buffers.main.Set(2, 1024, channels);
    std::size_t allocations = 0;
    for (const std::uint32_t frames : { 512u, 256u, 512u, 256u })
    {
        buffers.skip = false;
        buffers.main.Set(2, frames, channels);
        // Created after the buffers are set and destroyed at the end of each pass, so it covers
        // the process call and little else.
        qel::test::ScopedAllocationCounter counter;
        plugin->onProcessInPlace(buffers);
        allocations += counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);

    // A block beyond the announced size is skipped, not prepared here.
    buffers.skip = false;
    // 1024 frames exceed the 512 prepared, so the plugin must set skip, which was cleared just
    // above.
    buffers.main.Set(2, 1024, channels);
    plugin->onProcessInPlace(buffers);
    EXPECT_TRUE(buffers.skip);

    plugin->onSetMaximumFramesPerBuffer(1024);
    EXPECT_EQ(plugin->GetPreparedFrames(), 1024u);
}

TEST(PianoAudioPath, AuxBuffersTheHostDidNotPassSkipTheBlock)
{
    qel::test::PianoStartup startup(false);
    auto plugin = startup.Start();
    plugin->onSetAuxChannelConfig({ qel::AuxBus { "Aux", qel::ChannelSetType::Stereo, 1 } });
    std::vector<float> left(512), right(512);
    float* channels[2] = { left.data(), right.data() };
    qel::BufferSet buffers;
    buffers.main.Set(2, 512, channels);
    plugin->onProcessInPlace(buffers); // no aux entry at all
    EXPECT_TRUE(buffers.skip);

    buffers.skip = false;
    buffers.SetNumAuxBuses(1);
    buffers.aux[0].Set(1, 512, channels); // one channel where the bus has two
    plugin->onProcessInPlace(buffers);
    EXPECT_TRUE(buffers.skip);

    // Cleared by hand because the previous call left it set.
    buffers.skip = false;
    std::vector<float> auxLeft(512), auxRight(512);
    float* auxChannels[2] = { auxLeft.data(), auxRight.data() };
    buffers.aux[0].Set(2, 512, auxChannels);
    plugin->onProcessInPlace(buffers);
    SUCCEED(); // a complete set renders (silence: no program)
}

TEST(CpuLoadMeter, LoadAverageAndPeakFollowTheBlockTimes)
{
    qel::CpuLoadMeter meter;
    meter.Prepare(48000.0);
    meter.AddBlock(480, 5.0); // 10 ms blocks taking 5 ms
    // 480 frames at 48000 Hz last 0.01 s, and 5 ms of work in them is a load of 0.5. Weighted by
    // 2.0 * 0.01, the average rises from 0 to 0.01.
    EXPECT_NEAR(meter.GetAverage(), 2.0 * 0.01 * 0.5, 1e-12);
    // A block of zero frames has no duration to measure a load against, so its 100 ms must change
    // neither the average nor the peak.
    meter.AddBlock(0, 100.0);
    EXPECT_NEAR(meter.GetAverage(), 0.01, 1e-12);
    EXPECT_NEAR(meter.ReadPeakPercent(), 50.0, 1e-9);
    // Reading the peak also resets it: the first read gives 50 percent, the second 0.
    EXPECT_EQ(meter.ReadPeakPercent(), 0.0);
}
