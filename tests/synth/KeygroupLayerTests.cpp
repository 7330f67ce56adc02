// Keygroups inside a layer: release triggers after a long hold, latching, synced notes, trigger
// rules, loop players, switching latch off while another thread holds the layer's lock, and no
// allocation while the layer renders keygroup voices.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/SignalConnection.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/BusRouter.h"
#include "plugin/bus/MonitoringHelper.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/RenderGrid.h"
#include "tests/synth/KeygroupTestSupport.h"
#include "tests/synth/SynthTestElements.h"

namespace qel::test
{
namespace
{

/** A per-voice source at a constant 1 that records where its voices start. */
class StartRecorder : public ControlSignalSource
{
public:
    struct State : ControlSignalSourceState
    {
        using ControlSignalSourceState::ControlSignalSourceState;
        // The clone must have this type: a clone of the base type would run the base Start and
        // record nothing.
        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
        // The offset is stored in the source and not in the state, because voices run on their own
        // states while the test reads one list for all of them.
        void Start(const RenderEvent& event, std::uint32_t offset) noexcept override
        {
            ControlSignalSourceState::Start(event, offset);
            static_cast<StartRecorder&>(GetOwner()).startOffsets.push_back(offset);
        }
    };

    StartRecorder() : ControlSignalSource("StartRecorder", "Recorder", Polarity::Unipolar)
    {
        SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
        SetPerVoice(true);
        // Start is noexcept and runs while rendering. With this reserve, the first 64 starts
        // append without taking memory.
        startOffsets.reserve(64);
    }

    void ComputeSignal(RenderContext&, ControlSignalSourceState& state, std::uint32_t, bool) noexcept override
    {
        // The old flag must be copied before it is overwritten. The other way round, the first
        // block would claim that the one before it was constant too.
        state.previousConstant = state.constant;
        state.constant = true;
        state.SetSingleValue(1.0f);
    }

    std::vector<std::uint32_t> startOffsets;
};

//==================================================================================================
// Release triggers

struct TriggerCase
{
    int mode;
    // 90 is the velocity of the note-on and 30 that of the note-off, so the value shows which of
    // the two events the mode took it from.
    int expectedVelocity;
    // The offset at which the control sources start: the length of the hold in frames, or 0.
    std::uint32_t expectedElapsed;
};

class KeygroupReleaseTrigger : public ::testing::TestWithParam<TriggerCase>
{
};

// Modes 1 and 2 play with the note-on's velocity, 3 and 4 with the note-off's. Modes 2 and 4 also
// start the control sources as far in as the key was held, which the recorder shows.
TEST_P(KeygroupReleaseTrigger, StartsAtNoteOffAfterAHoldOf48000Frames)
{
    const TriggerCase& c = GetParam();
    ScopedSignalRoutes routes;
    KeygroupInLayer f;
    OscillatorStandIn& oscillator = f.AddOscillator();
    auto recorder = std::make_shared<StartRecorder>();
    f.keygroup->AddControlSignalSource(recorder);
    ConnectionRequest request;
    request.parameterId = BasicSynthElement::GetParameterIds().gain;
    request.sourcePath = "Recorder";
    ASSERT_NE(f.keygroup->AddParameterConnection(request, false), nullptr);
    f.keygroup->SetTriggerMode(c.mode);
    f.Start();

    f.Render({ NoteOn(60, 90) }, 480);
    EXPECT_EQ(oscillator.starts, 0) << "a release trigger does not play at note-on";
    // The note-on's block and these 99 make 100 blocks of 480. The note-off then comes at offset 0
    // of the next block, so the hold is exactly 48,000 frames.
    for (int block = 1; block < 48000 / 480; ++block)
        f.Render({}, 480); // 48,000 frames in all

    // The note-off carries no note gain (as those of the pedal, scripts and event processors
    // need not): the release sample still plays at its full level.
    const std::vector<float> released = f.Render({ NoteOff(60, 0, 30) }, 480);
    EXPECT_FLOAT_EQ(*std::max_element(released.begin(), released.end()), 1.0f);
    EXPECT_EQ(f.layer->GetHeldTime(60), 48000u);
    ASSERT_EQ(oscillator.starts, 1);
    EXPECT_EQ(oscillator.lastStartVelocity, c.expectedVelocity);
    EXPECT_EQ(oscillator.releases, 1) << "released at the end of its own start";
    ASSERT_FALSE(recorder->startOffsets.empty());
    EXPECT_EQ(recorder->startOffsets.back(), c.expectedElapsed);
}

INSTANTIATE_TEST_SUITE_P(Modes, KeygroupReleaseTrigger,
                         ::testing::Values(TriggerCase { 1, 90, 0 }, TriggerCase { 2, 90, 48000 },
                                           TriggerCase { 3, 30, 0 }, TriggerCase { 4, 30, 48000 }));

TEST(KeygroupReleaseWithoutPress, AKeyNotPressedSinceTheLayerWasResetReleasesNothing)
{
    KeygroupInLayer f;
    OscillatorStandIn& oscillator = f.AddOscillator();
    f.keygroup->SetTriggerMode(1);
    f.Start();

    f.Render({ NoteOff(62, 0, 0) }, 480);
    EXPECT_EQ(oscillator.starts, 0) << "a note-off of a key never pressed";

    // The engine's flush while a key is held: the key's note-off that follows (a script letting
    // go of the keys it held) has nothing to release.
    f.Render({ NoteOn(60, 90) }, 480);
    f.layer->Reset();
    f.Render({ NoteOff(60, 0, 30) }, 480);
    EXPECT_EQ(oscillator.starts, 0) << "a note-off of a key held before the reset";

    f.Render({ NoteOn(60, 90) }, 480);
    f.Render({ NoteOff(60, 0, 30) }, 480);
    EXPECT_EQ(oscillator.starts, 1) << "a key pressed after it";
}

//==================================================================================================
// Frame-exact starts and quick releases through the layer, over the render grid.

class KeygroupLayerGrid : public ::testing::TestWithParam<RenderSetup>
{
};

// Joins the blocks of each setup into one output and checks it by absolute frame, so an event or a
// fade that shifts at a block edge is found whatever the block size.
TEST_P(KeygroupLayerGrid, NoteSoundsFromItsFrameAndEndsTenMillisecondsAfterItsRelease)
{
    const RenderSetup& setup = GetParam();
    KeygroupInLayer f(setup.sampleRate, setup.GetMaxBlockSize());
    f.AddOscillator(0.5f);
    f.keygroup->SetLowKey(60);
    f.keygroup->SetLowKeyFade(2); // key 61: sin(pi/4)
    f.Start();

    const std::uint64_t onFrame = 100;
    const std::uint64_t offFrame = 1000;
    const auto fadeFrames = static_cast<std::uint64_t>(std::lround(0.01 * setup.sampleRate));
    std::vector<float> out;
    // The 200 frames after the fade prove that the output stays silent and give the layer time to
    // drop the voice, which CountVoices checks at the end.
    ForEachBlock(setup, offFrame + fadeFrames + 200, [&](std::uint64_t offset, std::uint32_t size) {
        std::vector<RenderEvent> events;
        // An event belongs to the one block that contains its frame and is passed relative to that
        // block's start. In blocks of 64, frame 100 falls in the block starting at 64 and gets
        // offset 36.
        if (onFrame >= offset && onFrame < offset + size)
            events.push_back(NoteOn(61, 100, onFrame - offset));
        if (offFrame >= offset && offFrame < offset + size)
            events.push_back(NoteOff(61, offFrame - offset));
        const std::vector<float> block = f.Render(events, size);
        out.insert(out.end(), block.begin(), block.end());
    });

    // The last held frame serves as the reference. Reading the level from the output keeps the
    // test independent of how the zone fade, the velocity and the oscillator's gain combine; what
    // it checks is that the level holds from the first frame on.
    const float level = out[offFrame - 1];
    EXPECT_EQ(out[onFrame - 1], 0.0f) << setup.name;
    EXPECT_GT(out[onFrame], 0.0f) << setup.name;
    for (std::uint64_t frame = onFrame; frame < offFrame; ++frame)
        ASSERT_FLOAT_EQ(out[frame], level) << "frame " << frame << " in " << setup.name;
    // At 48000 Hz the fade takes 480 frames: frame 1478 still sounds, below the held level, and
    // from frame 1479 on the output is exactly zero.
    EXPECT_GT(out[offFrame + fadeFrames - 2], 0.0f) << setup.name;
    EXPECT_LT(out[offFrame + fadeFrames - 2], level) << setup.name;
    for (std::uint64_t frame = offFrame + fadeFrames - 1; frame < out.size(); ++frame)
        ASSERT_EQ(out[frame], 0.0f) << "frame " << frame << " in " << setup.name;
    EXPECT_EQ(f.CountVoices(), 0) << setup.name;
}

INSTANTIATE_TEST_SUITE_P(Grid, KeygroupLayerGrid, ::testing::ValuesIn(GetRenderSetups()),
                         RenderSetupName<::testing::TestParamInfo<RenderSetup>>);

//==================================================================================================
// Latch

TEST(KeygroupLatch, EachPressTogglesAndNoteOffsAreIgnored)
{
    KeygroupInLayer f;
    OscillatorStandIn& oscillator = f.AddOscillator();
    f.keygroup->SetLatchTrigger(true);
    f.Start();

    f.Render({ NoteOn(60, 100), NoteOff(60, 10) }, 64);
    EXPECT_EQ(oscillator.starts, 1);
    EXPECT_EQ(oscillator.releases, 0) << "a latched note ignores its note-off";

    // Without latch a note-on at velocity 0 acts as a release, as a later test shows. Latched, it
    // must neither release the note nor count as a press that toggles it.
    f.Render({ NoteOn(60, 0) }, 64);
    EXPECT_EQ(oscillator.releases, 0) << "velocity 0 changes nothing while latched";

    f.Render({ NoteOn(60, 100) }, 64);
    EXPECT_EQ(oscillator.releases, 1) << "the second press releases";
    EXPECT_EQ(oscillator.starts, 1) << "and starts nothing";

    f.Render({ NoteOn(60, 100) }, 64);
    EXPECT_EQ(oscillator.starts, 2);
}

// Plays 300 random events on four keys and compares the layer after every block with four flags.
// In the model, a note-on at velocity 100 flips its key's flag; a note-off and a note-on at
// velocity 0 leave it alone.
TEST(KeygroupLatch, RandomPlayingMatchesAToggleModel)
{
    // A fixed seed gives the same sequence on each run. It is printed with the key and the step,
    // so a failure can be replayed.
    constexpr std::uint32_t seed = 20261217;
    std::mt19937 random(seed);
    KeygroupInLayer f;
    f.AddOscillator();
    f.keygroup->SetLatchTrigger(true);
    f.Start();

    std::array<bool, 4> sounding {};
    for (int step = 0; step < 300; ++step)
    {
        const int key = 60 + static_cast<int>(random() % 4);
        const int kind = static_cast<int>(random() % 3); // note-on, note-off, note-on at velocity 0
        RenderEvent event = kind == 1 ? NoteOff(key) : NoteOn(key, kind == 0 ? 100 : 0);
        if (kind == 0)
            sounding[static_cast<std::size_t>(key - 60)] = ! sounding[static_cast<std::size_t>(key - 60)];
        f.Render({ event }, 8);

        for (int k = 0; k < 4; ++k)
        {
            // A released voice may still be fading out in the layer's list after a block of just 8
            // frames, so it does not count as held. More than one held voice for a key fails as
            // well, since the model expects 1 or 0.
            int held = 0;
            for (const auto& voice : f.layer->GetVoices())
                if (voice.key == 60 + k && ! voice.context->IsReleased())
                    ++held;
            ASSERT_EQ(held, sounding[static_cast<std::size_t>(k)] ? 1 : 0)
                << "key " << 60 + k << " at step " << step << ", seed " << seed;
        }
    }
}

TEST(KeygroupLatch, VelocityZeroReleasesWithoutLatch)
{
    KeygroupInLayer f;
    OscillatorStandIn& oscillator = f.AddOscillator();
    f.Start();
    f.Render({ NoteOn(60, 100), NoteOn(60, 0, 20) }, 64);
    EXPECT_EQ(oscillator.releases, 1);
}

TEST(KeygroupLatch, SwitchingOffNeverWaitsForTheLayerLockAndFadesTheVoicesAtTheNextBlock)
{
    KeygroupInLayer f;
    f.AddOscillator();
    f.keygroup->SetLatchTrigger(true);
    f.Start();
    f.Render({ NoteOn(60, 100), NoteOn(64, 100) }, 64);
    ASSERT_EQ(f.CountVoices(), 2);

    // Another thread edits the layer meanwhile; it lets go only when the switch has returned, or
    // after a timeout that a blocking switch would run into.
    std::atomic<bool> locked { false };
    std::atomic<bool> switched { false };
    std::atomic<bool> timedOut { false };
    std::thread editor([&] {
        std::lock_guard<RecursiveSpinLock> guard(f.layer->GetLock());
        locked = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (! switched)
        {
            if (std::chrono::steady_clock::now() >= until)
            {
                timedOut = true;
                break;
            }
            std::this_thread::yield();
        }
    });
    // The switch must not start before the other thread owns the lock, or it could finish without
    // ever meeting it and the test would prove nothing.
    while (! locked)
        std::this_thread::yield();

    f.keygroup->SetLatchTrigger(false);
    // Reached when the call has returned. If the call waited for the lock, this flag would stay
    // false until the editor gave up, and timedOut would be set.
    switched = true;
    // Once joined, the editor has let go of the lock, so the renders below can take it, and
    // timedOut has its final value.
    editor.join();
    EXPECT_FALSE(timedOut) << "switching latch off waited for the layer's lock";

    for (const auto& voice : f.layer->GetVoices())
        EXPECT_FALSE(voice.context->IsFading()) << "nothing happens until the layer renders";

    f.Render({}, 64);
    for (const auto& voice : f.layer->GetVoices())
        EXPECT_TRUE(voice.context->IsFading() || voice.context->IsFinished());
    // Another 1,024 frames let the fades run out, after which the layer must have dropped both
    // voices.
    f.Render({}, 512);
    f.Render({}, 512);
    EXPECT_EQ(f.CountVoices(), 0);

    // A voice started afterwards is left alone.
    f.Render({ NoteOn(67, 100) }, 64);
    // The switch-off is carried out when the layer renders, so a request left standing would hit
    // the new voice in this block. One voice remaining shows that it was used up earlier.
    f.Render({}, 64);
    EXPECT_EQ(f.CountVoices(), 1);
}

//==================================================================================================
// Synced notes

TEST(KeygroupSync, NoteReleasedBeforeTheBarNeverSounds)
{
    KeygroupInLayer f;
    OscillatorStandIn& oscillator = f.AddOscillator();
    f.keygroup->SetTriggerSync(2);
    f.Start();
    // The bar lies far beyond the 256 frames of a block, so both notes are held back and the
    // note-off for key 60 arrives while its note is still waiting.
    f.harness->context.samplesToNextBar = 100000.0;

    f.Render({ NoteOn(60, 100), NoteOn(64, 100, 5) }, 256);
    f.Render({ NoteOff(60, 3) }, 256);
    EXPECT_EQ(oscillator.starts, 0);

    // Puts the bar 100 frames into the next block. The waiting note for key 64 starts there, so
    // frame 99 is still silent and frame 100 is the first to sound.
    f.harness->context.samplesToNextBar = 100.0;
    const std::vector<float> out = f.Render({}, 256);
    EXPECT_EQ(oscillator.starts, 1) << "only the note still held plays, at the bar";
    EXPECT_EQ(oscillator.lastStartKey, 64);
    EXPECT_EQ(out[99], 0.0f);
    EXPECT_GT(out[100], 0.0f);
}

TEST(KeygroupSync, DelayedNoteComesBackOnlyToItsKeygroupWithItsVelocityCurvedOnce)
{
    KeygroupInLayer f;
    OscillatorStandIn& synced = f.AddOscillator();
    // Three keygroups share the layer: this one waits for the beat, the second starts at once, and
    // the third is a release trigger that waits for the beat. A delayed note sent back to the
    // whole layer would start the second again, which the counts below would show.
    f.keygroup->SetTriggerSync(1);

    auto immediateKeygroup = std::make_shared<Keygroup>(String());
    auto immediate = std::make_shared<OscillatorStandIn>(String(), 1.0f);
    immediateKeygroup->AddOscillator(immediate);
    f.layer->AddKeygroup(immediateKeygroup);

    auto releaseKeygroup = std::make_shared<Keygroup>(String());
    auto release = std::make_shared<OscillatorStandIn>(String(), 1.0f);
    releaseKeygroup->AddOscillator(release);
    releaseKeygroup->SetTriggerMode(1);
    releaseKeygroup->SetTriggerSync(1);
    f.layer->AddKeygroup(releaseKeygroup);

    f.layer->SetVelocityCurve(0.5f);
    // The curve must change both 30 and its own result. A second pass would then give a third
    // value, and the comparison of lastStartVelocity with curved would catch it.
    const int curved = f.layer->ApplyVelocityCurve(30);
    ASSERT_NE(curved, 30);
    ASSERT_NE(f.layer->ApplyVelocityCurve(curved), curved);
    f.Start();

    f.harness->context.samplesToNextBeat = 100000.0;
    f.Render({ NoteOn(60, 30) }, 256);
    EXPECT_EQ(immediate->starts, 1);
    EXPECT_EQ(synced.starts, 0);

    f.harness->context.samplesToNextBeat = 40.0;
    {
        const ScopedAllocationCounter counter; // the notes come back without taking memory
        // Calls the harness directly, because f.Render returns a vector whose memory would be
        // counted too.
        f.harness->Render({}, 256);
        EXPECT_EQ(counter.GetCount(), 0u);
    }
    EXPECT_EQ(synced.starts, 1);
    EXPECT_EQ(synced.lastStartVelocity, curved);
    EXPECT_EQ(immediate->starts, 1) << "the beat does not start the immediate keygroup again";
    EXPECT_EQ(release->starts, 0);

    // The release trigger waits for the next beat after the note-off, then sounds.
    f.harness->context.samplesToNextBeat = 100000.0;
    // Gives the release trigger its event but no beat within the block, so it must keep waiting.
    // The beat at 10 frames then starts it without starting the other two keygroups again.
    f.Render({ NoteOff(60, 0) }, 256);
    EXPECT_EQ(release->starts, 0);
    f.harness->context.samplesToNextBeat = 10.0;
    f.Render({}, 256);
    EXPECT_EQ(release->starts, 1);
    EXPECT_EQ(synced.starts, 1);
    EXPECT_EQ(immediate->starts, 1);
}

TEST(KeygroupSync, RemovingAKeygroupDropsItsDelayedNotes)
{
    KeygroupInLayer f;
    f.AddOscillator();
    f.keygroup->SetTriggerSync(2);
    f.Start();
    f.harness->context.samplesToNextBar = 100000.0;
    f.Render({ NoteOn(60, 100) }, 256);

    // Keeps the keygroup alive while it is being removed. The two resets below then give up the
    // test's own references, so a waiting note that still pointed at the keygroup would point at a
    // destroyed object.
    auto removed = f.keygroup;
    f.layer->RemoveKeygroup(*removed);
    f.keygroup.reset();
    removed.reset();
    // Brings the bar into the next block, which is when the removed keygroup's waiting note would
    // have come back.
    f.harness->context.samplesToNextBar = 20.0;
    f.Render({}, 256); // a dangling keygroup would be called here
    EXPECT_EQ(f.CountVoices(), 0);
}

//==================================================================================================
// Meter

TEST(KeygroupMeter, VoicesFeedTheKeygroupsMeterWithoutAllocating)
{
    KeygroupInLayer f;
    f.AddOscillator(0.5f);
    f.Start();
    const std::shared_ptr<MonitoringHelper> meter = f.keygroup->GetOutputMonitoringHelper();
    // Takes the role of a reader on bus 0. Voices skip the meter while nobody holds it, so without
    // this call there would be nothing to read.
    meter->AcquireBus(0);

    std::array<float, 2> peaks {};
    f.Render({}, 256);
    // With no voice sounding, a peak must still be available and be zero, as opposed to no reading
    // at all.
    ASSERT_TRUE(meter->GetPeak(0, peaks.data()));
    EXPECT_EQ(peaks[0], 0.0f);

    f.Render({ NoteOn(62, 100), NoteOff(62, 100) }, 256); // first use of the voice pool
    // 4,096 empty frames let the first note's voice end, so the note measured below finds a free
    // voice in a pool that has already been used.
    for (int i = 0; i < 8; ++i)
        f.Render({}, 512);
    ASSERT_EQ(f.CountVoices(), 0);

    // Built before the counter starts, so the list's own memory stays out of the count.
    const std::vector<RenderEvent> note { NoteOn(60, 100, 17) };
    std::size_t allocations = 0;
    // A span does not own its samples, so no other render may come between filling it and
    // comparing it with the meter's peak.
    std::span<const float> out;
    {
        const test::ScopedAllocationCounter counter;
        out = f.harness->Render(note, 256);
        // Read inside the scope, since the counter is gone after it, and before the checks, so
        // that nothing they allocate is counted.
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    ASSERT_TRUE(meter->GetPeak(0, peaks.data()));
    EXPECT_GT(peaks[0], 0.0f);
    EXPECT_NEAR(peaks[0], *std::max_element(out.begin(), out.end()), 1e-6f) << "the post-fader voice mix";
}

TEST(KeygroupMeter, AMeterTakenWhileAVoiceHoldsIsFedFromTheNextBlock)
{
    // Voices skip the meter feed while no reader holds a meter: one taken mid-note must still
    // hear the very next block.
    KeygroupInLayer f;
    f.AddOscillator(0.5f);
    f.Start();
    f.Render({ NoteOn(60, 100) }, 256);
    f.Render({}, 256);
    ASSERT_EQ(f.CountVoices(), 1);

    const std::shared_ptr<MonitoringHelper> meter = f.keygroup->GetOutputMonitoringHelper();
    meter->AcquireBus(0);
    const std::vector<float> out = f.Render({}, 256);
    std::array<float, 2> peaks {};
    ASSERT_TRUE(meter->GetPeak(0, peaks.data()));
    EXPECT_GT(peaks[0], 0.0f);
    EXPECT_NEAR(peaks[0], *std::max_element(out.begin(), out.end()), 1e-6f);
}

//==================================================================================================
// The plain voice's resolved path: kept per voice while the structure count stays

using KeygroupEdit = std::function<void(KeygroupInLayer&)>;

// A held note over two blocks, the edit, then two more blocks. With countAgain the structure is
// counted once more after the edit, so every voice works its path out afresh whatever the edit
// counted itself: the render of a program that cannot keep a stale path.
std::vector<float> RenderAcrossEdit(const KeygroupEdit& setup, const KeygroupEdit& edit, bool countAgain)
{
    KeygroupInLayer f;
    f.AddOscillator(0.5f);
    // An empty std::function converts to false, so passing {} means no setup or no edit.
    // RenderAcrossEdit uses this to give a plain reference render.
    if (setup)
        setup(f);
    f.Start();
    f.Render({ NoteOn(60, 100) }, 256);
    f.Render({}, 256);
    if (edit)
        edit(f);
    if (countAgain)
        Element::CountStructureChange();
    // The two blocks before the edit are dropped: they are there to give the voice a path to keep.
    // The comparison covers the two blocks after it.
    std::vector<float> out = f.Render({}, 256);
    const std::vector<float> more = f.Render({}, 256);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

TEST(KeygroupPlainVoice, EditsWhileAVoiceHoldsAreHeardFromTheNextBlockAsWithoutAKeptPath)
{
    // Only edits that take a voice off its plain path can be heard through a kept one.
    const auto scaleInsert = [](KeygroupInLayer& f) { f.keygroup->AddInsert(std::make_shared<ScaleEffect>(0.25f)); };
    struct Row
    {
        const char* name;
        KeygroupEdit setup;
        KeygroupEdit edit;
    };
    const std::vector<Row> rows {
        { "insert added", {}, scaleInsert },
        { "second oscillator", {}, [](KeygroupInLayer& f) { f.AddOscillator(0.25f); } },
        { "inserts switched on",
          [&](KeygroupInLayer& f)
          {
              // The insert is there from the start but bypassed, so the voice begins on its plain
              // path. The edit takes it off that path by ending the bypass and adds nothing to the
              // chain.
              scaleInsert(f);
              f.keygroup->SetBypassInsertFX(true);
          },
          [](KeygroupInLayer& f) { f.keygroup->SetBypassInsertFX(false); } },
    };
    for (const Row& row : rows)
    {
        // The first check asks for identical samples with and without the extra count, so a voice
        // still on its old path fails. The second compares with a render without the edit: if the
        // edit could not be heard, the first check would pass for no reason.
        const std::vector<float> counted = RenderAcrossEdit(row.setup, row.edit, false);
        EXPECT_EQ(counted, RenderAcrossEdit(row.setup, row.edit, true)) << row.name;
        EXPECT_NE(counted, RenderAcrossEdit(row.setup, {}, false)) << row.name << ": the edit is heard";
    }
}

// The kept path is worked out again when the structure count moves, so an edit that left the count
// alone could leave held voices on an outdated path.
TEST(KeygroupPlainVoice, EveryEditOfTheWalkMovesTheStructureCount)
{
    // Some of these edits find nothing to change, such as clearing inserts or removing sends on a
    // keygroup that has none. They must move the count all the same.
    const std::vector<std::pair<const char*, KeygroupEdit>> edits {
        { "insert added", [](KeygroupInLayer& f) { f.keygroup->AddInsert(std::make_shared<ScaleEffect>()); } },
        { "empty insert slot", [](KeygroupInLayer& f) { f.keygroup->SetInsert(nullptr, 3); } },
        { "inserts cleared", [](KeygroupInLayer& f) { f.keygroup->ClearInserts(); } },
        { "oscillator added", [](KeygroupInLayer& f) { f.AddOscillator(); } },
        { "oscillators removed", [](KeygroupInLayer& f) { f.keygroup->RemoveAllOscillators(); } },
        { "send added", [](KeygroupInLayer& f) { f.keygroup->AddBusRouter(std::make_shared<BusRouter>(String())); } },
        { "sends removed", [](KeygroupInLayer& f) { f.keygroup->RemoveAllBusRouters(); } },
        { "aux added", [](KeygroupInLayer& f) { f.keygroup->AddAux(std::make_shared<AuxEffect>(String())); } },
        { "output rewired", [](KeygroupInLayer& f) { f.keygroup->SetOutputBus(0, f.keygroup->GetOutput(0)); } },
        { "output meter taken", [](KeygroupInLayer& f) { [[maybe_unused]] auto m = f.keygroup->GetOutputMonitoringHelper(); } },
        { "input meter taken", [](KeygroupInLayer& f) { [[maybe_unused]] auto m = f.keygroup->GetMonitoringHelper(); } },
        { "source added",
          [](KeygroupInLayer& f) { f.keygroup->AddControlSignalSource(std::make_shared<StartRecorder>()); } },
        { "player shared",
          [](KeygroupInLayer& f)
          {
              // Finds the oscillator through the child list and turns off its per-voice setting,
              // which changes how voices play it although no child is added or removed.
              for (const ElementPtr& child : f.keygroup->GetChildList())
                  if (dynamic_cast<OscillatorStandIn*>(child.get()) != nullptr)
                      child->SetPerVoice(false);
          } },
    };
    for (const auto& [name, edit] : edits)
    {
        // A new keygroup for each row, so no edit builds on an earlier one.
        KeygroupInLayer f;
        f.AddOscillator();
        f.Start();
        // Read after Start, so that building the keygroup does not count as the edit. The count
        // belongs to the Element class and not to one object, so nothing else may be edited
        // between the two reads. The size of the step does not matter, just that there is one.
        const std::uint32_t before = Element::GetStructureCount();
        edit(f);
        EXPECT_NE(Element::GetStructureCount(), before) << name;
    }
}

//==================================================================================================
// Trigger rules

std::vector<int> PlayNotes(KeygroupInLayer& f, const std::vector<OscillatorStandIn*>& oscillators, int notes)
{
    // Names the oscillator that took each note by comparing start counts before and after it. The
    // result is its index in the list, or -1 if none started; a second one starting on the same
    // note is a test failure.
    std::vector<int> played;
    for (int note = 0; note < notes; ++note)
    {
        std::vector<int> before;
        for (const OscillatorStandIn* o : oscillators)
            before.push_back(o->starts);
        f.Render({ NoteOn(60, 100), NoteOff(60, 8) }, 16);
        int which = -1;
        for (std::size_t i = 0; i < oscillators.size(); ++i)
            if (oscillators[i]->starts != before[i])
            {
                EXPECT_EQ(which, -1) << "one oscillator per note";
                which = static_cast<int>(i);
            }
        played.push_back(which);
    }
    return played;
}

TEST(KeygroupTriggerRule, CyclePlaysTheOscillatorsInTurn)
{
    KeygroupInLayer f;
    // A braced list is evaluated from left to right, so the indices follow the order in which the
    // oscillators were added, which is the order the cycle is checked against.
    std::vector<OscillatorStandIn*> oscillators { &f.AddOscillator(), &f.AddOscillator(), &f.AddOscillator() };
    f.keygroup->SetTriggerRule(1);
    f.Start();
    EXPECT_EQ(PlayNotes(f, oscillators, 7), (std::vector<int> { 0, 1, 2, 0, 1, 2, 0 }));
}

TEST(KeygroupTriggerRule, RandomCyclePlaysEachOncePerRoundAndNeverTwiceInARow)
{
    KeygroupInLayer f;
    std::vector<OscillatorStandIn*> oscillators { &f.AddOscillator(), &f.AddOscillator(), &f.AddOscillator() };
    f.keygroup->SetTriggerRule(2);
    f.Start();
    const std::vector<int> played = PlayNotes(f, oscillators, 31);
    for (std::size_t i = 1; i < played.size(); ++i)
        EXPECT_NE(played[i], played[i - 1]) << "note " << i;
    // Note 0 lies outside the rounds checked here. The other 30 form ten rounds of three, starting
    // at notes 1, 4 and so on up to 28, and a set of size 3 means that no oscillator was repeated
    // within a round.
    for (std::size_t start = 1; start + 3 <= played.size(); start += 3)
        EXPECT_EQ(std::set<int>(played.begin() + static_cast<std::ptrdiff_t>(start),
                                played.begin() + static_cast<std::ptrdiff_t>(start + 3))
                      .size(),
                  3u);
}

TEST(KeygroupTriggerRule, AllStartsEveryPlayableOscillator)
{
    KeygroupInLayer f;
    OscillatorStandIn& a = f.AddOscillator();
    OscillatorStandIn& b = f.AddOscillator();
    OscillatorStandIn& c = f.AddOscillator();
    // Takes this oscillator out of play, which must not keep the ones added before and after it
    // from starting.
    b.canPlay = false;
    f.Start();
    f.Render({ NoteOn(60, 100) }, 16);
    EXPECT_EQ(a.starts, 1);
    EXPECT_EQ(b.starts, 0);
    EXPECT_EQ(c.starts, 1);
}

//==================================================================================================
// Loop players and transport

std::multiset<int> HeldKeys(const Layer& layer)
{
    // A multiset keeps duplicates, so a player that starts again without releasing its old note
    // shows up as 48, 48 instead of a single 48.
    std::multiset<int> keys;
    for (const auto& voice : layer.GetVoices())
        if (! voice.context->IsReleased())
            keys.insert(voice.key);
    return keys;
}

TEST(KeygroupLoopPlayers, StartStopAndTransportDriveSlicePlayers)
{
    KeygroupInLayer f;
    OscillatorStandIn& slices = f.AddOscillator();
    slices.slicePlayer = true;
    // The base notes 48, 50 and 52 all differ, so the held keys tell which players have a voice.
    slices.baseNote = 48;
    OscillatorStandIn& autoSlices = f.AddOscillator();
    autoSlices.slicePlayer = true;
    autoSlices.autoPlay = true;
    autoSlices.baseNote = 50;
    OscillatorStandIn& plain = f.AddOscillator();
    plain.baseNote = 52;
    // The rule applies to ordinary notes. The start event reaches each slice player with its own
    // base note, so both start in spite of it.
    f.keygroup->SetTriggerRule(1); // one oscillator per note
    f.Start();

    RenderEvent event;
    event.type = EventType::StartLoopPlayers;
    f.Render({ event }, 32);
    EXPECT_TRUE(slices.playing);
    EXPECT_TRUE(autoSlices.playing);
    EXPECT_FALSE(plain.playing);
    EXPECT_EQ(HeldKeys(*f.layer), (std::multiset<int> { 48, 50 }));
    EXPECT_EQ(slices.lastStartVelocity, 127);

    // Starting again while playing: each player's note is released first, then started anew.
    f.Render({ event }, 32);
    EXPECT_EQ(HeldKeys(*f.layer), (std::multiset<int> { 48, 50 }));

    event.type = EventType::StopLoopPlayers; // every slice player, with a note-off at its base note
    f.Render({ event }, 32);
    EXPECT_FALSE(slices.playing);
    EXPECT_FALSE(autoSlices.playing);
    EXPECT_TRUE(HeldKeys(*f.layer).empty());

    event.type = EventType::TransportStart; // only AutoPlay players
    f.Render({ event }, 32);
    EXPECT_FALSE(slices.playing);
    EXPECT_TRUE(autoSlices.playing);
    EXPECT_EQ(HeldKeys(*f.layer), (std::multiset<int> { 50 }));

    event.type = EventType::TransportStop; // the flags; the layer itself releases its voices
    f.Render({ event }, 32);
    EXPECT_FALSE(autoSlices.playing);
}

//==================================================================================================
// Mute and solo of the tree above held voices

TEST(KeygroupInLayerRender, MuteAndSoloAnywhereAboveHeldVoicesAreHeardFromTheNextBlock)
{
    // Two keygroups of one layer hold a voice each; every change of mute or solo, on a keygroup
    // or on the layer, must be heard in the next block, and undoing it too.
    KeygroupInLayer f;
    f.AddOscillator(1.0f);
    auto other = std::make_shared<Keygroup>(String("Other"));
    other->AddOscillator(std::make_shared<OscillatorStandIn>(String(), 0.25f));
    f.layer->AddKeygroup(other);
    f.Start();

    // Reduces a block to its last frame, so that levels can be compared without regard to the
    // shape of a fade within the block.
    const auto lastFrame = [&f](std::vector<RenderEvent> events) { return f.Render(std::move(events), 64).back(); };
    lastFrame({ NoteOn(60, 100) });
    // The reference levels are measured, not computed. With oscillators at 1.0 and 0.25, the other
    // keygroup alone gives about a fifth of the sum, well under the half asserted below, so the
    // two cases cannot be confused.
    const float both = lastFrame({});
    f.keygroup->SetMute(true);
    lastFrame({});
    const float otherAlone = lastFrame({});
    ASSERT_GT(both, 0.0f);
    ASSERT_GT(otherAlone, 0.0f);
    ASSERT_LT(otherAlone, both * 0.5f);

    struct Step
    {
        const char* name;
        std::function<void()> change;
        float expected;
    };
    // The order of the rows matters, as each starts from the state the one before left behind; the
    // first ends the mute set above. Solo on one keygroup silences the other, so soloing the first
    // leaves both - otherAlone.
    const Step steps[] {
        { "keygroup unmuted", [&] { f.keygroup->SetMute(false); }, both },
        { "other soloed", [&] { other->SetSolo(true); }, otherAlone },
        { "other unsoloed", [&] { other->SetSolo(false); }, both },
        { "keygroup soloed", [&] { f.keygroup->SetSolo(true); }, both - otherAlone },
        { "keygroup unsoloed", [&] { f.keygroup->SetSolo(false); }, both },
    };
    // A change starts its fade in the next block; the block after holds the new level.
    float level = both;
    for (const Step& step : steps)
    {
        step.change();
        EXPECT_NE(lastFrame({}), level) << step.name << ": heard in the next block";
        level = lastFrame({});
        EXPECT_NEAR(level, step.expected, 1e-6f) << step.name;
    }

    // The layer's own mute fades its bus over a block; its keygroups follow it both ways.
    f.layer->SetMute(true);
    // This block contains the fade, so its value is ignored and the next block is the one checked.
    lastFrame({});
    EXPECT_EQ(lastFrame({}), 0.0f) << "layer muted";
    f.layer->SetMute(false);
    lastFrame({});
    EXPECT_NEAR(lastFrame({}), both, 1e-6f) << "layer unmuted";
}

//==================================================================================================
// Allocation

TEST(KeygroupInLayerRender, NotesAndVoicesAllocateNothing)
{
    KeygroupInLayer f;
    f.AddOscillator(0.25f);
    f.AddOscillator(0.5f);
    f.keygroup->SetLowKeyFade(10);
    f.keygroup->SetTriggerRule(2);
    f.Start();
    // Warm up: arenas and the voice pool reach their size.
    f.Render({ NoteOn(60, 100), NoteOn(62, 100, 3), NoteOff(60, 40) }, 512);
    f.Render({ NoteOff(62) }, 512);

    // The event lists are built before the counter starts, and the loop calls the harness
    // directly, so no vector of the test's own is counted.
    const std::vector<RenderEvent> notes { NoteOn(60, 100, 1), NoteOn(64, 90, 17), NoteOn(67, 80, 33) };
    const std::vector<RenderEvent> offs { NoteOff(60, 2), NoteOff(64, 200), NoteOff(67, 300) };
    ScopedAllocationCounter counter;
    // Each round starts three notes, holds them for a block and releases them at three different
    // offsets, so memory taken at a start, during a hold or at a release would be counted.
    for (int i = 0; i < 4; ++i)
    {
        f.harness->Render(notes, 512);
        f.harness->Render({}, 512);
        f.harness->Render(offs, 512);
        // Moves the low key from 0 to 3. With a fade of 10 keys the zone's lower edge stays far
        // below keys 60, 64 and 67, so the notes of the next round still play.
        f.keygroup->SetLowKey(i); // a script moving the zone on the audio thread
    }
    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace
} // namespace qel::test
