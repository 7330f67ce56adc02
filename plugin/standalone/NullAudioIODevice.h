#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

namespace qel
{

/** An audio device without hardware: it takes the rendered output and drops it, and it calls its
    callback from its own thread at the pace a real device would (one block every block length of
    wall-clock time), so the host runs as with a sound card. Inputs read silence.

    The standalone falls back to it when no real device opens; tests start it directly.

    Thread safety: open, close, start and stop on the message thread (or the test's thread); the
    callback runs on the device's own thread, never two blocks at once. stop returns only after
    the running block has finished.
*/
class NullAudioIODevice final : public juce::AudioIODevice
{
public:
    static constexpr int numChannels = 2;
    static constexpr double defaultSampleRate = 44100.0;
    static constexpr int defaultBlockSize = 512;

    NullAudioIODevice(const juce::String& deviceName, const juce::String& typeName);
    ~NullAudioIODevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return defaultBlockSize; }

    /** Accepts any rate and block size above 0 (0 picks the defaults) and any channels up to two. */
    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                      double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }

    /** Tells the callback the device starts, then begins the paced blocks. */
    void start(juce::AudioIODeviceCallback* callback) override;
    /** Ends the blocks, then tells the callback the device stopped. */
    void stop() override;
    bool isPlaying() override { return running.load(); }

    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    /** Blocks called so far since the device was created. Any thread. */
    [[nodiscard]] std::int64_t GetNumBlocksRendered() const noexcept { return blocksRendered.load(); }

private:
    void Run();

    double sampleRate = defaultSampleRate;
    int blockSize = defaultBlockSize;
    juce::BigInteger activeInputs, activeOutputs;
    bool opened = false;

    // Written on the starting thread before the device thread exists; read by that thread.
    juce::AudioIODeviceCallback* callback = nullptr;
    std::atomic<bool> running { false };
    std::atomic<std::int64_t> blocksRendered { 0 };
    std::thread thread;
    std::vector<float> inputStorage, outputStorage;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
};

} // namespace qel
