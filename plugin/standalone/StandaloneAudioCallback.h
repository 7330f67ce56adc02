#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

#include "engine/element/MusicalContext.h"
#include "foundation/RecursiveSpinLock.h"
#include "plugin/bus/BufferSet.h"
#include "plugin/framework/Plugin.h"
#include "plugin/standalone/MidiClockTempoEstimator.h"

namespace qel
{

/** The device-callback side of the standalone host: configures the plugin when the device
    starts and runs it once per device block.

    Per block: tries the window lock (a busy lock gives a silent block that still advances the
    transport), takes the block's MIDI from the collector, derives the tempo from MIDI clock and
    the position from song position pointers, hands the plugin its musical context, its channel
    messages and a buffer set over its own channel buffers, copies the result to the device clipped
    to [-1, 1] and sends the plugin's MIDI output to the device manager's default MIDI output.

    Without a plugin the blocks are silent and the transport still runs.

    Thread safety: SetPlugin and SetSelectedConfiguration on the message thread while the device is
    stopped; the device callbacks on the device's thread; the window lock guards the plugin against
    a state load during a block (the callback only tries it). The MIDI collector is the toolkit's
    thread-safe queue from the MIDI input threads.
*/
class StandaloneAudioCallback : public juce::AudioIODeviceCallback
{
public:
    /** deviceManager gives the default MIDI output; null sends no MIDI. */
    explicit StandaloneAudioCallback(juce::AudioDeviceManager* deviceManager = nullptr);
    ~StandaloneAudioCallback() override;

    StandaloneAudioCallback(const StandaloneAudioCallback&) = delete;
    StandaloneAudioCallback& operator=(const StandaloneAudioCallback&) = delete;

    /** The plugin to run (not owned), or null. Message thread, device stopped. */
    void SetPlugin(Plugin* newPlugin) noexcept { plugin = newPlugin; }
    [[nodiscard]] Plugin* GetPlugin() const noexcept { return plugin; }

    /** Index into the definition's channel configurations, used at the next device start. */
    void SetSelectedConfiguration(int index) noexcept { selectedConfiguration = index; }
    [[nodiscard]] int GetSelectedConfiguration() const noexcept { return selectedConfiguration; }

    /** Receives every enabled MIDI input and the virtual MIDI input. */
    [[nodiscard]] juce::MidiMessageCollector& GetMidiCollector() noexcept { return midiCollector; }

    /** Held by a state load; the device callback only tries it. */
    [[nodiscard]] RecursiveSpinLock& GetWindowLock() noexcept { return windowLock; }

    //==============================================================================================
    // Device callbacks. Device thread (start and stop while no block runs).

    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    /** The render time stamp goes to the plugin first (the context's host time, may be null),
        then the block runs. */
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;

    /** Configures for a device that has no juce::AudioIODevice (tests): as a device start whose
        largest block is blockSize. */
    void Start(double sampleRate, int blockSize);

    //==============================================================================================
    // Transport. Read on the device thread, or elsewhere while the device is stopped.

    [[nodiscard]] double GetTempo() const noexcept { return tempo; }
    [[nodiscard]] double GetPosition() const noexcept { return position; }
    [[nodiscard]] double GetSampleRate() const noexcept { return sampleRate; }
    [[nodiscard]] std::int64_t GetRunningSampleCount() const noexcept { return runningSampleCount; }
    [[nodiscard]] std::uint32_t GetNumOutputChannels() const noexcept { return numOutputChannels; }
    [[nodiscard]] std::uint32_t GetNumInputChannels() const noexcept { return numInputChannels; }
    /** The largest block the channel buffers hold; larger device blocks run in pieces of it. */
    [[nodiscard]] std::uint32_t GetPreparedFrames() const noexcept { return preparedFrames; }
    /** The largest absolute sample sent to the device since the last call, and starts over. Any
        thread; the device thread only raises it. */
    [[nodiscard]] float TakeOutputPeak() noexcept { return outputPeak.exchange(0.0f, std::memory_order_relaxed); }

    /** The record handed to the plugin in the last block (flag cleared again). */
    [[nodiscard]] const MusicalContext& GetMusicalContext() const noexcept { return musicalContext; }

    /** Beats per bar, position within the bar, samples to the next beat and bar for a position at
        a tempo and rate, as the musical context carries them. Any thread. */
    static void FillBarFields(MusicalContext& context, double position, double tempo, double sampleRate,
                              std::uint32_t numerator, std::uint32_t denominator) noexcept;

protected:
    /** Takes the MIDI of the coming block into block; the default drains the collector. Device
        thread. */
    virtual void CollectBlockMidi(juce::MidiBuffer& block, int numSamples) noexcept;

    /** Whether there is a MIDI output to send to; the default asks the device manager. */
    [[nodiscard]] virtual bool HasMidiOutput() noexcept;

    /** Sends one message at once; the default sends to the device manager's default output. */
    virtual void SendMidi(const juce::MidiMessage& message) noexcept;

private:
    void Configure(double newSampleRate, int blockSize, juce::AudioIODevice* device);
    void RunLockedBlock(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                        std::uint32_t n) noexcept;
    void HandleBlockMidi(std::uint32_t n) noexcept;
    void SendPluginMidi() noexcept;
    void MeterOutput(float* const* outputs, int numOutputs, std::uint32_t n) noexcept;
    [[nodiscard]] double SamplesPerBeat() const noexcept { return 60.0 / tempo * sampleRate; }

    juce::AudioDeviceManager* deviceManager;
    Plugin* plugin = nullptr;

    juce::MidiMessageCollector midiCollector;
    juce::MidiBuffer blockMidi;
    double sampleRate = 0.0;
    std::uint32_t numInputChannels = 0;
    std::uint32_t numOutputChannels = 0;
    int selectedConfiguration = 0;

    // Sized at device start for the device's largest block; the audio thread never resizes them.
    std::vector<std::vector<float>> channelBuffers;
    std::uint32_t preparedFrames = 0;
    // Device channel tables offset into the current piece of a block larger than preparedFrames.
    static constexpr int maxChunkChannels = 64;
    std::array<const float*, maxChunkChannels> chunkInputs {};
    std::array<float*, maxChunkChannels> chunkOutputs {};
    std::vector<float*> channelPointers;

    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;
    double tempo = 120.0;   // beats per minute, always a whole number
    double position = 0.0;  // quarter-note beats at the start of the next block
    MusicalContext musicalContext;
    RecursiveSpinLock windowLock;
    std::atomic<float> outputPeak { 0.0f };
    BufferSet bufferSet;

    // The MIDI clock state: ticks since the last boundary and the running sample count.
    MidiClockTempoEstimator clock;
    std::int64_t runningSampleCount = 0;
};

} // namespace qel
