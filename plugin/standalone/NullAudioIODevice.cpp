/*
 * Drives an audio callback at real-time pace with silent input and no sound hardware behind it.
 * open sizes the buffers and has to come before start, which launches a thread in Run. stop clears
 * running and joins that thread, so callback and buffers change only while no block is being
 * rendered; open, close and the destructor all go through it.
 */
#include "plugin/standalone/NullAudioIODevice.h"

#include <algorithm>
#include <chrono>

namespace qel
{

NullAudioIODevice::NullAudioIODevice(const juce::String& deviceName, const juce::String& typeName)
    : juce::AudioIODevice(deviceName, typeName)
{
}

NullAudioIODevice::~NullAudioIODevice()
{
    close();
}

juce::StringArray NullAudioIODevice::getOutputChannelNames()
{
    return { "Left", "Right" };
}

juce::StringArray NullAudioIODevice::getInputChannelNames()
{
    return { "Left", "Right" };
}

juce::Array<double> NullAudioIODevice::getAvailableSampleRates()
{
    return { 44100.0, 48000.0, 88200.0, 96000.0 };
}

juce::Array<int> NullAudioIODevice::getAvailableBufferSizes()
{
    return { 64, 128, 256, 512, 1024, 2048 };
}

juce::String NullAudioIODevice::open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                     double newSampleRate, int bufferSizeSamples)
{
    close();
    sampleRate = newSampleRate > 0.0 ? newSampleRate : defaultSampleRate;
    blockSize = bufferSizeSamples > 0 ? bufferSizeSamples : defaultBlockSize;

    activeInputs = inputChannels;
    // Clears the bits from numChannels upwards. If that is 2 and the highest bit is 4, the range
    // is 3 long and covers bits 2 to 4. An empty mask has highest bit -1, and max turns the
    // negative count into 0.
    activeInputs.setRange(numChannels, std::max(activeInputs.getHighestBit() + 1 - numChannels, 0), false);
    activeOutputs = outputChannels;
    activeOutputs.setRange(numChannels, std::max(activeOutputs.getHighestBit() + 1 - numChannels, 0), false);

    const auto numInputs = static_cast<std::size_t>(activeInputs.countNumberOfSetBits());
    const auto numOutputs = static_cast<std::size_t>(activeOutputs.countNumberOfSetBits());
    const auto frames = static_cast<std::size_t>(blockSize);
    inputStorage.assign(std::max<std::size_t>(numInputs, 1) * frames, 0.0f);
    outputStorage.assign(std::max<std::size_t>(numOutputs, 1) * frames, 0.0f);
    inputPointers.resize(numInputs);
    outputPointers.resize(numOutputs);
    // Taken after assign, which may move the storage. Channels lie one after another: with 512
    // frames, the second starts at sample 512.
    for (std::size_t i = 0; i < numInputs; ++i)
        inputPointers[i] = inputStorage.data() + i * frames;
    for (std::size_t i = 0; i < numOutputs; ++i)
        outputPointers[i] = outputStorage.data() + i * frames;

    opened = true;
    return {};
}

void NullAudioIODevice::close()
{
    stop();
    opened = false;
}

void NullAudioIODevice::start(juce::AudioIODeviceCallback* newCallback)
{
    if (! opened || newCallback == nullptr || running.load())
        return;

    callback = newCallback;
    // Comes before the thread exists, so the callback is prepared before its first block. running
    // must be true by then too, or Run would leave at once.
    callback->audioDeviceAboutToStart(this);
    running = true;
    thread = std::thread([this] { Run(); });
}

void NullAudioIODevice::stop()
{
    // The exchange lets one call do the stopping, so audioDeviceStopped comes once for each start.
    if (! running.exchange(false))
        return;

    // No block may follow audioDeviceStopped, hence the join first. The callback itself must not
    // call stop, as a thread cannot join itself.
    if (thread.joinable())
        thread.join();

    if (auto* stopped = std::exchange(callback, nullptr))
        stopped->audioDeviceStopped();
}

void NullAudioIODevice::Run()
{
    using Clock = std::chrono::steady_clock;
    const auto blockDuration = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(blockSize) / sampleRate));
    auto deadline = Clock::now();

    while (running.load())
    {
        const auto hostTime = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
        juce::AudioIODeviceCallbackContext context;
        context.hostTimeNs = &hostTime;

        std::fill(inputStorage.begin(), inputStorage.end(), 0.0f);
        callback->audioDeviceIOCallbackWithContext(inputPointers.data(), static_cast<int>(inputPointers.size()),
                                                   outputPointers.data(), static_cast<int>(outputPointers.size()),
                                                   blockSize, context);
        ++blocksRendered;

        // Paced against an absolute deadline so that sleeping late does not drift; after a long
        // stall the device catches up with the clock instead of bursting.
        deadline += blockDuration;
        const auto now = Clock::now();
        // With 10 ms blocks, a delay of up to 40 ms is made up by blocks without sleep; beyond
        // that the missed blocks are dropped.
        if (deadline < now - 4 * blockDuration)
            deadline = now;
        std::this_thread::sleep_until(deadline);
    }
}

} // namespace qel
