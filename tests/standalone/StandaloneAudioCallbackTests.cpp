/*
 * Drives the standalone audio callback by hand, with a fake plugin behind it and plain float
 * buffers in place of a device. MIDI queued with AddMidi is collected by the next block that gets
 * the window lock, then reaches the plugin, the tempo or the song position. The plugin's audio
 * comes back clipped in the buffers and its MIDI events are caught in a list. The fixture sets the
 * plugin before Start, because Start configures it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FakePlugin.h"
#include "plugin/standalone/StandaloneAudioCallback.h"
#include "support/AllocationCounter.h"

namespace qel
{
namespace
{

/** The device callback with MIDI handed in by the test and MIDI output caught. */
class TestCallback final : public StandaloneAudioCallback
{
public:
    // Room is reserved so that queuing a few events does not grow the buffer. SendMidi still
    // allocates a vector for each caught message, so an allocation count must not cover a block
    // that sends MIDI.
    TestCallback() { pending.ensureSize(4096); sent.reserve(64); }

    void AddMidi(std::initializer_list<int> bytes, int offset)
    {
        std::vector<std::uint8_t> data;
        for (const int b : bytes)
            data.push_back(static_cast<std::uint8_t>(b));
        pending.addEvent(data.data(), static_cast<int>(data.size()), offset);
    }

    bool midiOutput = true;
    std::vector<std::vector<std::uint8_t>> sent;

protected:
    void CollectBlockMidi(juce::MidiBuffer& block, int) noexcept override
    {
        // A start of 0 and a length of -1 take all queued events, and the last 0 leaves their
        // offsets unshifted. Clearing afterwards delivers each event once.
        block.addEvents(pending, 0, -1, 0);
        pending.clear();
    }
    bool HasMidiOutput() noexcept override { return midiOutput; }
    void SendMidi(const juce::MidiMessage& message) noexcept override
    {
        sent.emplace_back(message.getRawData(), message.getRawData() + message.getRawDataSize());
    }

private:
    juce::MidiBuffer pending;
};

/** A device of numOutputs channels driving the callback directly. */
struct Device
{
    explicit Device(int numOutputs, int frames) : storage(static_cast<std::size_t>(numOutputs), std::vector<float>(static_cast<std::size_t>(frames), 7.0f))
    {
        // The pointers stay valid because storage is not resized after this. A copied Device would
        // still point at the samples of its source.
        for (auto& channel : storage)
            pointers.push_back(channel.data());
    }

    // Here n may be smaller than the buffers but must not exceed the frames given to the
    // constructor.
    void Run(StandaloneAudioCallback& callback, int n)
    {
        // 7.0 is neither silence nor within the clipped range, so a sample the callback did not
        // write stands out.
        for (auto& channel : storage)
            std::fill(channel.begin(), channel.end(), 7.0f);
        callback.audioDeviceIOCallbackWithContext(nullptr, 0, pointers.data(), static_cast<int>(pointers.size()), n,
                                                  context);
    }

    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    juce::AudioIODeviceCallbackContext context;
};

struct StandaloneAudioCallbackTest : ::testing::Test
{
    StandaloneAudioCallbackTest()
    {
        callback.SetPlugin(&plugin);
        callback.Start(rate, block);
    }

    static constexpr double rate = 44100.0;
    static constexpr int block = 441;
    // Declared before the callback, so it is destroyed after the object that was given its
    // address.
    test::FakePlugin plugin;
    TestCallback callback;
    Device device { 2, block };
};

TEST_F(StandaloneAudioCallbackTest, ConfiguresThePluginAtDeviceStart)
{
    EXPECT_EQ(plugin.GetSampleRate(), 44100u);
    EXPECT_EQ(plugin.GetMaximumFramesPerBuffer(), static_cast<std::uint32_t>(block));
    EXPECT_EQ(plugin.GetChannelConfig().second, ChannelSetType::Stereo);
    EXPECT_EQ(callback.GetNumOutputChannels(), 2u);
    EXPECT_TRUE(plugin.GetAuxBuses().empty());
}

TEST_F(StandaloneAudioCallbackTest, OutputIsClippedAndExtraDeviceChannelsStaySilent)
{
    // The plugin runs in stereo, so channels 0 and 1 carry its output, with 3.0 clipped to 1.0 and
    // -2.5 to -1.0. Channels 2 and 3 have to be overwritten with zeros.
    Device wide(4, block);
    for (const float value : { 3.0f, -2.5f, 0.25f })
    {
        plugin.outputValue = value;
        wide.Run(callback, block);
        for (int c = 0; c < 2; ++c)
            for (const float sample : wide.storage[static_cast<std::size_t>(c)])
                ASSERT_EQ(sample, std::clamp(value, -1.0f, 1.0f));
        for (int c = 2; c < 4; ++c)
            for (const float sample : wide.storage[static_cast<std::size_t>(c)])
                ASSERT_EQ(sample, 0.0f);
    }
}

TEST_F(StandaloneAudioCallbackTest, SkippedBlockIsSilent)
{
    // A value other than zero, so that silence can only come from the skip.
    plugin.outputValue = 0.5f;
    plugin.skip = true;
    device.Run(callback, block);
    for (const auto& channel : device.storage)
        for (const float sample : channel)
            ASSERT_EQ(sample, 0.0f);
}

TEST_F(StandaloneAudioCallbackTest, BusyWindowLockGivesSilenceAndTheTransportStillMoves)
{
    plugin.outputValue = 0.5f;
    callback.AddMidi({ 0x90, 60, 100 }, 0);

    std::atomic<bool> held { false }, release { false };
    std::thread holder([&] {
        callback.GetWindowLock().Lock();
        held = true;
        while (! release)
            std::this_thread::yield();
        callback.GetWindowLock().Unlock();
    });
    // The block must not start before the other thread really has the lock.
    while (! held)
        std::this_thread::yield();

    // The holder lets go only after this call returns, so a callback that waited for the lock
    // would hang the test here.
    device.Run(callback, block);
    release = true;
    holder.join();

    EXPECT_EQ(plugin.processCount, 0);
    EXPECT_TRUE(plugin.dispatches.empty());
    for (const auto& channel : device.storage)
        for (const float sample : channel)
            ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(callback.GetRunningSampleCount(), block);
    // A beat is 22,050 samples at 120 BPM, so 441 samples move the position by 0.02 beats.
    EXPECT_DOUBLE_EQ(callback.GetPosition(), block / (rate * 60.0 / 120.0));

    // The MIDI waited in the queue and arrives with the next block that gets the lock.
    device.Run(callback, block);
    ASSERT_EQ(plugin.dispatches.size(), 1u);
    EXPECT_EQ(plugin.processCount, 1);
}

TEST_F(StandaloneAudioCallbackTest, ChannelMessagesOfThreeBytesReachThePluginWithTheirOffsets)
{
    callback.AddMidi({ 0x93, 60, 100 }, 5);
    callback.AddMidi({ 0xC3, 7 }, 6);       // program change: not passed on
    callback.AddMidi({ 0xD3, 40 }, 7);      // channel pressure: not passed on
    callback.AddMidi({ 0xB1, 7, 90 }, 8);
    callback.AddMidi({ 0xA0, 60, 30 }, 9);
    callback.AddMidi({ 0xE2, 0, 64 }, 10);
    callback.AddMidi({ 0xFA }, 11);         // start: ignored
    device.Run(callback, block);

    // Note on, controller, key pressure and pitch bend pass. The status byte arrives split: 0x93
    // becomes status 0x90 and channel 3, counted from 0.
    ASSERT_EQ(plugin.dispatches.size(), 4u);
    EXPECT_EQ(plugin.dispatches[0].channel, 3);
    EXPECT_EQ(plugin.dispatches[0].status, 0x90);
    EXPECT_EQ(plugin.dispatches[0].data1, 60);
    EXPECT_EQ(plugin.dispatches[0].data2, 100);
    EXPECT_EQ(plugin.dispatches[0].offset, 5);
    EXPECT_EQ(plugin.dispatches[1].status, 0xB0);
    EXPECT_EQ(plugin.dispatches[1].offset, 8);
    EXPECT_EQ(plugin.dispatches[2].status, 0xA0);
    EXPECT_EQ(plugin.dispatches[3].status, 0xE0);
    EXPECT_EQ(plugin.dispatches[3].channel, 2);
}

TEST_F(StandaloneAudioCallbackTest, MidiClockSetsTheTempoAtBeatBoundaries)
{
    // 22,050 samples per beat at 44.1 kHz is 120 BPM; first bring the tempo elsewhere with
    // 90 BPM clock (29,400 samples per beat), then back to 120.
    auto runBeats = [&](int beats, int samplesPerBeat) {
        // One tick per block keeps the arithmetic exact: blocks of samplesPerBeat / 24.
        const int frames = samplesPerBeat / 24;
        // The 1,225 and 919 frames used below exceed the 441 prepared at start; the tick at offset
        // 0 still marks the start of the whole block.
        Device d(2, frames);
        for (int tick = 0; tick < beats * 24; ++tick)
        {
            callback.AddMidi({ 0xF8 }, 0);
            d.Run(callback, frames);
        }
    };

    // Three beats are 72 ticks: the 25th sets the first boundary and the 49th gives the first
    // estimate.
    runBeats(3, 29400);
    EXPECT_EQ(callback.GetTempo(), 90.0);
    EXPECT_FLOAT_EQ(plugin.lastContext.tempo, 90.0f);

    // Two beats are needed: the first tick here closes a beat played at the old pace and measures
    // 90 again, and the 25th closes the first one at the new pace.
    runBeats(2, 22050 + 6); // 22056 / 24 = 919 per tick: 119.97 BPM rounds to 120
    EXPECT_EQ(callback.GetTempo(), 120.0);
}

TEST_F(StandaloneAudioCallbackTest, SongPositionSetsTheBlockStartPosition)
{
    const double samplesPerBeat = rate * 60.0 / 120.0;

    // Song position counts sixteenth notes, so 16 of them are 4 beats.
    callback.AddMidi({ 0xF2, 16, 0 }, 0);
    device.Run(callback, block);
    EXPECT_TRUE(plugin.lastContext.positionChanged);
    EXPECT_DOUBLE_EQ(plugin.lastContext.beatPosition, 4.0);
    // The flag holds for the one block the plugin saw and is down again afterwards.
    EXPECT_FALSE(callback.GetMusicalContext().positionChanged);
    EXPECT_DOUBLE_EQ(callback.GetPosition(), 4.0 + block / samplesPerBeat);

    callback.AddMidi({ 0xF2, 16, 0 }, 100);
    device.Run(callback, block);
    // Beat 4 falls on sample 100, so the block itself starts 100 samples earlier, at about 3.9955.
    EXPECT_DOUBLE_EQ(plugin.lastContext.beatPosition, 4.0 - 100 / samplesPerBeat);

    // Wrong length and a status byte in the data are both ignored.
    const double before = callback.GetPosition();
    callback.AddMidi({ 0xF2, 16 }, 0);
    device.Run(callback, block);
    EXPECT_FALSE(plugin.lastContext.positionChanged);
    EXPECT_DOUBLE_EQ(plugin.lastContext.beatPosition, before);
    callback.AddMidi({ 0xF2, 0x90, 0x00 }, 0);
    device.Run(callback, block);
    EXPECT_FALSE(plugin.lastContext.positionChanged);
}

TEST(StandaloneAudioCallbackBarFields, PositionsWithinTheBar)
{
    const double samplesPerBeat = 60.0 / 120.0 * 48000.0;
    MusicalContext context;
    // A beat is 24,000 samples here. From 1.25, 2.75 beats or 66,000 samples remain to the next
    // bar, and 0.75 beats or 18,000 samples to the next beat.
    StandaloneAudioCallback::FillBarFields(context, 1.25, 120.0, 48000.0, 4, 4);
    EXPECT_DOUBLE_EQ(context.barPosition, 1.25);
    EXPECT_DOUBLE_EQ(context.samplesToNextBar, 2.75 * samplesPerBeat);
    EXPECT_DOUBLE_EQ(context.samplesToNextBeat, 0.75 * samplesPerBeat);

    // Exactly on a bar line both distances are 0, not a whole bar or beat.
    StandaloneAudioCallback::FillBarFields(context, 4.0, 120.0, 48000.0, 4, 4);
    EXPECT_DOUBLE_EQ(context.barPosition, 0.0);
    EXPECT_DOUBLE_EQ(context.samplesToNextBar, 0.0);
    EXPECT_DOUBLE_EQ(context.samplesToNextBeat, 0.0);
}

TEST_F(StandaloneAudioCallbackTest, MidiOutputIsSentInOrderAndTheListEmptied)
{
    RenderEvent bend {};
    bend.type = EventType::PitchBend;
    bend.channel = -1;
    bend.data1 = 0;
    bend.data2 = 64;
    RenderEvent before {};
    LocateCommand { -1.0 }.WriteTo(before);
    // The locate to -1 beats lies before the song start and yields no message, so three events
    // give two messages.
    RenderEvent note {};
    note.type = EventType::NoteOn;
    note.data1 = 60;
    note.data2 = 256;
    plugin.midiOut = { before, bend, note };

    device.Run(callback, block);
    ASSERT_EQ(callback.sent.size(), 2u);
    EXPECT_EQ(callback.sent[0], (std::vector<std::uint8_t> { 0xE0, 0x00, 0x40 }));
    EXPECT_EQ(callback.sent[1], (std::vector<std::uint8_t> { 0x90, 60, 127 }));
    EXPECT_TRUE(plugin.midiOut.empty());

    // Without an output the events are dropped all the same, so they cannot pile up or go out
    // late.
    callback.midiOutput = false;
    plugin.midiOut = { note };
    device.Run(callback, block);
    EXPECT_EQ(callback.sent.size(), 2u);
    EXPECT_TRUE(plugin.midiOut.empty());
}

TEST_F(StandaloneAudioCallbackTest, BlocksAllocateNothingAfterTheFirst)
{
    // The first block may allocate, so it runs before the counter exists. The MIDI is queued
    // before it too, as AddMidi builds a vector of its own.
    device.Run(callback, block);
    callback.AddMidi({ 0x90, 60, 100 }, 3);
    callback.AddMidi({ 0xF8 }, 4);
    test::ScopedAllocationCounter counter;
    device.Run(callback, block);
    device.Run(callback, block / 2);
    EXPECT_EQ(counter.GetCount(), 0u);
}

TEST(StandaloneAudioCallbackWithoutPlugin, RunsSilentlyAndKeepsTime)
{
    TestCallback callback;
    callback.Start(48000.0, 256);
    Device device(2, 256);
    // A note with no plugin to receive it must do no harm.
    callback.AddMidi({ 0x90, 60, 100 }, 0);
    device.Run(callback, 256);
    for (const auto& channel : device.storage)
        for (const float sample : channel)
            ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(callback.GetRunningSampleCount(), 256);
}

TEST_F(StandaloneAudioCallbackTest, TheRenderTimeStampReachesThePlugin)
{
    const std::uint64_t now = 123456789;
    device.context.hostTimeNs = &now;
    device.Run(callback, block);
    // Pointers are compared, not values: the plugin has to get the very address the device
    // supplied.
    EXPECT_EQ(plugin.lastTimestamp, &now);
}

TEST_F(StandaloneAudioCallbackTest, ABlockLargerThanAtStartRunsInPiecesWithoutAllocating)
{
    EXPECT_EQ(callback.GetPreparedFrames(), static_cast<std::uint32_t>(block));
    plugin.outputValue = 0.5f;
    // 1,771 frames: four prepared blocks and 7 frames over, so a lost remainder would leave 7.0 in
    // the last samples.
    Device large(2, 4 * block + 7);
    const auto before = callback.GetRunningSampleCount();
    std::size_t allocations = 0;
    {
        test::ScopedAllocationCounter counter;
        large.Run(callback, 4 * block + 7);
        // Read inside the scope and checked outside it, so that nothing the checks allocate is
        // counted.
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(callback.GetRunningSampleCount() - before, 4 * block + 7);
    for (const auto& channel : large.storage)
        for (const float sample : channel)
            ASSERT_EQ(sample, 0.5f);
}

} // namespace
} // namespace qel
