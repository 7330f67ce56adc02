/*
 * Runs a device that has no hardware behind it and checks that it calls back at the pace of a real
 * one. The device type creates the device by name, open() fixes channels, rate and block size, and
 * start() and stop() bracket the callbacks. The callback records what it sees in atomics, which
 * the test reads while the device may still run on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "plugin/standalone/NullAudioIODevice.h"
#include "plugin/standalone/NullAudioIODeviceType.h"

namespace qel
{
namespace
{

struct CountingCallback final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs, int n,
                                          const juce::AudioIODeviceCallbackContext& context) override
    {
        for (int c = 0; c < numOutputs; ++c)
            std::fill(outputs[c], outputs[c] + n, 1.0f);
        channels = numOutputs;
        frames = n;
        // Latched: one block with a host time keeps the flag set for the rest of the run.
        hadTime = hadTime || context.hostTimeNs != nullptr;
        ++blocks;
    }
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override { rate = device->getCurrentSampleRate(); }
    void audioDeviceStopped() override { stopped = true; }

    std::atomic<int> blocks { 0 };
    std::atomic<int> channels { 0 }, frames { 0 };
    std::atomic<bool> hadTime { false }, stopped { false };
    // Not atomic: the test reads it as soon as start() returns and expects audioDeviceAboutToStart
    // to have run by then.
    double rate = 0.0;
};

TEST(NullAudioIODevice, CallsBackAtTheDevicePace)
{
    NullAudioIODeviceType type;
    ASSERT_EQ(type.getDeviceNames(false).size(), 1);
    std::unique_ptr<juce::AudioIODevice> device(type.createDevice(NullAudioIODeviceType::deviceName, {}));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(type.createDevice("Some other card", {}), nullptr);

    juce::BigInteger outputs;
    outputs.setRange(0, 2, true);
    EXPECT_TRUE(device->open({}, outputs, 48000.0, 480).isEmpty());

    CountingCallback callback;
    const auto start = std::chrono::steady_clock::now();
    device->start(&callback);
    EXPECT_EQ(callback.rate, 48000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    device->stop();
    // Taken after stop(), so the time covers every block that was counted.
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // 10 ms blocks: about elapsed / 0.01 of them, never a burst far beyond real time.
    const int blocks = callback.blocks;
    // Well under the 30 or so blocks that 300 ms hold, so a busy machine still passes.
    EXPECT_GE(blocks, 5);
    // For 0.3 s elapsed the limit is 32 blocks.
    EXPECT_LE(blocks, static_cast<int>(elapsed / 0.01) + 2);
    EXPECT_EQ(callback.channels, 2);
    EXPECT_EQ(callback.frames, 480);
    EXPECT_TRUE(callback.hadTime);
    EXPECT_TRUE(callback.stopped);
    EXPECT_FALSE(device->isPlaying());

    // Stopped means no more calls.
    const int after = callback.blocks;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(callback.blocks, after);
}

} // namespace
} // namespace qel
