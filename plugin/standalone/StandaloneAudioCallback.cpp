#include "plugin/standalone/StandaloneAudioCallback.h"

#include <algorithm>
#include <cmath>

#include "foundation/VectorOps.h"
#include "plugin/standalone/StandaloneMidi.h"

namespace qel
{

namespace
{

// Room for the MIDI of one block before the block buffer has to grow.
constexpr std::size_t reservedMidiBytes = 4096;

constexpr float outputRange[2] = { -1.0f, 1.0f };

} // namespace

StandaloneAudioCallback::StandaloneAudioCallback(juce::AudioDeviceManager* manager) : deviceManager(manager)
{
    blockMidi.ensureSize(reservedMidiBytes);
}

StandaloneAudioCallback::~StandaloneAudioCallback() = default;

void StandaloneAudioCallback::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;

    // Sized for the largest block the device can deliver, so no block ever resizes on the audio
    // thread.
    int largest = device->getCurrentBufferSizeSamples();
    for (const int size : device->getAvailableBufferSizes())
        largest = std::max(largest, size);
    Configure(device->getCurrentSampleRate(), largest, device);
}

void StandaloneAudioCallback::Start(double newSampleRate, int blockSize)
{
    Configure(newSampleRate, blockSize, nullptr);
}

void StandaloneAudioCallback::Configure(double newSampleRate, int blockSize, juce::AudioIODevice* device)
{
    // The desktop has no native audio unit: the plugin gets the device itself, whose type tells
    // it which host transport (JACK's) it may follow.
    if (plugin != nullptr)
        plugin->setNativeAudioEngine(device);

    sampleRate = newSampleRate;
    const auto frames = static_cast<std::uint32_t>(std::max(blockSize, 1));
    midiCollector.reset(sampleRate);

    const auto& definition = Plugin::GetPluginDefinition();
    const auto numConfigurations = static_cast<int>(definition.GetNumChannelConfigurations());
    const int index = std::clamp(selectedConfiguration, 0, std::max(numConfigurations - 1, 0));
    PluginDefinition::ChannelConfig configuration { ChannelSetType::Empty, ChannelSetType::Stereo };
    if (numConfigurations > 0 && definition.GetChannelConfigurations() != nullptr)
        configuration = definition.GetChannelConfigurations()[index];

    if (plugin != nullptr)
    {
        plugin->Init(static_cast<std::uint32_t>(sampleRate), configuration, frames);
        plugin->onSetAuxChannelConfig({});
        configuration = plugin->GetChannelConfig();
    }

    numOutputChannels = GetChannelCount(configuration.second);
    numInputChannels = GetChannelCount(configuration.first);

    preparedFrames = frames;
    channelBuffers.resize(numOutputChannels);
    for (auto& buffer : channelBuffers)
        buffer.assign(frames, 0.0f);
    channelPointers.assign(numOutputChannels, nullptr);
    bufferSet.main.Set(numOutputChannels, frames, channelPointers.data());
    blockMidi.ensureSize(reservedMidiBytes);
}

void StandaloneAudioCallback::audioDeviceStopped()
{
    if (plugin != nullptr)
        plugin->setNativeAudioEngine(nullptr);
}

void StandaloneAudioCallback::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                               float* const* outputs, int numOutputs,
                                                               int numSamples,
                                                               const juce::AudioIODeviceCallbackContext& context)
{
    if (plugin != nullptr)
        plugin->setAudioTimestamp(context.hostTimeNs);

    const auto n = static_cast<std::uint32_t>(std::max(numSamples, 0));
    for (int j = 0; j < numOutputs; ++j)
        if (outputs[j] != nullptr)
            VecClear(n, outputs[j]);

    if (n > 0 && preparedFrames > 0 && sampleRate > 0.0 && windowLock.TryLock())
    {
        // A block beyond the prepared size runs as several pieces: the buffers are never resized
        // here.
        const int ins = std::min(numInputs, maxChunkChannels);
        const int outs = std::min(numOutputs, maxChunkChannels);
        for (std::uint32_t done = 0; done < n;)
        {
            const std::uint32_t piece = std::min(n - done, preparedFrames);
            for (int j = 0; j < ins; ++j)
                chunkInputs[static_cast<std::size_t>(j)] = inputs[j] != nullptr ? inputs[j] + done : nullptr;
            for (int j = 0; j < outs; ++j)
                chunkOutputs[static_cast<std::size_t>(j)] = outputs[j] != nullptr ? outputs[j] + done : nullptr;
            RunLockedBlock(chunkInputs.data(), ins, chunkOutputs.data(), outs, piece);
            runningSampleCount += piece;
            position += static_cast<double>(piece) / SamplesPerBeat();
            done += piece;
        }
        windowLock.Unlock();
        MeterOutput(outputs, numOutputs, n);
        return;
    }

    // A busy block: silence, the MIDI stays in the collector, the transport still moves.
    runningSampleCount += n;
    if (sampleRate > 0.0)
        position += static_cast<double>(n) / SamplesPerBeat();
}

void StandaloneAudioCallback::RunLockedBlock(const float* const* inputs, int numInputs, float* const* outputs,
                                             int numOutputs, std::uint32_t n) noexcept
{
    HandleBlockMidi(n);

    FillBarFields(musicalContext, position, tempo, sampleRate, numerator, denominator);
    if (plugin != nullptr)
        plugin->onSetMusicalContext(musicalContext);
    musicalContext.positionChanged = false;

    if (plugin == nullptr)
        return;

    for (std::uint32_t j = 0; j < numOutputChannels; ++j)
    {
        auto& buffer = channelBuffers[j];
        channelPointers[j] = buffer.data();
        VecClear(n, buffer.data());
        if (static_cast<int>(j) < numInputs && inputs[j] != nullptr)
            VecCopy(n, inputs[j], buffer.data());
    }

    bufferSet.skip = false;
    const auto mainChannels = std::min(GetChannelCount(plugin->GetBusChannelSetType(0)), numOutputChannels);
    bufferSet.main.Set(mainChannels, n, channelPointers.data());
    const auto numAux = static_cast<std::uint32_t>(plugin->GetAuxBuses().size());
    bufferSet.SetNumAuxBuses(numAux);
    std::uint32_t nextChannel = mainChannels;
    for (std::uint32_t i = 0; i < numAux; ++i)
    {
        // Only channels the host has are handed out; the standalone configures no aux buses.
        const auto wanted = GetChannelCount(plugin->GetBusChannelSetType(i + 1));
        const auto available = nextChannel < numOutputChannels ? numOutputChannels - nextChannel : 0;
        const auto count = std::min(wanted, available);
        bufferSet.aux[i].Set(count, n, count > 0 ? channelPointers.data() + nextChannel : nullptr);
        nextChannel += count;
    }

    plugin->onProcessInPlace(bufferSet);

    if (bufferSet.skip)
        for (std::uint32_t j = 0; j < numOutputChannels; ++j)
            VecClear(n, channelBuffers[j].data());

    const auto numCopied = std::min(static_cast<std::uint32_t>(std::max(numOutputs, 0)), numOutputChannels);
    for (std::uint32_t j = 0; j < numCopied; ++j)
    {
        if (outputs[j] == nullptr)
            continue;
        VecCopy(n, channelBuffers[j].data(), outputs[j]);
        VecClip(n, outputs[j], outputRange);
    }

    SendPluginMidi();
}

void StandaloneAudioCallback::HandleBlockMidi(std::uint32_t n) noexcept
{
    CollectBlockMidi(blockMidi, static_cast<int>(n));

    for (const auto metadata : blockMidi)
    {
        const auto* data = metadata.data;
        const int size = metadata.numBytes;
        const auto offset = static_cast<std::int64_t>(metadata.samplePosition);
        if (data == nullptr || size <= 0)
            continue;

        const std::uint8_t status = data[0];
        if (status == 0xF8)
        {
            clock.OnClockTick(runningSampleCount + offset, sampleRate, tempo);
        }
        else if (status == 0xF2)
        {
            if (const auto value = ReadSongPosition(data, size))
            {
                position = *value / 4.0 - static_cast<double>(offset) / SamplesPerBeat();
                musicalContext.positionChanged = true;
            }
        }
        else if (status >= 0x80 && status < 0xF0 && size == 3 && plugin != nullptr)
        {
            plugin->onMidiDispatch(0, status & 0x0F, status & 0xF0, data[1], data[2], offset);
        }
    }

    blockMidi.clear();
}

void StandaloneAudioCallback::SendPluginMidi() noexcept
{
    auto* events = plugin->GetMidiOutputEvents();
    if (events == nullptr)
        return;

    if (HasMidiOutput())
        for (const auto& event : *events)
            if (const auto message = ToMidiMessage(event))
                SendMidi(*message);

    events->clear();
}

void StandaloneAudioCallback::FillBarFields(MusicalContext& context, double beatPosition, double bpm, double rate,
                                            std::uint32_t numerator, std::uint32_t denominator) noexcept
{
    const double beatsPerBar = static_cast<double>(numerator) / static_cast<double>(denominator) * 4.0;
    const double withinBar = std::fmod(beatPosition, beatsPerBar);
    const double toNextBar = std::fmod(beatsPerBar - withinBar, beatsPerBar);
    const double samplesPerBeat = 60.0 / bpm * rate;

    context.tempo = static_cast<float>(bpm);
    context.beatPosition = beatPosition;
    context.barPosition = withinBar;
    context.samplesToNextBar = samplesPerBeat * toNextBar;
    context.samplesToNextBeat = samplesPerBeat * (toNextBar - std::floor(toNextBar));
}

void StandaloneAudioCallback::CollectBlockMidi(juce::MidiBuffer& block, int numSamples) noexcept
{
    midiCollector.removeNextBlockOfMessages(block, numSamples);
}

bool StandaloneAudioCallback::HasMidiOutput() noexcept
{
    return deviceManager != nullptr && deviceManager->getDefaultMidiOutput() != nullptr;
}

void StandaloneAudioCallback::SendMidi(const juce::MidiMessage& message) noexcept
{
    if (deviceManager != nullptr)
        if (auto* output = deviceManager->getDefaultMidiOutput())
            output->sendMessageNow(message);
}

void StandaloneAudioCallback::MeterOutput(float* const* outputs, int numOutputs, std::uint32_t n) noexcept
{
    float peak = 0.0f;
    for (int j = 0; j < numOutputs; ++j)
        if (outputs[j] != nullptr)
            for (std::uint32_t i = 0; i < n; ++i)
                peak = std::max(peak, std::abs(outputs[j][i]));

    // Only this thread raises the peak; a reader may reset it in between, which costs one block.
    if (peak > outputPeak.load(std::memory_order_relaxed))
        outputPeak.store(peak, std::memory_order_relaxed);
}

} // namespace qel
