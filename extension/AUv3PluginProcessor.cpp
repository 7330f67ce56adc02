#include "AUv3PluginProcessor.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>

#include "extension/AUv3PluginEditor.h"
#include "extension/HostMidiOutput.h"
#include "extension/HostThreadCancellation.h"
#include "extension/MessageThreadCall.h"
#include "plugin/framework/PluginFactory.h"

namespace qel
{

AUv3PluginProcessor::AUv3PluginProcessor()
    : AUv3PluginProcessor(std::shared_ptr<Plugin>(GetPluginFactory()->CreatePlugin(Plugin::PluginFormat::AudioUnitExtension)))
{
}

AUv3PluginProcessor::AUv3PluginProcessor(std::shared_ptr<Plugin> ownedPlugin)
    : juce::AudioProcessor(MakeBuses()), plugin(std::move(ownedPlugin))
{
    jassert(plugin != nullptr);
}

AUv3PluginProcessor::~AUv3PluginProcessor() = default;

AUv3PluginProcessor::StateChangeNotice::StateChangeNotice(AUv3PluginProcessor& owner) : processor(owner)
{
    processor.plugin->StateChangedSignal.Connect(this, &StateChangeNotice::OnStateChanged);
}

AUv3PluginProcessor::StateChangeNotice::~StateChangeNotice()
{
    cancelPendingUpdate();
}

void AUv3PluginProcessor::StateChangeNotice::handleAsyncUpdate()
{
    processor.updateHostDisplay(juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged(true));
}

juce::AudioProcessor::BusesProperties AUv3PluginProcessor::MakeBuses()
{
    return BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

const juce::String AUv3PluginProcessor::getName() const
{
    return Plugin::GetPluginDefinition().GetProductName();
}

int AUv3PluginProcessor::getNumPrograms()
{
    return std::max(1, static_cast<int>(plugin->GetNumFactoryPresets()));
}

int AUv3PluginProcessor::getCurrentProgram()
{
    return std::max(0, plugin->GetCurrentFactoryPreset());
}

void AUv3PluginProcessor::setCurrentProgram(int index)
{
    if (index < 0 || static_cast<std::uint32_t>(index) >= plugin->GetNumFactoryPresets())
        return;
    MessageThreadCall::Run([target = plugin, index] { (void) target->LoadFactoryPreset(static_cast<std::uint32_t>(index)); });
}

const juce::String AUv3PluginProcessor::getProgramName(int index)
{
    if (index >= 0 && static_cast<std::uint32_t>(index) < plugin->GetNumFactoryPresets())
        return juce::String::fromUTF8(plugin->GetFactoryPresetName(static_cast<std::uint32_t>(index)).CStr());
    return Plugin::GetPluginDefinition().GetProductName();
}

bool AUv3PluginProcessor::acceptsMidi() const
{
    return Plugin::GetPluginDefinition().AcceptsMidi();
}

bool AUv3PluginProcessor::hasEditor() const
{
    return true;
}

double AUv3PluginProcessor::getTailLengthSeconds() const
{
    return std::numeric_limits<double>::infinity();
}

bool AUv3PluginProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.inputBuses.isEmpty() && layouts.outputBuses.size() == 1
           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void AUv3PluginProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The layout is fixed, so the pair is always (empty, stereo); a count is never taken for a
    // layout value.
    const Plugin::ChannelConfig config { ChannelSetType::Empty, ChannelSetType::Stereo };
    const auto rate = static_cast<std::uint32_t>(sampleRate > 0.0 ? sampleRate : 0.0);
    const auto frames = static_cast<std::uint32_t>(std::max(maximumExpectedSamplesPerBlock, 1));
    // Prepared again (a new rate, or a host that activates the plug-in again to flush it): the last
    // transport report, the voices and the tails belong to the previous run. No block renders
    // during a prepare.
    transport.Reset();
    offlineWaitStarted = false;
    plugin->Reset();
    // A host may prepare again without changing anything, and from its audio thread while it holds
    // its own engine lock (Ardour activates a VST3 plug-in again from its process thread when an
    // export switches it to offline processing, while its export start waits for that lock): such a
    // prepare has nothing to do on the message thread, and must not wait there, where the program
    // may still be loading.
    if (prepared.has_value() && prepared->rate == rate && frames <= prepared->frames)
        return;
    const bool ran = MessageThreadCall::Run([target = plugin, rate, config, frames] { target->Init(rate, config, frames); });
    prepared.reset();
    if (ran)
        prepared = Prepared { rate, frames };
}

void AUv3PluginProcessor::reset()
{
    plugin->Reset();
}

void AUv3PluginProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The client's buffer may still hold the previous block: bypass is silence, without MIDI.
    buffer.clear();
    midi.clear();
}

// A host that cancels its audio thread mid-block (JACK on closing) must not end the process: the
// block renders with cancellation held off, and a cancel that came meanwhile acts at Restore and
// unwinds out of this frame. The frame is left uninstrumented by the address sanitizer, so that an
// unwind that skips its epilogue leaves no poisoned stack behind for the host's frames to trip on.
__attribute__((no_sanitize("address"))) void AUv3PluginProcessor::processBlock(juce::AudioBuffer<float>& buffer,
                                                                             juce::MidiBuffer& midi)
{
    HostThreadCancellation cancellation;
    RenderBlock(buffer, midi);
    cancellation.Restore();
}

void AUv3PluginProcessor::WaitUntilReadyForOfflineRender()
{
    // Real time never waits, and neither does the message thread, where the load itself finishes.
    if (! isNonRealtime() || plugin->IsReady() || juce::MessageManager::existsAndIsCurrentThread())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (! offlineWaitStarted)
    {
        offlineWaitStarted = true;
        offlineWaitDeadline = now + offlineReadyTimeout;
    }
    while (! plugin->IsReady() && std::chrono::steady_clock::now() < offlineWaitDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void AUv3PluginProcessor::RenderBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    WaitUntilReadyForOfflineRender();
    const auto numFrames = static_cast<std::uint32_t>(buffer.getNumSamples());
    // The context carries the host's non-realtime flag: offline, a streamed voice waits for a
    // late block (an export has no holes); in real time it never waits.
    SyncMusicalContext(numFrames);
    DispatchMidi(midi);
    midi.clear();

    bufferSet.skip = false;
    bufferSet.main.Set(static_cast<std::uint32_t>(buffer.getNumChannels()), numFrames, buffer.getArrayOfWritePointers());
    plugin->onProcessInPlace(bufferSet);
    if (bufferSet.skip)
        buffer.clear();

    if (auto* events = plugin->GetMidiOutputEvents(); events != nullptr)
        HostMidiOutput::Append(*events, midi);
}

void AUv3PluginProcessor::DispatchMidi(const juce::MidiBuffer& midi)
{
    for (const auto metadata : midi)
    {
        if (metadata.numBytes <= 0 || metadata.data == nullptr)
            continue;
        const std::uint8_t first = metadata.data[0];
        const std::uint8_t data1 = metadata.numBytes > 1 ? metadata.data[1] : 0;
        const std::uint8_t data2 = metadata.numBytes > 2 ? metadata.data[2] : 0;
        plugin->onMidiDispatch(0, first & 0x0F, first & 0xF0, data1, data2, metadata.samplePosition);
    }
}

void AUv3PluginProcessor::SyncMusicalContext(std::uint32_t numFrames)
{
    auto* head = getPlayHead();
    const auto reported = head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo> {};
    std::optional<juce::AudioPlayHead::PositionInfo> position;
    if (reported.hasValue())
        position = *reported;
    if (const auto context = transport.Sync(head != nullptr, position, numFrames, plugin->GetSampleRate(), isNonRealtime()))
        plugin->onSetMusicalContext(*context);
    else
        plugin->onSetOfflineRendering(isNonRealtime()); // no play head: the engine keeps its context
}

void AUv3PluginProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = std::make_shared<std::vector<char>>();
    const bool ran = MessageThreadCall::Run([target = plugin, state] { target->onGetParams(*state); });
    if (ran && ! state->empty())
        destData.replaceAll(state->data(), state->size());
}

void AUv3PluginProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    std::vector<char> bytes;
    if (data != nullptr && sizeInBytes > 0)
        bytes.assign(static_cast<const char*>(data), static_cast<const char*>(data) + sizeInBytes);
    // Not under the plugin lock, which the audio thread tries: the plugin prepares the new state
    // beside the working one under the locks of what it changes (the engine swapped in under the
    // plugin lock, each element loaded under its own), so a set while playing skips no block.
    MessageThreadCall::Run([target = plugin, state = std::move(bytes)] { target->onSetParams(state, String()); });
}

juce::AudioProcessorEditor* AUv3PluginProcessor::createEditor()
{
    return new AUv3PluginEditor(*this);
}

} // namespace qel
