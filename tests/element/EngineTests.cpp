// The engine root: parameters, the tree of processing children, the transport with count-in and
// auto play, host tempo and meter, the busy tree lock and its pending ring, errors and XML.

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml2.h>

#include "element/RenderTestElements.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementExtras.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ElementSignals.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"
#include "TestElements.h"

namespace qel::test
{
namespace
{

// The block length of 512, the expected frame counts and samplesPerBeat all rest on this rate, so
// changing it means recomputing the transport figures.
constexpr float rate = 48000.0f;
constexpr double samplesPerBeat = 24000.0; // 120 beats per minute at 48 kHz

/** Engine "qel" prepared at 48 kHz, 512 frames, with one tone child that logs its events. */
struct EngineFixture
{
    // Only the driver needs arguments here. The engine is declared before it and is built first,
    // and the body runs once both exist, so the address of driver.bus can be handed out.
    EngineFixture() : driver(1 << 20, rate)
    {
        auto owner = std::make_shared<ToneElement>();
        // The raw pointer is taken before the shared pointer is moved away. From then on the
        // engine owns the tone, so the pointer is good only while the tone stays a child of this
        // engine.
        tone = owner.get();
        tone->logEvents = true;
        tone->logCalls = true;
        engine.AddProcessingChild(std::move(owner));
        // Preparing after the child is added lets both the block size and the output bus reach the
        // tone through the engine, with no separate call on the child.
        engine.Prepare(512, rate);
        engine.InitOutputBus(0, &driver.bus);
    }

    // The default equals the prepared block size, and the tests' arithmetic counts on it: block n
    // starts at frame n * 512.
    void Block(std::uint32_t frames = 512) { driver.RenderBlock(engine, frames); }

    // Lists events in the order the tone handled them. The log grows across blocks, so a test
    // interested in one block has to clear tone->handled first.
    std::vector<EventType> TypesSeen() const
    {
        std::vector<EventType> types;
        for (const RenderEvent& event : tone->handled)
            types.push_back(event.type);
        return types;
    }

    std::uint32_t Id(const char* name) const { return engine.GetParameterIdByName(name); }

    Engine engine { "qel" };
    ToneElement* tone = nullptr;
    BlockDriver driver;
};

//==================================================================================================
// Parameters

TEST(EngineParameters, DescriptionsAndDefaults)
{
    Engine engine("qel");
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    struct Case
    {
        const char* name;
        std::uint16_t flags;
    };
    // Flags are compared as whole values, so a single changed bit in one parameter fails its row.
    const Case cases[] = { { "GlobalTune", 0xD0 }, { "Tempo", 0xD0 },          { "Playing", 0x92 },
                           { "Recording", 0x92 },  { "AutoPlay", 0xD2 },       { "DisplayName", 0xD3 },
                           { "MeterNumerator", 0xD1 }, { "MeterDenominator", 0xD1 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::uint32_t id = engine.GetParameterIdByName(c.name);
        // A zero id means the name was not found. The assertion leaves the test here, before the
        // registry is asked to describe that id.
        ASSERT_NE(id, 0u);
        EXPECT_EQ(registry.GetDescription(id).GetFlags(), c.flags);
    }

    const auto* tune = registry.FindFloat(Engine::GetParameterIds().globalTune);
    // The limits lie two semitones either side of 440 Hz: 440 * 2^(-2/12) is about 391.995 and 440
    // * 2^(2/12) is about 493.883.
    EXPECT_FLOAT_EQ(tune->GetMin(), 391.995483f);
    EXPECT_FLOAT_EQ(tune->GetMax(), 493.883392f);
    EXPECT_EQ(tune->GetUnit(), ParameterUnit::Hertz);
    EXPECT_EQ(tune->GetHostAttribute(), 7);
    EXPECT_EQ(registry.FindFloat(Engine::GetParameterIds().tempo)->GetHostAttribute(), 6);
    EXPECT_EQ(registry.FindInt(Engine::GetParameterIds().meterNumerator)->GetMax(), 99);
    EXPECT_EQ(registry.FindInt(Engine::GetParameterIds().meterDenominator)->GetMax(), 16);
    EXPECT_EQ(registry.GetDescription(ProcessingElement::GetSyncToHostParameterId()).GetDisplayName(),
              "Synchronize to host tempo");

    EXPECT_FLOAT_EQ(engine.GetFloatParameter(engine.GetParameterIdByName("GlobalTune")), 440.0f);
    EXPECT_FLOAT_EQ(engine.GetFloatParameter(engine.GetParameterIdByName("Tempo")), 120.0f);
    EXPECT_EQ(engine.GetIntParameter(engine.GetParameterIdByName("MeterNumerator")), 4);
    EXPECT_EQ(engine.GetIntParameter(engine.GetParameterIdByName("MeterDenominator")), 4);
    EXPECT_TRUE(engine.GetBoolParameter(engine.GetParameterIdByName("AutoPlay")));
    EXPECT_TRUE(engine.GetBoolParameter(engine.GetParameterIdByName("SyncToHost")));
    EXPECT_TRUE(engine.FollowsHostTempo());
    EXPECT_FALSE(engine.GetBoolParameter(engine.GetParameterIdByName("Playing")));
    EXPECT_EQ(engine.GetStringParameter(engine.GetParameterIdByName("DisplayName")), "Default Multi");
    // The expected figure is read from the engine rather than written as a literal, because it
    // depends on what the engine holds in memory.
    EXPECT_FLOAT_EQ(engine.GetFloatParameter(ElementParameterIds::Get().memorySize), engine.GetTotalMemoryUsageMB());
}

TEST(EngineParameters, TempoTakesForceOnlyWithoutHostSync)
{
    Engine engine("qel");
    const std::uint32_t tempoId = engine.GetParameterIdByName("Tempo");
    const std::uint32_t syncId = engine.GetParameterIdByName("SyncToHost");

    std::vector<unsigned> notified;
    engine.GetSignals().parameterChanged.Connect(&notified,
                                                 [&notified](const Element&, unsigned id) { notified.push_back(id); });

    // With host sync on, the write is stored but not shown: reading gives 120 while 90 waits until
    // sync is turned off.
    engine.SetFloatParameter(tempoId, 90.0f);
    EXPECT_FLOAT_EQ(engine.GetFloatParameter(tempoId), 120.0f) << "the host's tempo stays in force";

    // Cleared so that the search below sees only notifications caused by the sync switch, not
    // those from the tempo write above.
    notified.clear();
    engine.SetBoolParameter(syncId, false);
    EXPECT_FLOAT_EQ(engine.GetFloatParameter(tempoId), 90.0f);
    // Only SyncToHost was written, yet listeners must also hear about Tempo, because the value it
    // reads as has just gone from 120 to 90.
    EXPECT_NE(std::find(notified.begin(), notified.end(), tempoId), notified.end());
    EXPECT_TRUE(engine.IsModified());

    engine.SetFloatParameter(tempoId, 80.0f);
    EXPECT_FLOAT_EQ(engine.GetTempo(), 80.0f);
}

TEST(EngineFactory, CreatesEnginesByTypeName)
{
    // Registration has to come first, since the factory can only create type names it has been
    // told about.
    RegisterBuiltInElementTypes({ &RegisterElementModelTypes });
    const std::shared_ptr<Element> created = ElementFactory::Instance().Create("Engine");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetTypeName(), "Engine");
    // The type name is just a string, so the cast also proves that the object really is an Engine.
    EXPECT_NE(dynamic_cast<Engine*>(created.get()), nullptr);
}

//==================================================================================================
// Tree

TEST(EngineTree, ChildrenArePreparedAndShareOutputZero)
{
    Engine engine("qel");
    Bus bus(ChannelSetType::Stereo, 256, nullptr);
    auto early = std::make_shared<ToneElement>("Early");
    engine.AddProcessingChild(early);
    // Adding a child to an unprepared engine does not prepare it. That happens when the engine
    // itself is prepared.
    EXPECT_FALSE(early->IsPrepared());

    engine.Prepare(256, rate);
    EXPECT_TRUE(early->IsPrepared());
    engine.InitOutputBus(0, &bus);
    EXPECT_EQ(early->GetOutput(0), &bus);

    auto late = std::make_shared<ToneElement>("Late");
    // The engine is already prepared and has its bus, so adding the child must pass on both at
    // once: block size 256 and the same output zero.
    engine.AddProcessingChild(late);
    EXPECT_TRUE(late->IsPrepared());
    EXPECT_EQ(late->GetBlockSize(), 256);
    EXPECT_EQ(late->GetOutput(0), &bus);
    // One use each for the engine, Early and Late.
    EXPECT_EQ(bus.GetUseCount(), 3u);

    // A child of an existing name takes the other's place in the order.
    auto replacement = std::make_shared<ToneElement>("Early");
    engine.SetProcessingChild(replacement);
    ASSERT_EQ(engine.GetProcessingChildren().size(), 2u);
    EXPECT_EQ(engine.GetProcessingChildren()[0], replacement.get());
    EXPECT_EQ(engine.GetProcessingChildren()[1], late.get());
    // The test's own shared pointer keeps the replaced child alive, so its cleared parent can
    // still be checked.
    EXPECT_EQ(early->GetParent(), nullptr);
    EXPECT_EQ(replacement->GetParent(), &engine);

    auto appended = std::make_shared<ToneElement>("Other");
    // No child is called "Other", so nothing is replaced and the new one goes to the end.
    engine.SetProcessingChild(appended);
    EXPECT_EQ(engine.GetProcessingChildren().back(), appended.get());
}

TEST(EngineTree, FindsOrCreatesGlobalModulationSources)
{
    Engine engine("qel");
    EXPECT_EQ(engine.FindModulationSource("@Test", true), nullptr) << "no factory installed";

    // The factory is static and so shared by all engines in the process, which is why the test
    // sets it back to null at the end. Returning null for other names tells the engine that no
    // such source exists.
    Engine::SetGlobalSourceFactory([](const String& name) -> std::shared_ptr<ControlSignalSource> {
        return name == "@Test" ? std::make_shared<CountingSource>(name) : nullptr;
    });
    // The second argument allows creation when the search by name finds nothing. With false the
    // call only searches.
    ControlSignalSource* created = engine.FindModulationSource("@Test", true);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->IsGlobal());
    EXPECT_EQ(created->GetParent(), &engine);
    EXPECT_EQ(engine.GetControlSignalSources().size(), 1u);
    // Adding the source changes the tree, and the tree lock must not still be held by this thread
    // once the call returns.
    EXPECT_FALSE(engine.GetLock().IsHeldByCurrentThread());

    EXPECT_EQ(engine.FindModulationSource("@Test", false), created) << "found by name the second time";
    EXPECT_EQ(engine.FindModulationSource("@Other", false), nullptr);
    Engine::SetGlobalSourceFactory(nullptr);
}

//==================================================================================================
// Transport

TEST(EngineTransport, StopPressedTwiceSilencesEverything)
{
    EngineFixture f;
    // The engine is stopped from the start, so this write already counts as the second press. It
    // must act even though the value stays false.
    f.engine.SetBoolParameter(f.Id("Playing"), false);
    f.Block();

    ASSERT_EQ(f.TypesSeen(), (std::vector<EventType> { EventType::TransportStop, EventType::Controller }));
    const RenderEvent& silence = f.tone->handled[1];
    // Controller 120 is All Sound Off in MIDI. The -1 in input, channel and layer below names no
    // particular one, so the message is not narrowed to a single target.
    EXPECT_EQ(silence.data1, 120);
    EXPECT_EQ(silence.data2, 127);
    EXPECT_EQ(silence.input, -1);
    EXPECT_EQ(silence.channel, -1);
    EXPECT_EQ(silence.layer, -1);
}

TEST(EngineTransport, StopWhileRecordingEndsOnlyTheRecording)
{
    EngineFixture f;
    f.engine.SetBoolParameter(f.Id("Playing"), true);
    f.engine.SetBoolParameter(f.Id("Recording"), true);
    // While recording, the first stop only ends the recording. Playing therefore still reads true
    // after false was written to it.
    f.engine.SetBoolParameter(f.Id("Playing"), false);

    // The state is checked before any block runs: parameter writes change it at once, while the
    // matching events reach the children only with the next block.
    EXPECT_TRUE(f.engine.IsPlaying());
    EXPECT_FALSE(f.engine.IsRecording());
    f.Block();
    EXPECT_EQ(f.TypesSeen(), (std::vector<EventType> { EventType::TransportStart, EventType::RecordStart,
                                                        EventType::RecordStop }));
}

TEST(EngineTransport, RecordToggleWhileStoppedCountsInOneBar)
{
    EngineFixture f;
    // The arguments are frame, controller number and value. Controller 119 toggles recording, and
    // the tone receives the controller itself before the RecordStart made from it.
    f.driver.Queue(MakeController(0, 119, 127));
    f.Block();

    EXPECT_TRUE(f.engine.IsRecording());
    EXPECT_FALSE(f.engine.IsPlaying());
    EXPECT_TRUE(f.engine.IsCountInPending());
    EXPECT_EQ(f.TypesSeen(), (std::vector<EventType> { EventType::Controller, EventType::RecordStart }));
    // One 4-beat bar and one sample before zero at the block start, then one block later.
    EXPECT_NEAR(f.engine.GetBeatPosition(), (-96001.0 + 512.0) / samplesPerBeat, 1e-12);

    // The transport starts 94,800 frames (3.95 beats) after the start of the arming block.
    f.tone->handled.clear();
    std::uint64_t startFrame = 0;
    double positionAtStart = 0.0;
    // Counting starts at 1 because the arming block was block 0. The limit of 200 blocks, about
    // 102,400 frames, ends the loop if the transport never starts.
    for (int block = 1; block < 200 && ! f.engine.IsPlaying(); ++block)
    {
        // Read before rendering, because the block moves the position on by its own length.
        const double blockStartBeats = f.engine.GetBeatPosition();
        f.Block();
        for (const RenderEvent& event : f.tone->handled)
            if (event.type == EventType::TransportStart)
            {
                // The start is expected in block 185 at frame 80: 185 * 512 + 80 = 94,800.
                startFrame = static_cast<std::uint64_t>(block) * 512 + event.time;
                positionAtStart = blockStartBeats + static_cast<double>(event.time) / samplesPerBeat;
            }
        f.tone->handled.clear();
    }

    EXPECT_TRUE(f.engine.IsPlaying());
    EXPECT_FALSE(f.engine.IsCountInPending());
    EXPECT_EQ(startFrame, 94800u);
    // The count-in began at -96,001 samples, and -96,001 + 94,800 = -1,201, so the transport
    // starts slightly ahead of beat zero.
    EXPECT_NEAR(positionAtStart, -1201.0 / samplesPerBeat, 1e-9) << "about -0.05 beats";
}

TEST(EngineTransport, LocatePutsThePositionAtTheEventsFrame)
{
    EngineFixture f;
    RenderEvent locate = MakeTyped(EventType::Locate, 100);
    // The target beat is packed into the event's own fields; LocateCommand::Read is the way back.
    LocateCommand { 8.0 }.WriteTo(locate);
    f.driver.Queue(locate);
    f.Block();

    // Exactly 8 beats at frame 100 of the block.
    EXPECT_DOUBLE_EQ(f.engine.GetStopPosition(), 8.0);
    // After the locate at frame 100 the block has 412 frames left, so the running position ends at
    // 8 + 412 / 24,000. It advances even while stopped, whereas the stop position stays at exactly
    // 8.
    EXPECT_NEAR(f.engine.GetBeatPosition() - 412.0 / samplesPerBeat, 8.0, 1e-12);
    EXPECT_TRUE(f.driver.context.positionChanged);

    // Posted from another thread it lands at frame 0 of the next block.
    f.engine.PostLocate(5.0);
    f.Block();
    EXPECT_DOUBLE_EQ(f.engine.GetStopPosition(), 5.0);
    // The context describes the start of the block, so it shows exactly 5, while GetBeatPosition
    // is already one block further.
    EXPECT_DOUBLE_EQ(f.driver.context.beatPosition, 5.0);
    EXPECT_DOUBLE_EQ(f.driver.context.barPosition, 1.0);
    // Exactly on a beat the distance is zero, not a whole beat.
    EXPECT_DOUBLE_EQ(f.driver.context.samplesToNextBeat, 0.0);
    // In 4/4, beat 5 lies one beat after the bar line at 4. The next bar line is at 8, three beats
    // or 72,000 samples away.
    EXPECT_DOUBLE_EQ(f.driver.context.samplesToNextBar, 3.0 * samplesPerBeat);
    EXPECT_DOUBLE_EQ(f.driver.context.songPosition, 5.0) << "stopped: where playback resumes";
}

TEST(EngineTransport, PlayPauseControllerTogglesTheTransport)
{
    EngineFixture f;
    f.driver.Queue(MakeController(256, 118, 127));
    f.Block();
    EXPECT_TRUE(f.engine.IsPlaying());
    EXPECT_EQ(f.TypesSeen(), (std::vector<EventType> { EventType::Controller, EventType::TransportStart }))
        << "the generated start follows the controller of the same frame";

    // Without this, index 1 below would still be the start event of the first block. After it,
    // index 0 is the controller and index 1 the stop.
    f.tone->handled.clear();
    f.driver.Queue(MakeController(128, 118, 127));
    f.Block();
    EXPECT_FALSE(f.engine.IsPlaying());
    EXPECT_EQ(f.tone->handled[1].type, EventType::TransportStop);
    EXPECT_EQ(f.tone->handled[1].time, 128u);
}

TEST(EngineTransport, AutoPlayFollowsTheHost)
{
    for (const bool autoPlay : { true, false })
    {
        SCOPED_TRACE(autoPlay);
        // A fresh fixture for each setting, so neither transport state nor logged events carry
        // over.
        EngineFixture f;
        f.engine.SetBoolParameter(f.Id("AutoPlay"), autoPlay);

        f.driver.host.playState = PlayState::Playing;
        f.Block();
        EXPECT_EQ(f.engine.IsPlaying(), autoPlay);
        // With AutoPlay off the children are told Stopped although the host plays: the engine puts
        // its own state into the context.
        EXPECT_EQ(f.driver.context.playState, autoPlay ? PlayState::Playing : PlayState::Stopped);

        f.driver.host.playState = PlayState::Stopped;
        f.Block();
        EXPECT_FALSE(f.engine.IsPlaying());

        const std::vector<EventType> expected = autoPlay
            ? std::vector<EventType> { EventType::TransportStart, EventType::TransportStop }
            : std::vector<EventType> {};
        EXPECT_EQ(f.TypesSeen(), expected);
    }
}

TEST(EngineTransport, HostMeterChangesAreTakenAndNotifiedOnce)
{
    EngineFixture f;
    std::vector<unsigned> notified;
    f.engine.GetSignals().parameterChanged.Connect(&notified,
                                                   [&notified](const Element&, unsigned id) { notified.push_back(id); });

    // Two blocks run with the same 3/4 meter. The first changes the numerator from 4 to 3 and
    // notifies; the second finds nothing new. The denominator was 4 already, so it is not
    // announced at all.
    f.driver.host.numerator = 3;
    f.Block();
    f.Block();

    EXPECT_EQ(f.engine.GetMeterNumerator(), 3);
    EXPECT_EQ(f.engine.GetMeterDenominator(), 4);
    EXPECT_EQ(std::count(notified.begin(), notified.end(), f.Id("MeterNumerator")), 1);
    EXPECT_EQ(std::count(notified.begin(), notified.end(), f.Id("MeterDenominator")), 0);
}

TEST(EngineTransport, WithoutHostSyncTheEngineTempoOverridesTheHosts)
{
    EngineFixture f;
    f.engine.SetBoolParameter(f.Id("SyncToHost"), false);
    f.engine.SetFloatParameter(f.Id("Tempo"), 90.0f);
    f.engine.SetFloatParameter(f.Id("GlobalTune"), 432.0f);

    f.driver.host.tempo = 100.0f;
    f.driver.host.numerator = 7;
    f.Block();

    // The host's 100 is replaced in the context that the children read. Meter works differently:
    // the host's 7 passes through, while the engine's own numerator stays at 4.
    EXPECT_FLOAT_EQ(f.driver.context.tempo, 90.0f);
    EXPECT_EQ(f.driver.context.numerator, 7) << "the meter is left as the host gave it";
    EXPECT_EQ(f.engine.GetMeterNumerator(), 4);
    EXPECT_FLOAT_EQ(f.driver.context.GetTuningReference(), 432.0f);
}

//==================================================================================================
// Busy tree lock

/** Holds the engine's tree lock on another thread until released. */
class LockHolder
{
public:
    explicit LockHolder(Engine& engine)
        : thread([this, &engine] {
              // Lock and unlock both happen on this thread, so the thread that renders in the test
              // finds the lock owned by another. The promise is fulfilled only after the lock is
              // taken.
              engine.GetLock().Lock();
              locked.set_value();
              release.get_future().wait();
              engine.GetLock().Unlock();
          })
    {
        // Returning only once the lock is held means the caller can render right away and be sure
        // to find the tree busy.
        locked.get_future().wait();
    }

    ~LockHolder() { Release(); }

    void Release()
    {
        // After the join the thread is no longer joinable, so a second call, such as the
        // destructor's after an explicit Release, does nothing. Fulfilling the promise twice would
        // throw.
        if (! thread.joinable())
            return;
        release.set_value();
        thread.join();
    }

private:
    // Both promises are declared before the thread because members are built in that order, and
    // the thread uses them as soon as it starts.
    std::promise<void> locked;
    std::promise<void> release;
    std::thread thread;
};

TEST(EngineBusyLock, BlockIsSkippedAndItsEventsArriveNextAtFrameZero)
{
    EngineFixture f;
    {
        // The inner scope matters: the holder's destructor frees the lock before the next block is
        // rendered.
        LockHolder holder(f.engine);
        for (int i = 0; i < 70; ++i)
            f.driver.Queue(MakeController(static_cast<std::uint64_t>(i), 20, i));
        f.Block();

        EXPECT_TRUE(f.tone->calls.empty()) << "nothing below the root renders";
        EXPECT_TRUE(f.tone->handled.empty());
        // Of 70 events the ring keeps 63. The values 0 to 62 found below show that the first
        // arrivals stay and the last seven are dropped.
        EXPECT_EQ(f.engine.GetPendingEvents().GetNumPending(), 63u);
        EXPECT_DOUBLE_EQ(f.engine.GetBeatPosition(), 0.0) << "the engine's own block did not run";
    }

    f.driver.Queue(MakeController(5, 21, 0));
    f.Block();

    // The 63 kept events plus the one queued for this block.
    ASSERT_EQ(f.tone->handled.size(), 64u);
    for (int i = 0; i < 63; ++i)
    {
        // Their original frames, 0 to 62, belonged to the skipped block, so they are all moved to
        // the start of this one.
        EXPECT_EQ(f.tone->handled[i].time, 0u);
        EXPECT_EQ(f.tone->handled[i].data2, i) << "in arrival order";
    }
    EXPECT_EQ(f.tone->handled[63].data1, 21) << "the block's own events come after";
    EXPECT_FALSE(f.tone->calls.empty());
    EXPECT_TRUE(f.engine.GetPendingEvents().IsEmpty());
}

TEST(EngineBusyLock, BypassedEngineDropsTheBlocksEvents)
{
    EngineFixture f;
    f.engine.SetBoolParameter(ElementParameterIds::Get().bypass, true);
    {
        LockHolder holder(f.engine);
        f.driver.Queue(MakeController(0, 20, 1));
        f.Block();
    }
    EXPECT_TRUE(f.engine.GetPendingEvents().IsEmpty());
    // The lock is free again here, so it is bypass alone that makes the engine refuse the event.
    EXPECT_FALSE(f.engine.PushPendingEvent(MakeController(0, 20, 1)));
}

TEST(EngineBusyLock, TransportCommandsFromManyThreadsAllArrive)
{
    EngineFixture f;
    constexpr int threads = 4;
    constexpr int perThread = 15; // 60 posts: below the ring's 63
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&f, t] {
            // The beat encodes its sender: thread 2's post number 7 becomes 207, and 207 / 100
            // gives back 2. This works while perThread stays at 100 or below.
            for (int i = 0; i < perThread; ++i)
                f.engine.PostLocate(t * 100 + i);
        });
    // All posts must be in the ring before the block drains it, or the count below would depend on
    // timing.
    for (std::thread& poster : posters)
        poster.join();

    f.Block();
    ASSERT_EQ(f.tone->handled.size(), static_cast<std::size_t>(threads * perThread));

    // Each thread's commands keep their order.
    std::vector<double> last(threads, -1.0);
    for (const RenderEvent& event : f.tone->handled)
    {
        const double beat = LocateCommand::Read(event).beatPosition;
        const int t = static_cast<int>(beat) / 100;
        // Threads may interleave in any way, so only the order within one thread is checked.
        // Starting at -1 lets thread 0's first beat, 0, pass as greater.
        EXPECT_GT(beat, last[t]);
        last[t] = beat;
    }
}

//==================================================================================================
// Errors

TEST(EngineErrors, KeptWhileNobodyListensThenAnnouncedInOrderWithFullPaths)
{
    Engine engine("qel");
    auto a = MakePlain("A");
    auto b = MakePlain("B");
    auto c = MakePlain("C");
    // The reference is taken before ownership moves into the tree. The element itself stays where
    // it is, so the reference remains usable.
    Element& leaf = *c;
    b->AddChild(std::move(c));
    a->AddChild(std::move(b));
    engine.AddChild(std::move(a));

    leaf.ReportErrorMessage("Loading", "first");
    engine.ReportErrorMessage("Script", "second");

    std::vector<std::string> announced;
    engine.errorReported.Connect(&announced, [&announced](Error* error) {
        announced.push_back(std::string(error->GetPath().CStr()) + "|" + error->GetTitle().CStr() + "|"
                            + error->GetMessage().CStr());
    });
    // Connecting a listener does not deliver the stored errors by itself; that takes the flush
    // below.
    EXPECT_TRUE(announced.empty());

    engine.FlushPendingErrors();
    // The path lists the names below the root, each followed by a slash. The root's own name is
    // left out, so an error of the engine itself has just "/".
    EXPECT_EQ(announced, (std::vector<std::string> { "/A/B/C/|Loading|first", "/|Script|second" }));
    EXPECT_TRUE(engine.FindExtras()->storedErrors.empty());

    leaf.ReportErrorMessage("Sample Not Found", "third");
    EXPECT_EQ(announced.back(), "/A/B/C/|Sample Not Found|third") << "announced at once while someone listens";
}

//==================================================================================================
// XML

TEST(EngineXml, SavesSavedChildrenAndSkipsUnknownOnesWhenLoading)
{
    Engine engine("qel");
    auto saved = std::make_shared<ToneElement>("Saved");
    auto unsaved = std::make_shared<ToneElement>("Unsaved");
    unsaved->SetSaved(false);
    engine.AddProcessingChild(saved);
    engine.AddProcessingChild(unsaved);

    tinyxml2::XMLDocument document;
    ElementSaveContext saving;
    engine.SaveToXml(document, saving);
    const tinyxml2::XMLElement* xml = document.FirstChildElement("Engine");
    ASSERT_NE(xml, nullptr);
    const tinyxml2::XMLElement* child = xml->FirstChildElement("ToneTest");
    ASSERT_NE(child, nullptr);
    EXPECT_STREQ(child->Attribute("Name"), "Saved");
    // The absence of a second ToneTest element shows that the child with SetSaved(false) was left
    // out.
    EXPECT_EQ(child->NextSiblingElement("ToneTest"), nullptr);
    EXPECT_EQ(xml->Attribute("Playing"), nullptr) << "transport switches are not saved";

    tinyxml2::XMLDocument text;
    // SyncToHost is 0 so that the loaded tempo takes force; with sync on, GetTempo would not show
    // the 90. Automation stands for a child element the engine does not know, which must not make
    // loading fail.
    ASSERT_EQ(text.Parse(R"(<Engine Name="qel" SyncToHost="0" Tempo="90" MeterNumerator="3">
                                <Automation/>
                            </Engine>)"),
              tinyxml2::XML_SUCCESS);
    ElementLoadContext loading;
    ASSERT_TRUE(engine.LoadFromXml(*text.RootElement(), loading, ElementLoadContext::currentLayout));
    // Loading replaces the children instead of adding to them: the text contains no processing
    // child, so none remain.
    EXPECT_TRUE(engine.GetProcessingChildren().empty());
    EXPECT_EQ(saved->GetParent(), nullptr) << "the old children are gone";
    EXPECT_FLOAT_EQ(engine.GetTempo(), 90.0f);
    EXPECT_EQ(engine.GetMeterNumerator(), 3);
}

} // namespace
} // namespace qel::test
