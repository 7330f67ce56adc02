// A host deactivates and activates the plug-in to flush it (Ardour does so as an export starts),
// at the same rate and block size: a held note, the held pedal, the reverb's tail and the voices
// streaming from the disk must not sound after, the pedal let go after it plays no noise, and the
// first blocks after it are a fresh instance's. The host's calls come from its own thread while
// the message thread is busy: they wait for nothing there.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <thread>
#include <vector>

#include "engine/synth/Layer.h"
#include "extension/AUv3PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "tests/app/RealPianoSupport.h"

namespace reactivationtests
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kHeldBlocks = 192; // a second

/** The real piano behind the processor, its program loaded and its room built. */
struct ReactivationPiano
{
    ReactivationPiano()
    {
        if (! startup.available)
            return;
        plugin.reset(startup.Start(kBlock).release());
        if (plugin == nullptr)
            return;
        qel::test::WaitForReverbRebuilds(*plugin);
        processor = std::make_unique<qel::AUv3PluginProcessor>(plugin);
        processor->prepareToPlay(kRate, kBlock);
    }

    /** Both channels of one block, after the streaming thread read what the voices asked for. */
    std::vector<float> Block(const juce::MidiBuffer& input = {})
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        buffer.clear();
        juce::MidiBuffer midi(input);
        {
            const qel::test::ScopedAllocationCounter counter;
            processor->processBlock(buffer, midi);
            allocations += counter.GetCount();
        }
        qel::test::WaitForStreaming();
        std::vector<float> out(buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
        out.insert(out.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + kBlock);
        return out;
    }

    qel::test::RealPianoStartup startup;
    std::shared_ptr<qel::MyPlugin> plugin;
    std::unique_ptr<qel::AUv3PluginProcessor> processor;
    std::size_t allocations = 0; // made by the blocks so far, on this thread
};

float Peak(const std::vector<float>& block)
{
    float peak = 0.0f;
    for (const float value : block)
        peak = std::max(peak, std::abs(value));
    return peak;
}

/** What follows the flush (or a fresh piano's first second): the pedal let go in a silent block
    (the piano plays its noise only for a pedal it saw go down), then a chord in the next, then
    its first blocks. */
std::vector<std::vector<float>> BlocksAfter(ReactivationPiano& piano)
{
    std::vector<std::vector<float>> blocks;
    juce::MidiBuffer pedalUp;
    pedalUp.addEvent(juce::MidiMessage::controllerEvent(1, 64, 0), 0);
    blocks.push_back(piano.Block(pedalUp));
    juce::MidiBuffer chord;
    chord.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 90), 0);
    chord.addEvent(juce::MidiMessage::noteOn(1, 67, (juce::uint8) 70), 100);
    blocks.push_back(piano.Block(chord));
    for (int b = 0; b < 8; ++b)
        blocks.push_back(piano.Block());
    return blocks;
}

TEST(Reactivation, NothingFromBeforeSoundsAfterAndTheFirstBlocksAreAFreshInstances)
{
    std::vector<std::vector<float>> fresh;
    {
        ReactivationPiano piano;
        if (! piano.startup.available)
            GTEST_SKIP() << qel::test::missingBankMessage;
        ASSERT_NE(piano.processor, nullptr);
        // As long as the other pianos hold their chord: the ramps every piano starts with (its
        // program's volume) are over, and the render positions are alike.
        for (int b = 0; b < kHeldBlocks; ++b)
            (void) piano.Block();
        fresh = BlocksAfter(piano);
    }
    ASSERT_EQ(Peak(fresh[0]), 0.0f);
    ASSERT_GT(Peak(fresh.back()), 0.01f) << "the chord sounds";

    struct Host
    {
        const char* name;
        void (*reactivate)(qel::AUv3PluginProcessor&);
    };
    const Host hosts[] = {
        // The toolkit's VST3 client: processing stops (reset), deactivate (release), activate
        // (prepare with the same rate and block size).
        { "VST3", [](qel::AUv3PluginProcessor& p) {
             p.reset();
             p.releaseResources();
             p.prepareToPlay(kRate, kBlock);
         } },
        // The LV2 entry on deactivate and activate.
        { "LV2", [](qel::AUv3PluginProcessor& p) { p.reset(); } },
    };
    for (const Host& host : hosts)
    {
        SCOPED_TRACE(host.name);
        ReactivationPiano piano;
        ASSERT_NE(piano.processor, nullptr);
        // A chord held on the pedal for a second: past the part of each sample kept in memory, so
        // its voices stream, with the room's tail behind them.
        juce::MidiBuffer held;
        held.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 0);
        held.addEvent(juce::MidiMessage::noteOn(1, 48, (juce::uint8) 110), 0);
        held.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
        held.addEvent(juce::MidiMessage::noteOff(1, 48), 200);
        (void) piano.Block(held);
        for (int b = 1; b < kHeldBlocks - 1; ++b)
            (void) piano.Block();
        ASSERT_GT(Peak(piano.Block()), 0.01f);
        qel::Layer* layer = qel::test::FindLayer(*piano.plugin, "Piano");
        ASSERT_NE(layer, nullptr);
        ASSERT_GT(layer->GetActiveVoiceCount(), 0u);

        // The host's own thread; the message thread (this one) dispatches nothing meanwhile.
        std::thread([&] { host.reactivate(*piano.processor); }).join();

        const std::size_t allocationsBefore = piano.allocations;
        const auto after = BlocksAfter(piano);
        EXPECT_EQ(piano.allocations, allocationsBefore) << "the blocks that reset allocated";
        EXPECT_EQ(layer->GetActiveVoiceCount(), 2u) << "the chord's two voices alone";
        for (std::size_t b = 0; b < after.size(); ++b)
            EXPECT_EQ(after[b], fresh[b]) << "block " << b << " after the flush";
    }
}

} // namespace reactivationtests
