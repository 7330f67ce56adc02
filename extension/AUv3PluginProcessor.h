#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <memory>
#include <optional>

#include "extension/HostTransport.h"
#include "foundation/Trackable.h"
#include "plugin/bus/BufferSet.h"
#include "plugin/framework/Plugin.h"

namespace qel
{

/** The plug-in processor the toolkit's plug-in clients (LV2, VST3) wrap: one plugin made for the
    extension format (7) by the process-wide factory, behind one stereo output bus "Output", no
    input, MIDI in and out, no host parameters, and the plugin's factory presets as its programs
    (one program named after the product for a plugin without any).

    - A render call dispatches the host's MIDI at its offsets, hands the host's transport over as
      the musical context and lets the plugin render in place into the host's channels. A block
      the plugin skips (its lock busy) or a bypassed block leaves silence, and no MIDI.
    - An offline render (the host's non-realtime flag) never starts before the plugin is ready:
      while it is not, a block waits for it, at most offlineReadyTimeout in all; a real-time block
      never waits. Each block's musical context carries the non-realtime flag (its offline field;
      without a play head, onSetOfflineRendering carries it), so that offline a streamed voice
      waits for a late disk block (bounded by the streaming engine's patience) where in real time
      it goes silent for the rest of the block.
    - The plugin's StateChangedSignal becomes the host's non-parameter state-change notice (a
      VST3 host marks its project dirty, an LV2 host gets state:StateChanged), several at once as
      one, from the message thread.
    - A prepare forgets the host's previous transport report and starts the plugin from silence,
      as a host's reset does (VST3 sends one when processing stops, the LV2 entry on every
      activation): voices, held keys and the pedal, effect tails and queued MIDI from before are
      gone from the next block on (Plugin::Reset, lock-free). A prepare that changes nothing (the
      rate of the last prepare that ran, a block no larger) goes no further: it neither prepares
      the plugin again nor waits for the message thread (a host may prepare from its audio
      thread, as Ardour does when it activates the plug-in again for an export).
    - Prepare, get-state and set-state run on the message thread; a caller on another thread waits
      for them, but only up to a time limit. A set-state does not hold the plugin lock: the plugin
      restores under the locks of what it changes, and blocks go on meanwhile.
    - The state is the plugin's chunk as is, without framing.
    - Choosing a program applies that factory preset as a restored state is applied (on the
      message thread, waited for up to its time limit); the current program is the factory preset
      the last preset or state applied came from (the first when none did). The LV2 client lists
      the programs as the bundle's presets.

    Thread safety: processBlock on the audio thread (no allocation once the buffer set has grown,
    no lock but the plugin's tried one; only an offline block sleeps or yields, while it waits
    for the plugin or for streamed data); the state and set-up calls on any host thread; the rest
    on the message thread.
*/
class AUv3PluginProcessor final : public juce::AudioProcessor
{
public:
    /** The plugin is created by the installed factory for the extension format. */
    AUv3PluginProcessor();
    /** For tests and other hosts: a plugin made elsewhere. */
    explicit AUv3PluginProcessor(std::shared_ptr<Plugin> plugin);
    ~AUv3PluginProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    /** The host flushes the plug-in: Plugin::Reset, waiting for nothing. */
    void reset() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    bool canAddBus(bool) const override { return false; }
    bool canRemoveBus(bool) const override { return false; }
    /** The output never ends by itself: infinite (a finite huge value overflows the VST3 client's
        conversion to samples). */
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    /** The longest an offline render waits in all for the plugin to become ready. */
    static constexpr std::chrono::seconds offlineReadyTimeout { 30 };

    [[nodiscard]] const std::shared_ptr<Plugin>& GetPlugin() const noexcept { return plugin; }

    /** The bus layout of the product: no input bus, one stereo output bus "Output". */
    [[nodiscard]] static BusesProperties MakeBuses();

private:
    /** processBlock's work, between its hold on the host's thread cancellation and its end. */
    void RenderBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    /** Offline only: waits for the plugin to become ready, until the render's one deadline. */
    void WaitUntilReadyForOfflineRender();
    void DispatchMidi(const juce::MidiBuffer& midi);
    void SyncMusicalContext(std::uint32_t numFrames);

    /** Passes the plugin's state changes on to the host, coalesced on the message thread. */
    class StateChangeNotice final : public Trackable, private juce::AsyncUpdater
    {
    public:
        explicit StateChangeNotice(AUv3PluginProcessor& owner);
        ~StateChangeNotice() override;

    private:
        void OnStateChanged() { triggerAsyncUpdate(); }
        void handleAsyncUpdate() override;

        AUv3PluginProcessor& processor;
    };

    std::shared_ptr<Plugin> plugin;
    StateChangeNotice stateChangeNotice { *this };
    HostTransport transport;
    BufferSet bufferSet;
    /** What the plugin was last prepared for on the message thread, if that prepare ran. */
    struct Prepared
    {
        std::uint32_t rate;
        std::uint32_t frames;
    };
    std::optional<Prepared> prepared;
    bool offlineWaitStarted = false;
    std::chrono::steady_clock::time_point offlineWaitDeadline {};
};

} // namespace qel
