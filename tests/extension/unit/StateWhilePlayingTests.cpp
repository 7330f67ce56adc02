// A host setting the piano's state through the plug-in processor while it plays: the set must
// not hold the audio thread up, so no block is skipped.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "engine/element/RenderContext.h"
#include "extension/AUv3PluginProcessor.h"
#include "tests/app/PluginStartupSupport.h"

namespace statewhileplayingtests
{

constexpr int kBlock = 256;

// The script the tone soundbank's program carries, with a widget and a saved state, so that a set
// rebuilds a script with something to restore.
constexpr const char* kScript = R"(local touch = Knob("Touch", 0.5, 0, 1)
function onNote(e) postEvent(e) end
function onSave() return { touch = touch.value } end
function onLoad(data) end
)";

TEST(StateWhilePlaying, ASetStateWhileNotesPlaySkipsNoBlock)
{
    qel::test::PianoStartup startup(true, true, kScript);
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    std::shared_ptr<qel::MyPlugin> piano = startup.Start(qel::Plugin::PluginFormat::AudioUnitExtension);
    qel::AUv3PluginProcessor processor(piano);
    processor.prepareToPlay(48000.0, kBlock);
    ASSERT_TRUE(startup.LoadProgram(*piano));
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    // The host's audio thread: a block every millisecond, a note every eighth block. A block the
    // plugin skipped leaves the render position where it was.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, skipped { 0 };
    std::atomic<double> longestBlock { 0.0 }; // ms, the audio thread's cost of a block
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, kBlock);
        for (int block = 0; ! stop; ++block)
        {
            juce::MidiBuffer midi;
            const int key = 48 + block / 8 % 24;
            if (block % 8 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 3);
            else if (block % 8 == 6)
                midi.addEvent(juce::MidiMessage::noteOff(1, key), 9);
            const auto before = piano->GetRenderContext().GetSamplePosition();
            const auto start = std::chrono::steady_clock::now();
            processor.processBlock(buffer, midi);
            const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (blocks >= 20)
                longestBlock = std::max(longestBlock.load(), took);
            ++blocks;
            if (piano->GetRenderContext().GetSamplePosition() == before)
                ++skipped;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    constexpr int sets = 10;
    double longest = 0.0;
    while (blocks < 20)
        std::this_thread::yield();
    const int skippedBefore = skipped;
    for (int i = 0; i < sets; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    stop = true;
    audio.join();
    std::printf("%d sets, the longest %.1f ms, beside %d blocks, the longest %.2f ms\n", sets, longest, blocks.load(),
                longestBlock.load());
    EXPECT_EQ(skipped - skippedBefore, 0) << "blocks skipped while the state was set";

    auto* script = dynamic_cast<qel::ScriptProcessor*>(piano->FindScriptModule());
    ASSERT_NE(script, nullptr);
    EXPECT_FALSE(script->HasError()) << script->GetErrorMessage();
}

} // namespace statewhileplayingtests
