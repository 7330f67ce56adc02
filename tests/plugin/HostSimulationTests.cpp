/*
 * Drives a plugin the way a host would: it queues MIDI or transport data, runs a block through
 * TestHost, then looks at what the engine's recorder element received and what is left in the host
 * buffers. The fixture supplies a configured plugin with an engine, and LockHolder makes one of
 * the two locks busy to test blocks that cannot render normally. Further tests cover changing the
 * engine, the bus setup, floating-point mode, allocation and the registry of live plugins. Events
 * are dispatched before the block that should carry them, and their offsets count from the start
 * of that block.
 */
#include "PluginTestSupport.h"

#include "engine/element/RenderEventMidi.h"
#include "plugin/framework/LivePluginRegistry.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{

using namespace qel;
using qel::test::RecorderElement;
using qel::test::TestHost;
using qel::test::TestPlugin;

// Without an input layout the host buffers carry nothing worth keeping, so a silent block may be
// flagged as skipped. InputLayoutKeepsHostDataAndNoSkip covers the opposite case.
constexpr Plugin::ChannelConfig instrument { ChannelSetType::Empty, ChannelSetType::Stereo };

/** A configured plugin over an engine with one recorder. */
struct HostFixture : ::testing::Test
{
    // Runs after the member initialisers, so the pointer that MakeEngine stores in recorder is not
    // reset to null afterwards. That pointer does not own the element; a test that swaps the
    // engine should not go on using it.
    HostFixture()
    {
        plugin.SetEngine(qel::test::MakeEngine(&recorder));
        plugin.Init(48000, instrument, TestHost::maxFrames);
        plugin.onSetAuxChannelConfig({});
    }

    // Filters out controllers and other events, so that tests can count notes exactly. The order
    // in which the recorder got them is kept.
    std::vector<RenderEvent> NotesReceived() const
    {
        std::vector<RenderEvent> notes;
        for (const RenderEvent& event : recorder->events)
            if (IsNoteEvent(event))
                notes.push_back(event);
        return notes;
    }

    TestPlugin plugin;
    RecorderElement* recorder = nullptr;
    TestHost host;
};

/** Holds a lock on another thread until released. */
class LockHolder
{
public:
    // The lock is recursive, so taking it on the test's own thread would not make it busy for a
    // block run on that thread. A second thread has to own it.
    explicit LockHolder(RecursiveSpinLock& lock)
        : thread([this, &lock] {
              lock.Lock();
              held = true;
              while (! release)
                  std::this_thread::yield();
              lock.Unlock();
          })
    {
        // Returns only once the lock is really held; otherwise the test could run its block before
        // the other thread got there.
        while (! held)
            std::this_thread::yield();
    }

    ~LockHolder()
    {
        // The flag must be set before the join, or the thread would loop for ever. After the join
        // the lock is free again for the next block.
        release = true;
        thread.join();
    }

private:
    std::atomic<bool> held { false };
    std::atomic<bool> release { false };
    // Declared last because members are initialised in this order: the thread starts at once and
    // reads both flags.
    std::thread thread;
};

TEST_F(HostFixture, MidiReachesTheEngineSortedByOffsetInArrivalOrder)
{
    plugin.onMidiDispatch(0, 0, 0x90, 60, 100, 5);
    plugin.onMidiDispatch(0, 0, 0x90, 61, 100, 0);
    plugin.onMidiDispatch(0, 1, 0x90, 62, 100, 5);
    // Status 0x80 is a note-off and counts as a note event too. Sorting the offsets 5, 0, 5, 2
    // gives the notes 61, 63, 60, 62; the two at offset 5 keep their order of arrival.
    plugin.onMidiDispatch(0, 0, 0x80, 63, 0, 2);
    host.RunBlock(plugin, 32);

    const std::vector<RenderEvent> notes = NotesReceived();
    ASSERT_EQ(notes.size(), 4u);
    const std::pair<std::uint64_t, int> expected[] { { 0, 61 }, { 2, 63 }, { 5, 60 }, { 5, 62 } };
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_EQ(notes[i].time, expected[i].first) << i;
        EXPECT_EQ(notes[i].data1, expected[i].second) << i;
    }
    EXPECT_EQ(notes[3].channel, 1);
    EXPECT_TRUE(plugin.GetPendingEvents().empty());
}

TEST_F(HostFixture, VelocityZeroBecomesNoteOffAndSystemMessagesAreDropped)
{
    plugin.onMidiDispatch(0, 2, 0x90, 64, 0, 3);
    plugin.onMidiDispatch(0, 0, 0xF0, 1, 2, 4);
    // Checked before the block runs, which shows that the system message is refused on dispatch
    // and never enters the queue.
    EXPECT_EQ(plugin.GetPendingEvents().size(), 1u);
    host.RunBlock(plugin, 16);

    const std::vector<RenderEvent> notes = NotesReceived();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].type, EventType::NoteOff);
    EXPECT_EQ(notes[0].data1, 64);
    EXPECT_EQ(notes[0].channel, 2);
    EXPECT_EQ(notes[0].time, 3u);
}

TEST_F(HostFixture, EngineEventsAreQueuedAsTheyAre)
{
    // The first argument becomes the event time and the last one data2, the two values searched
    // for below.
    RenderEvent controller = MakeEventFromMidi(7, 0xB0, 0, 3, 7, 99);
    plugin.onEventDispatch(controller);
    host.RunBlock(plugin, 16);

    bool found = false;
    for (const RenderEvent& event : recorder->events)
        found = found || (event.type == EventType::Controller && event.data2 == 99 && event.time == 7);
    EXPECT_TRUE(found);
}

TEST_F(HostFixture, RenderedBlockFillsTheHostBuffersInPlace)
{
    recorder->SetLevel(0.25f);
    // The recorder fills its output with this level, so any other value in the block means that
    // the result was not copied to the host.
    host.RunBlock(plugin, 48);

    EXPECT_FALSE(host.buffers.skip);
    for (const auto& channel : host.channels)
    {
        for (std::uint32_t i = 0; i < 48; ++i)
            ASSERT_EQ(channel[i], 0.25f) << i;
        EXPECT_EQ(channel[48], 9.0f); // frames past the block are not touched
    }
    EXPECT_EQ(plugin.GetRenderContext().GetSamplePosition(), 48u);
}

TEST_F(HostFixture, SilentEngineSetsTheSkipFlag)
{
    recorder->writes = false;
    host.RunBlock(plugin, 32);
    EXPECT_TRUE(host.buffers.skip);
    EXPECT_EQ(plugin.GetRenderContext().GetSamplePosition(), 32u); // the block still counts
}

TEST_F(HostFixture, BusyPluginLockSkipsTheBlockAndKeepsEverything)
{
    host.RunBlock(plugin, 32);
    const std::uint64_t position = plugin.GetRenderContext().GetSamplePosition();
    plugin.onMidiDispatch(0, 0, 0x90, 70, 90, 12);

    {
        const LockHolder holder(plugin.GetLock());
        // This call must return without waiting. The holder is released only at the end of this
        // scope, on this same thread, so a block that waited for the lock would hang the test. The
        // value 7 fills the host buffers beforehand and shows that they were left alone.
        host.RunBlock(plugin, 32, 7.0f);
        EXPECT_TRUE(host.buffers.skip);
        EXPECT_EQ(host.channels[0][0], 7.0f);
        EXPECT_EQ(plugin.GetPendingEvents().size(), 1u);
        // Nothing was rendered, so the position stands still and the queued note waits for the
        // next block.
        EXPECT_EQ(plugin.GetRenderContext().GetSamplePosition(), position);
    }

    host.RunBlock(plugin, 32);
    EXPECT_FALSE(host.buffers.skip);
    EXPECT_EQ(plugin.GetRenderContext().GetSamplePosition(), position + 32);
    const std::vector<RenderEvent> notes = NotesReceived();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].time, 12u); // rendered with the offset it was queued with
    EXPECT_EQ(notes[0].data1, 70);
}

TEST_F(HostFixture, BusyTreeLockStillAdvancesAndReportsSilence)
{
    host.RunBlock(plugin, 32);
    const std::uint64_t position = plugin.GetRenderContext().GetSamplePosition();
    plugin.onMidiDispatch(0, 0, 0x90, 71, 90, 3);
    {
        // Here the engine's lock is busy, not the plugin's. The plugin can still empty its queue
        // into the engine and count the block, so time moves on by 32 although nothing is heard.
        const LockHolder holder(plugin.GetEngine()->GetLock());
        host.RunBlock(plugin, 32);
        EXPECT_TRUE(host.buffers.skip);
    }
    EXPECT_TRUE(plugin.GetPendingEvents().empty());
    EXPECT_EQ(plugin.GetRenderContext().GetSamplePosition(), position + 32);

    host.RunBlock(plugin, 32); // the engine kept the event and hands it on now
    EXPECT_EQ(NotesReceived().size(), 1u);
}

TEST_F(HostFixture, MusicalContextReachesTheRenderContext)
{
    MusicalContext transport;
    transport.tempo = 93.0f;
    transport.numerator = 7;
    transport.denominator = 8;
    transport.samplesToNextBar = 123.0;
    transport.samplesToNextBeat = 45.0;
    transport.playState = PlayState::Playing; // a stopped host's positions are the engine's own
    transport.beatPosition = 12.5;
    plugin.onSetMusicalContext(transport);
    host.RunBlock(plugin, 32);

    ASSERT_FALSE(recorder->contexts.empty());
    // The last context is the one of the block just run. The values can be compared exactly
    // because they are passed through unchanged.
    const MusicalContext& seen = recorder->contexts.back();
    EXPECT_EQ(seen.tempo, 93.0f);
    EXPECT_EQ(seen.numerator, 7);
    EXPECT_EQ(seen.denominator, 8);
    EXPECT_EQ(seen.samplesToNextBar, 123.0);
    EXPECT_EQ(seen.samplesToNextBeat, 45.0);
    EXPECT_EQ(seen.beatPosition, 12.5);
    EXPECT_EQ(seen.playState, PlayState::Playing);
}

TEST_F(HostFixture, InputLayoutKeepsHostDataAndNoSkip)
{
    // With an input layout the buffers hold the host's input. Flagging the block as skipped
    // because the engine wrote nothing would lose that signal, so the flag stays off and the data
    // stays in place.
    plugin.Init(48000, { ChannelSetType::Stereo, ChannelSetType::Stereo }, TestHost::maxFrames);
    recorder->writes = false;
    host.RunBlock(plugin, 32, 0.5f);
    EXPECT_FALSE(host.buffers.skip);
    EXPECT_EQ(host.channels[1][31], 0.5f);
}

TEST_F(HostFixture, FlushToZeroHoldsOnlyDuringTheBlock)
{
    struct DenormalProbe : RecorderElement
    {
        using RecorderElement::RecorderElement;
        // Already below the smallest normal float, about 1.18e-38, so half of it is denormal as
        // well. Being volatile, it is read at run time, and the product is computed in the
        // floating-point mode then in force instead of being folded by the compiler.
        volatile float tiny = 1e-38f;
        // Starts at a value the product cannot take, so a result of 0 also proves that
        // ProcessBlock ran.
        float product = -1.0f;

    protected:
        void ProcessBlock(RenderContext& context, ProcessingElementState& state, std::uint32_t frames) noexcept override
        {
            product = tiny * 0.5f;
            RecorderElement::ProcessBlock(context, state, frames);
        }
    };

    auto engine = std::make_shared<Engine>(String());
    auto probe = std::make_shared<DenormalProbe>("Probe");
    {
        // The child is added with the tree lock held, the same lock the rendering path needs.
        const ScopedSpinLock lock(engine->GetLock());
        engine->AddProcessingChild(probe);
    }
    plugin.SetEngine(engine);
    plugin.Init(48000, instrument, TestHost::maxFrames);
    host.RunBlock(plugin, 16);

    EXPECT_EQ(probe->product, 0.0f);
    volatile float tiny = 1e-38f;
    EXPECT_GT(tiny * 0.5f, 0.0f); // the caller's mode is back
}

TEST_F(HostFixture, ProcessingAllocatesNothingOnceRunning)
{
    // A first block lets buffers grow to their working size before counting starts.
    host.RunBlock(plugin, 64);
    std::size_t allocations = 0;
    {
        const qel::test::ScopedAllocationCounter counter;
        for (int block = 0; block < 8; ++block)
        {
            // The offsets run down from 63 to 0, then again from 63 to 28, so each block needs a
            // real sort with duplicate times. That sort must manage without a temporary buffer
            // from the heap.
            for (int i = 0; i < 100; ++i)
                plugin.onMidiDispatch(0, 0, 0x90, static_cast<std::uint8_t>(i), 100, 63 - i % 64);
            host.RunBlock(plugin, 64);
        }
        // Read while the counter is still alive, and checked outside its scope so that the test
        // framework's own allocations are not counted.
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
}

TEST_F(HostFixture, InitAgainGivesTheEngineTheNewBus)
{
    // Kept for comparing addresses only. Init replaces the bus, so this pointer must not be
    // dereferenced afterwards.
    const Bus* first = plugin.GetMainBus();
    plugin.Init(44100, { ChannelSetType::Empty, ChannelSetType::Mono }, 32);
    EXPECT_NE(plugin.GetMainBus(), first);
    EXPECT_EQ(plugin.GetEngine()->GetOutput(0), plugin.GetMainBus());
    EXPECT_EQ(plugin.GetMainBus()->GetLayout(), ChannelSetType::Mono);
    EXPECT_EQ(plugin.GetRenderContext().GetSampleRate(), 44100.0f);
    EXPECT_EQ(plugin.GetEngine()->GetSampleRate(), 44100.0f);
    EXPECT_EQ(plugin.GetEngine()->GetBlockSize(), 32u);
}

TEST_F(HostFixture, AuxiliaryBusesBecomeEngineOutputs)
{
    plugin.onSetAuxChannelConfig({ { "Aux A", ChannelSetType::Stereo, 0 }, { "Aux B", ChannelSetType::Mono, 0 } });
    Engine& engine = *plugin.GetEngine();
    ASSERT_EQ(plugin.GetAuxOutputBuses().size(), 2u);
    // Output 0 stays the main bus and the auxiliary buses follow in the order given, so "Aux B" is
    // output 2.
    EXPECT_EQ(engine.GetOutput(0), plugin.GetMainBus());
    EXPECT_EQ(engine.GetOutput(1)->GetName(), "Aux A");
    EXPECT_EQ(engine.GetOutput(2)->GetName(), "Aux B");
    EXPECT_EQ(engine.GetOutput(2)->GetLayout(), ChannelSetType::Mono);
    EXPECT_EQ(plugin.GetBusChannelSetType(2), ChannelSetType::Mono);

    // A block with auxiliary entries: the host fills them after the main one.
    std::array<float, TestHost::maxFrames> a0 {}, a1 {}, b0 {};
    float* auxA[] { a0.data(), a1.data() };
    float* auxB[] { b0.data() };
    host.buffers.SetNumAuxBuses(2);
    host.buffers.aux[0].Set(2, 16, auxA);
    host.buffers.aux[1].Set(1, 16, auxB);
    host.RunBlock(plugin, 16);
    EXPECT_TRUE(plugin.GetAuxOutputBuses()[0]->IsSilent()); // nothing rendered into them

    // An empty list takes the earlier auxiliary outputs away again and leaves the main bus in its
    // place.
    plugin.onSetAuxChannelConfig({});
    EXPECT_TRUE(plugin.GetAuxOutputBuses().empty());
    EXPECT_EQ(engine.GetNumOutputs(), 1u);
    EXPECT_EQ(engine.GetOutput(0), plugin.GetMainBus());
}

TEST_F(HostFixture, SetEngineWithNoneDropsTheSlotsAndTheEngine)
{
    plugin.AddExportedParameter("P1");
    EXPECT_EQ(plugin.GetNumParameters(), 1u);
    plugin.SetEngine(nullptr);
    EXPECT_EQ(plugin.GetNumParameters(), 0u);
    EXPECT_EQ(plugin.GetEngine(), nullptr);
    EXPECT_EQ(plugin.GetEngineProxy(), nullptr);

    host.RunBlock(plugin, 16); // no engine: nothing to render into, the block is skipped
    EXPECT_TRUE(host.buffers.skip);
}

TEST_F(HostFixture, ErrorsNobodySawMoveToTheNextEngine)
{
    // Nobody is connected to this engine's signal, so the error stays pending until the engine is
    // replaced.
    plugin.GetEngine()->ReportError(std::make_unique<Error>(String("Piano"), String("gone"), String("Loading")));
    auto next = qel::test::MakeEngine();
    std::vector<String> messages;
    plugin.SetEngine(next);
    // Connected before the flush, because the flush is what delivers the pending errors to
    // listeners.
    next->errorReported.Connect(&messages, [&](Error* error) { messages.push_back(error->GetMessage()); });
    next->FlushPendingErrors();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "gone");
}

TEST_F(HostFixture, EngineChangesAreForwarded)
{
    int changes = 0;
    plugin.EngineChangedSignal.Connect(&changes, [&] { ++changes; });
    plugin.GetEngine()->SetModified();
    // One modification may raise more than one signal, so only a lower bound is checked.
    EXPECT_GE(changes, 1);
}

TEST(DefaultPluginBase, LiveRegistryFromConstructionToDestruction)
{
    auto plugin = std::make_unique<TestPlugin>();
    // After the reset this address serves only as a key for lookups and is not dereferenced.
    Plugin* address = plugin.get();
    EXPECT_EQ(LivePluginRegistry::Find(address), address);

    Plugin* foundDuringSignal = address;
    int emitted = 0;
    plugin->DestroyedSignal.Connect(&emitted, [&] {
        ++emitted;
        foundDuringSignal = LivePluginRegistry::Find(address);
    });
    plugin.reset();

    // Also proves that the handler ran, without which the next check would only see the starting
    // value.
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(foundDuringSignal, address); // still registered while the signal runs
    EXPECT_EQ(LivePluginRegistry::Find(address), nullptr);
}

TEST(DefaultPluginBase, ReservesRoomForEvents)
{
    TestPlugin plugin;
    // The room is there from construction, so queueing up to this many events does not have to
    // grow the list while audio is running.
    EXPECT_GE(plugin.GetPendingEvents().capacity(), 1024u);
}

} // namespace
