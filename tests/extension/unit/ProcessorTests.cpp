#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <pthread.h>
#include <thread>

#include "extension/AUv3PluginProcessor.h"
#include "plugin/PluginTestSupport.h"

namespace qel
{
namespace
{

/** Records what reaches it; writes 0.5 into every sample unless told to skip like a busy lock. */
class RecordingPlugin final : public test::TestPlugin
{
public:
    RecordingPlugin() : test::TestPlugin(PluginFormat::AudioUnitExtension) {}

    void onMidiDispatch(std::uint8_t, std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                        std::int64_t offset) override
    {
        received.push_back({ channel, status, data1, data2, offset });
    }

    [[nodiscard]] bool IsReady() const noexcept override { return ready.load(); }

    void Init(std::uint32_t rate, const ChannelConfig& config, std::uint32_t maxFrames) override
    {
        ++inits;
        test::TestPlugin::Init(rate, config, maxFrames);
    }

    void onProcessInPlace(BufferSet& buffers) override
    {
        ++blocks;
        renderedWhileReady = ready.load();
        if (duringBlock)
            duringBlock();
        if (skipBlocks)
        {
            buffers.skip = true;
            return;
        }
        auto* const* channels = buffers.main.GetChannels();
        for (std::uint32_t c = 0; c < buffers.main.GetNumChannels(); ++c)
            std::fill(channels[c], channels[c] + buffers.main.GetNumFrames(), 0.5f);
    }

    void onSetMusicalContext(const MusicalContext& context) override { contexts.push_back(context); }
    void onSetOfflineRendering(bool offline) override { offlineCalls.push_back(offline); }
    void onGetParams(std::vector<char>& state) const override { state = stored; }
    void onSetParams(const std::vector<char>& state, const String&) override
    {
        lockHeldWhileSetting = GetLock().IsHeldByCurrentThread();
        stored = state;
    }

    struct Received
    {
        int channel, status, data1, data2;
        std::int64_t offset;
    };
    std::vector<Received> received;
    std::vector<MusicalContext> contexts;
    std::vector<bool> offlineCalls;
    std::vector<char> stored;
    std::function<void()> duringBlock;
    std::atomic<int> blocks { 0 };
    std::atomic<int> inits { 0 };
    std::atomic<bool> ready { true };
    std::atomic<bool> renderedWhileReady { false };
    bool skipBlocks = false;
    bool lockHeldWhileSetting = false;
};

struct ProcessorFixture : ::testing::Test
{
    ProcessorFixture() : plugin(std::make_shared<RecordingPlugin>()), processor(plugin)
    {
        processor.prepareToPlay(48000.0, 64);
    }

    juce::AudioBuffer<float> Filled(float value)
    {
        juce::AudioBuffer<float> buffer(2, 64);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, 64);
        return buffer;
    }

    const juce::ScopedJuceInitialiser_GUI toolkit;
    std::shared_ptr<RecordingPlugin> plugin;
    AUv3PluginProcessor processor;
};

TEST_F(ProcessorFixture, HostMidiReachesThePluginByteWiseAndIsNotEchoed)
{
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(3, 60, (juce::uint8) 100), 7);
    midi.addEvent(juce::MidiMessage::programChange(1, 5), 9);
    const juce::uint8 sysex[] { 0xF0, 0x7E, 0x01, 0x02, 0xF7 };
    midi.addEvent(sysex, 5, 11);
    auto buffer = Filled(0.0f);
    processor.processBlock(buffer, midi);

    EXPECT_TRUE(midi.isEmpty());
    ASSERT_EQ(plugin->received.size(), 3u);
    EXPECT_EQ(plugin->received[0].channel, 2);
    EXPECT_EQ(plugin->received[0].status, 0x90);
    EXPECT_EQ(plugin->received[0].data1, 60);
    EXPECT_EQ(plugin->received[0].data2, 100);
    EXPECT_EQ(plugin->received[0].offset, 7);
    EXPECT_EQ(plugin->received[1].status, 0xC0);
    EXPECT_EQ(plugin->received[1].data2, 0); // two-byte message
    EXPECT_EQ(plugin->received[2].status, 0xF0);
    EXPECT_EQ(plugin->received[2].data1, 0x7E);
    EXPECT_EQ(plugin->received[2].data2, 0x01);
    EXPECT_FLOAT_EQ(buffer.getSample(1, 63), 0.5f);
}

TEST_F(ProcessorFixture, SkippedAndBypassedBlocksAreSilentWithoutMidi)
{
    plugin->skipBlocks = true;
    auto skipped = Filled(0.7f);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    processor.processBlock(skipped, midi);
    EXPECT_EQ(skipped.getMagnitude(0, 64), 0.0f);
    EXPECT_EQ(skipped.getMagnitude(1, 64), 0.0f);
    EXPECT_TRUE(midi.isEmpty());

    const int blocksBefore = plugin->blocks;
    auto bypassed = Filled(0.7f);
    juce::MidiBuffer bypassMidi;
    bypassMidi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    processor.processBlockBypassed(bypassed, bypassMidi);
    EXPECT_EQ(plugin->blocks, blocksBefore);
    EXPECT_EQ(bypassed.getMagnitude(0, 64), 0.0f);
    EXPECT_TRUE(bypassMidi.isEmpty());
}

TEST_F(ProcessorFixture, HostFacingAnswers)
{
    EXPECT_TRUE(std::isinf(processor.getTailLengthSeconds()));
    EXPECT_EQ(processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(3), processor.getName());
    EXPECT_TRUE(processor.producesMidi());
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_FALSE(processor.canAddBus(false));
    EXPECT_FALSE(processor.canRemoveBus(true));

    struct Layout
    {
        juce::AudioChannelSet input;
        juce::AudioChannelSet output;
        bool supported;
    };
    const Layout layouts[] { { {}, juce::AudioChannelSet::stereo(), true },
                             { {}, juce::AudioChannelSet::mono(), false },
                             { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), false },
                             { {}, juce::AudioChannelSet::create5point1(), false } };
    for (const auto& layout : layouts)
    {
        juce::AudioProcessor::BusesLayout buses;
        if (! layout.input.isDisabled())
            buses.inputBuses.add(layout.input);
        buses.outputBuses.add(layout.output);
        EXPECT_EQ(processor.checkBusesLayoutSupported(buses), layout.supported) << layout.output.getDescription();
    }
}

TEST_F(ProcessorFixture, StateIsThePluginsChunkAsIsAndAnEmptyChunkLeavesTheBlock)
{
    juce::MemoryBlock block("keep", 4);
    processor.getStateInformation(block);
    EXPECT_EQ(block.toString(), "keep");

    const char bytes[] = "<ModulePreset/>";
    processor.setStateInformation(bytes, static_cast<int>(sizeof(bytes) - 1));
    // The plugin restores under its own locks: the lock the audio thread tries stays free.
    EXPECT_FALSE(plugin->lockHeldWhileSetting);
    processor.getStateInformation(block);
    EXPECT_EQ(block.toString(), "<ModulePreset/>");
}

TEST_F(ProcessorFixture, StateCallsFromAnotherThreadRunOnTheMessageThreadAndGiveUpWhenItNeverAnswers)
{
    // The message thread (this one) is not dispatching: the worker's call must return anyway.
    juce::MemoryBlock block("keep", 4);
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] { processor.getStateInformation(block); });
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(block.toString(), "keep");
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // the late call runs harmlessly
}

// The plugin's state changes reach the host as one non-parameter state-change notice per burst,
// from the message thread (a VST3 host then marks its project dirty, an LV2 host gets
// state:StateChanged).
TEST_F(ProcessorFixture, StateChangesBecomeOneHostNoticeOnTheMessageThread)
{
    struct Listener final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            stateNotices += details.nonParameterStateChanged ? 1 : 0;
            onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        }
        int stateNotices = 0;
        bool onMessageThread = false;
    } listener;
    processor.addListener(&listener);
    for (int i = 0; i < 3; ++i)
        plugin->StateChangedSignal.Emit();
    EXPECT_EQ(listener.stateNotices, 0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(listener.stateNotices, 1);
    EXPECT_TRUE(listener.onMessageThread);

    plugin->StateChangedSignal.Emit();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(listener.stateNotices, 2);
    processor.removeListener(&listener);
}

// An offline render (an export) started while the program still loads must not begin silent:
// its first block waits for the plugin to become ready. Real time and the message thread never
// wait.
TEST_F(ProcessorFixture, AnOfflineRenderWaitsForThePluginToBeReadyRealTimeDoesNot)
{
    plugin->ready = false;
    auto buffer = Filled(0.0f);
    juce::MidiBuffer midi;
    processor.setNonRealtime(false);
    std::thread([&] { processor.processBlock(buffer, midi); }).join(); // returns though never ready
    EXPECT_FALSE(plugin->renderedWhileReady);

    processor.setNonRealtime(true);
    processor.processBlock(buffer, midi); // the message thread: the load cannot finish meanwhile
    EXPECT_FALSE(plugin->renderedWhileReady);

    std::thread render([&] { processor.processBlock(buffer, midi); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the render waits meanwhile
    EXPECT_EQ(plugin->blocks.load(), 2);
    plugin->ready = true;
    render.join();
    EXPECT_EQ(plugin->blocks.load(), 3);
    EXPECT_TRUE(plugin->renderedWhileReady);
    EXPECT_FLOAT_EQ(buffer.getSample(0, 0), 0.5f);
}

TEST_F(ProcessorFixture, APrepareForgetsTheHostsLastTransportReport)
{
    struct PlayingHead final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return report; }
        juce::Optional<PositionInfo> report;
    } head;
    juce::AudioPlayHead::PositionInfo playing;
    playing.setIsPlaying(true);
    playing.setBpm(90.0);
    playing.setPpqPosition(16.0);
    head.report = playing;
    processor.setPlayHead(&head);
    auto buffer = Filled(0.0f);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    ASSERT_EQ(plugin->contexts.size(), 1u);
    EXPECT_FLOAT_EQ(plugin->contexts.back().tempo, 90.0f);

    // Prepared again, the host reports nothing (an LV2 host between two time:Position atoms).
    processor.prepareToPlay(44100.0, 64);
    head.report = {};
    processor.processBlock(buffer, midi);
    ASSERT_EQ(plugin->contexts.size(), 2u);
    EXPECT_FLOAT_EQ(plugin->contexts.back().tempo, 120.0f);
    EXPECT_EQ(plugin->contexts.back().playState, PlayState::Stopped);
    EXPECT_DOUBLE_EQ(plugin->contexts.back().songPosition, 0.0);
    processor.setPlayHead(nullptr);
}

// Each block's musical context carries the host's non-realtime flag (the engine's offline waits
// read it there); a host without a play head hands no context, and the flag comes by itself.
TEST_F(ProcessorFixture, EachBlocksMusicalContextCarriesTheHostsNonRealtimeFlag)
{
    struct StoppedHead final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return PositionInfo {}; }
    } head;
    processor.setPlayHead(&head);
    auto buffer = Filled(0.0f);
    juce::MidiBuffer midi;
    for (const bool offline : { true, false, true })
    {
        processor.setNonRealtime(offline);
        processor.processBlock(buffer, midi);
        ASSERT_FALSE(plugin->contexts.empty());
        EXPECT_EQ(plugin->contexts.back().offline, offline);
    }
    EXPECT_TRUE(plugin->offlineCalls.empty());

    processor.setPlayHead(nullptr);
    const auto contexts = plugin->contexts.size();
    processor.processBlock(buffer, midi);
    EXPECT_EQ(plugin->contexts.size(), contexts);
    EXPECT_EQ(plugin->offlineCalls, std::vector<bool> { true });
}

// A host that prepares again with what the plugin already has (Ardour activates a VST3 plug-in
// again from its process thread, under its engine lock, when an export switches it to offline
// processing) must not wait for the message thread, which may be busy loading the program: the
// prepare has nothing to do there. A new rate or a larger block still prepares the plugin.
TEST_F(ProcessorFixture, APrepareThatChangesNothingDoesNotWaitForTheMessageThread)
{
    ASSERT_EQ(plugin->inits.load(), 1); // the fixture's prepare, 48 kHz and 64 frames
    // The message thread (this one) dispatches nothing while the host thread prepares.
    std::thread([&] {
        processor.prepareToPlay(48000.0, 64);
        processor.prepareToPlay(48000.0, 32);
    }).join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // what a prepare posted runs now
    EXPECT_EQ(plugin->inits.load(), 1);

    processor.prepareToPlay(44100.0, 64);
    processor.prepareToPlay(44100.0, 128);
    EXPECT_EQ(plugin->inits.load(), 3);
    EXPECT_EQ(plugin->GetSampleRate(), 44100u);
    EXPECT_EQ(plugin->GetMaximumFramesPerBuffer(), 128u);
}

// A host's audio thread as JACK runs it: asynchronous cancellation, and a cancel sent while the
// plug-in renders (it does so when a client closes). The render, like the engine's, cannot be
// unwound: a cancel acting inside it would end the process.
struct HostAudioThread
{
    AUv3PluginProcessor* processor = nullptr;
    std::atomic<bool> blockReturned { false };

    static void* Run(void* self)
    {
        auto& host = *static_cast<HostAudioThread*>(self);
        (void) pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
        juce::AudioBuffer<float> buffer(2, 64); // unwound with the thread, as a host's frame is
        juce::MidiBuffer midi;
        host.processor->processBlock(buffer, midi);
        host.blockReturned = true;
        return self;
    }
};

// Waits for the cancel, then renders on for a while, where no unwind may pass.
void RenderThroughCancel(const std::atomic<bool>& cancelSent, std::atomic<bool>& rendered) noexcept
{
    while (! cancelSent.load())
    {
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < until)
    {
    }
    rendered = true;
}

TEST_F(ProcessorFixture, AHostCancellingItsAudioThreadMidBlockEndsTheThreadAtTheBlocksEnd)
{
    std::atomic<bool> inside { false }, cancelSent { false }, rendered { false };
    plugin->duringBlock = [&] {
        inside = true;
        RenderThroughCancel(cancelSent, rendered);
    };
    HostAudioThread host;
    host.processor = &processor;
    pthread_t thread {};
    ASSERT_EQ(pthread_create(&thread, nullptr, &HostAudioThread::Run, &host), 0);
    while (! inside.load())
        std::this_thread::yield();
    ASSERT_EQ(pthread_cancel(thread), 0);
    cancelSent = true;

    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_TRUE(rendered) << "the block's render was cut short";
    // Ended by the cancel at the block's end (this C library reports such an end as a null
    // result rather than PTHREAD_CANCELED), not kept on with deferred cancellation.
    EXPECT_FALSE(host.blockReturned);
    EXPECT_NE(result, &host);
}

} // namespace
} // namespace qel
