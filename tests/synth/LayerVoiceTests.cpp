// Layer voice handling: note starts on their exact frame, releases, sustain, panic controllers,
// play modes, limits and stealing, exclusive groups, release triggers, synced notes and the
// process-wide pool running dry.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/synth/Layer.h"
#include "engine/synth/VoiceContextPool.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/RenderGrid.h"
#include "tests/synth/KeygroupStandIn.h"

namespace qel::test
{
namespace
{

struct LayerFixture
{
    explicit LayerFixture(float rate = 48000.0f, std::uint32_t maxBlock = 512, int numKeygroups = 1)
        : layer(std::make_shared<Layer>(String("Layer"))), harness(layer, rate, maxBlock)
    {
        for (int i = 0; i < numKeygroups; ++i)
        {
            auto keygroup = std::make_shared<KeygroupStandIn>();
            keygroups.push_back(keygroup.get());
            layer->AddKeygroup(keygroup);
        }
        // Calibrate: what one undisturbed voice puts on the output (the mixer's centre pan law).
        harness.Render(std::vector{NoteOn(127, 100)}, 1);
        unit = Render({NoteOff(127)}, 1)[0];
        layer->KillAllVoices();
        for (KeygroupStandIn* keygroup : keygroups)
            keygroup->starts = keygroup->legatos = keygroup->releases = keygroup->otherEvents = keygroup->voiceEvents =
                0;
    }

    std::vector<float> Render(std::vector<RenderEvent> events, std::uint32_t frames)
    {
        const auto out = harness.Render(events, frames);
        return {out.begin(), out.end()};
    }

    std::shared_ptr<Layer> layer;
    NodeHarness harness;
    std::vector<KeygroupStandIn*> keygroups;
    float unit = 0.0f;
};

int CountVoices(const Layer& layer, bool released)
{
    int n = 0;
    for (const auto& v : layer.GetVoices())
        if (! v.context->IsFinished() && v.context->IsReleased() == released)
            ++n;
    return n;
}

class LayerRenderGrid : public ::testing::TestWithParam<RenderSetup>
{
};

TEST_P(LayerRenderGrid, NotesStartOnTheirExactFrame)
{
    const RenderSetup& setup = GetParam();
    LayerFixture f(setup.sampleRate, setup.GetMaxBlockSize());
    ASSERT_GT(f.unit, 0.0f);

    // Notes at absolute frames; each block gets the ones that fall inside it.
    const std::vector<std::uint64_t> starts{0, 1, 31, 32, 33, 100, 511, 777, 1500};
    std::vector<float> rendered;
    ForEachBlock(setup, 2000,
                 [&](std::uint64_t offset, std::uint32_t size)
                 {
                     std::vector<RenderEvent> events;
                     for (std::size_t i = 0; i < starts.size(); ++i)
                         if (starts[i] >= offset && starts[i] < offset + size)
                             events.push_back(NoteOn(static_cast<int>(40 + i), 100, starts[i] - offset));
                     const auto out = f.Render(events, size);
                     rendered.insert(rendered.end(), out.begin(), out.end());
                 });

    // The output steps up by one voice exactly at each start frame.
    for (std::uint64_t frame = 0; frame < rendered.size(); ++frame)
    {
        const auto expected = static_cast<float>(
            std::count_if(starts.begin(), starts.end(), [frame](std::uint64_t s) { return s <= frame; }));
        ASSERT_NEAR(rendered[frame], expected * f.unit, 1e-5f) << "frame " << frame << " in " << setup.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Grid, LayerRenderGrid, ::testing::ValuesIn(GetRenderSetups()),
                         RenderSetupName<::testing::TestParamInfo<RenderSetup>>);

TEST(LayerVoices, NoteOffReleasesOnlyItsKey)
{
    LayerFixture f;
    f.Render({NoteOn(60, 100), NoteOn(64, 100, 10)}, 64);
    f.Render({NoteOff(60, 5)}, 64);

    EXPECT_EQ(CountVoices(*f.layer, false), 1);
    EXPECT_EQ(CountVoices(*f.layer, true), 1);
    EXPECT_EQ(f.keygroups[0]->releases, 1);
    EXPECT_EQ(f.layer->GetVoices()[0].key, 60);
    EXPECT_TRUE(f.layer->GetVoices()[0].context->IsReleased());
}

TEST(LayerVoices, ChordsBeyondTheOldQueueSoundEveryNoteInOrder)
{
    // A 256-note chord at one frame among controllers, then the same chord buried in a flood of
    // controller values larger than any queue: every note sounds, in the order sent.
    struct Case
    {
        const char* name;
        int controllersPerNote;
    };
    for (const Case& c : { Case{"chord with a few controllers", 0}, Case{"controller flood", 12} })
    {
        LayerFixture f;
        std::vector<RenderEvent> events;
        for (int i = 0; i < 15; ++i)
            events.push_back(Controller(1 + i, 64));
        std::vector<int> keys;
        for (int i = 0; i < 256; ++i)
        {
            const int key = (i * 37) % 128;
            keys.push_back(key);
            events.push_back(NoteOn(key, 100));
            for (int k = 0; k < c.controllersPerNote; ++k)
                events.push_back(Controller(1, k));
        }
        f.Render(events, 256);

        ASSERT_EQ(f.keygroups[0]->starts, 256) << c.name;
        const auto voices = f.layer->GetVoices();
        ASSERT_EQ(voices.size(), keys.size()) << c.name;
        for (std::size_t i = 0; i < keys.size(); ++i)
            ASSERT_EQ(voices[i].key, keys[i]) << c.name << ", voice " << i;
        EXPECT_EQ(f.layer->GetDroppedEventCount() > 0, c.controllersPerNote > 0) << c.name;
    }
}

TEST(LayerVoices, SustainHoldsNoteOffsUntilThePedalGoesUp)
{
    LayerFixture f;
    f.Render({Controller(64, 127), NoteOn(60, 100, 1), NoteOff(60, 20), NoteOn(62, 100, 21)}, 64);
    EXPECT_EQ(CountVoices(*f.layer, false), 2) << "the note-off waits while the pedal is down";

    // Key 62 is still down when the pedal goes up: only 60 ends.
    f.Render({Controller(64, 63, 3)}, 64);
    EXPECT_EQ(CountVoices(*f.layer, true), 1);
    EXPECT_EQ(CountVoices(*f.layer, false), 1);

    f.Render({NoteOff(62)}, 64);
    EXPECT_EQ(CountVoices(*f.layer, false), 0);
}

TEST(LayerVoices, AllNotesOffReleasesAndAllSoundOffFadesOverTenMilliseconds)
{
    LayerFixture f(48000.0f);
    f.Render({Controller(64, 127), NoteOn(60, 100), NoteOn(64, 100), NoteOff(64, 2)}, 16);
    f.Render({Controller(123, 0)}, 16);
    EXPECT_EQ(CountVoices(*f.layer, true), 2);
    EXPECT_FALSE(f.layer->IsSustainDown() && f.layer->GetKeyState(64).sustained);

    // 120 at frame 10: 480 frames of fade from there, then silence.
    f.Render({NoteOn(67, 100), Controller(120, 0, 10)}, 32);
    EXPECT_EQ(f.layer->GetCountedVoiceCount(), 0u);
    std::vector<float> out;
    for (int i = 0; i < 20; ++i)
    {
        const auto block = f.Render({}, 32);
        out.insert(out.end(), block.begin(), block.end());
    }
    // Frames after the first block: fade frames 22.. of 480; the fade is over at 480 - 22 = 458.
    // The fade's last frame is its first silent one: fade frame 479 = out[457].
    EXPECT_NEAR(out[0], 3.0f * f.unit * 457.0f / 480.0f, 1e-4f);
    EXPECT_GT(out[456], 0.0f);
    EXPECT_EQ(out[457], 0.0f);
    EXPECT_EQ(f.layer->GetActiveVoiceCount(), 0u);
}

TEST(LayerVoices, LayerLimitStealsOldestReleasedElseOldest)
{
    LayerFixture f;
    f.layer->SetVoiceLimit(3);
    f.Render({NoteOn(60, 100, 0), NoteOn(61, 100, 1), NoteOn(62, 100, 2), NoteOff(61, 3)}, 8);
    f.Render({NoteOn(63, 100)}, 8);
    // 61 was released: it is the one stolen although 60 is older.
    for (const auto& v : f.layer->GetVoices())
        EXPECT_EQ(v.counted, v.key != 61) << v.key;

    f.Render({NoteOn(64, 100)}, 8);
    // Nothing released counts now: the oldest, 60, goes.
    for (const auto& v : f.layer->GetVoices())
    {
        if (v.key == 60)
        {
            EXPECT_FALSE(v.counted);
        }
    }
    EXPECT_EQ(f.layer->GetCountedVoiceCount(), 3u);
}

TEST(LayerVoices, PerKeyLimitStealsOnTheSameKeyOnly)
{
    LayerFixture f;
    f.layer->SetNotePolyphony(2);
    f.Render({NoteOn(50, 100), NoteOn(60, 100), NoteOn(60, 90, 1), NoteOn(60, 80, 2)}, 8);

    int counted60 = 0;
    for (const auto& v : f.layer->GetVoices())
    {
        if (v.key == 60 && v.counted)
            ++counted60;
        if (v.key == 50)
        {
            EXPECT_TRUE(v.counted);
        }
    }
    EXPECT_EQ(counted60, 2);
    EXPECT_FALSE(f.layer->GetVoices()[1].counted) << "the oldest voice of key 60 made room";
}

TEST(LayerVoices, LoweringTheLimitStealsTheVoicesAbove)
{
    LayerFixture f;
    f.Render({NoteOn(60, 100), NoteOn(61, 100), NoteOn(62, 100), NoteOn(63, 100)}, 8);
    f.layer->SetVoiceLimit(2);
    f.Render({}, 8);
    EXPECT_EQ(f.layer->GetCountedVoiceCount(), 2u);
    EXPECT_FALSE(f.layer->GetVoices()[0].counted);
    EXPECT_FALSE(f.layer->GetVoices()[1].counted);

    f.layer->SetCustomPolyphony(3);
    f.layer->SetVoiceLimit(1);
    EXPECT_EQ(f.layer->GetVoiceLimit(), 3u) << "CustomPolyphony wins over the count";
}

TEST(LayerVoices, MonoRetriggerKeepsOneNoteAndLegatoModesHandOver)
{
    {
        LayerFixture f;
        f.layer->SetPlayMode(static_cast<int>(PlayMode::MonoRetrigger));
        f.Render({NoteOn(60, 100), NoteOn(62, 100, 4)}, 16);
        EXPECT_EQ(f.layer->GetCountedVoiceCount(), 1u);
        EXPECT_EQ(f.keygroups[0]->starts, 2);
        EXPECT_EQ(f.layer->GetVoices().back().key, 62);
    }
    for (const PlayMode mode : {PlayMode::MonoPortamento, PlayMode::MonoPortamentoSlide})
    {
        LayerFixture f;
        f.layer->SetPlayMode(static_cast<int>(mode));
        f.Render({NoteOn(60, 100), NoteOn(64, 90, 4)}, 16);
        EXPECT_EQ(f.keygroups[0]->starts, 1);
        EXPECT_EQ(f.keygroups[0]->legatos, 1);
        EXPECT_EQ(f.layer->GetVoices()[0].context->GetCurrentNoteEvent().data1, 64);

        // The newest note goes up while 60 is still down: the voice goes back to 60 with its
        // own velocity.
        f.Render({NoteOff(64)}, 16);
        EXPECT_EQ(f.keygroups[0]->legatos, 2);
        EXPECT_EQ(f.keygroups[0]->lastLegato.data1, 60);
        EXPECT_EQ(f.keygroups[0]->lastLegato.data2, 100);
        EXPECT_EQ(f.keygroups[0]->releases, 0);

        f.Render({NoteOff(60)}, 16);
        EXPECT_EQ(f.keygroups[0]->releases, 1);
        EXPECT_EQ(f.layer->GetActiveVoiceCount(), 1u);
    }
}

TEST(LayerVoices, LegatoCarriesAVoiceAcrossZonesAndItsNoteOffStillEndsIt)
{
    LayerFixture f(48000.0f, 512, 2);
    KeygroupStandIn& low = *f.keygroups[0];
    KeygroupStandIn& high = *f.keygroups[1];
    low.highKey = 63;
    high.lowKey = 64;
    f.layer->RemapKeygroup(low);
    f.layer->RemapKeygroup(high);
    f.layer->SetPlayMode(static_cast<int>(PlayMode::MonoPortamento));

    f.Render({NoteOn(60, 100), NoteOn(70, 100, 3)}, 16);
    EXPECT_EQ(low.starts, 1);
    EXPECT_EQ(high.starts, 0) << "the held voice of the low zone took the note";
    EXPECT_EQ(low.legatos, 1);

    f.Render({NoteOff(60), NoteOff(70, 1)}, 16);
    EXPECT_EQ(low.releases, 1) << "no hanging note";
    EXPECT_EQ(CountVoices(*f.layer, false), 0);
}

TEST(LayerVoices, UnisonStartsAStackSharingOneVoiceId)
{
    LayerFixture f;
    f.layer->SetUnisonVoices(3);
    f.Render({NoteOn(60, 100)}, 8);
    ASSERT_EQ(f.layer->GetActiveVoiceCount(), 3u);
    const auto voices = f.layer->GetVoices();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(voices[i].context->GetUnisonIndex(), i);
        EXPECT_EQ(voices[i].context->GetUnisonCount(), 3);
        EXPECT_EQ(voices[i].context->GetId(), voices[0].context->GetId());
    }
}

TEST(LayerVoices, KeyRangeVelocityWindowAndCurveFilterNotes)
{
    LayerFixture f;
    f.layer->SetLowKey(48);
    f.layer->SetHighKey(72);
    f.layer->SetLowVelocity(10);
    f.Render({NoteOn(47, 100), NoteOn(73, 100), NoteOn(60, 9), NoteOn(60, 64)}, 8);
    EXPECT_EQ(f.layer->GetActiveVoiceCount(), 1u);

    f.layer->SetVelocityCurve(1.0f);
    EXPECT_GT(f.layer->ApplyVelocityCurve(32), 32);
    EXPECT_EQ(f.layer->ApplyVelocityCurve(127), 127);
    f.layer->SetVelocityCurve(-1.0f);
    EXPECT_LT(f.layer->ApplyVelocityCurve(64), 64);
    EXPECT_GE(f.layer->ApplyVelocityCurve(1), 1);
    f.Render({NoteOn(61, 64)}, 8);
    EXPECT_EQ(f.keygroups[0]->lastStart.data2, f.layer->ApplyVelocityCurve(64));
}

TEST(LayerVoices, ReleaseTriggersTakeTheNoteOrReleaseVelocity)
{
    struct Case
    {
        int triggerMode;
        int releaseVelocity;
        int expected;
    };
    for (const Case c : {Case{1, 30, 90}, Case{2, 30, 90}, Case{3, 30, 30}, Case{4, 0, 100}})
    {
        LayerFixture f;
        f.keygroups[0]->triggerMode = c.triggerMode;
        f.Render({NoteOn(60, 90)}, 8);
        EXPECT_EQ(f.keygroups[0]->starts, 0) << "a release trigger does not play on note-on";
        f.Render({NoteOff(60, 0, c.releaseVelocity)}, 8);
        EXPECT_EQ(f.keygroups[0]->starts, 1);
        EXPECT_EQ(f.keygroups[0]->lastStart.data2, c.expected) << "mode " << c.triggerMode;
        EXPECT_TRUE(f.layer->GetVoices()[0].context->IsReleased()) << "a release trigger starts released";
    }
}

TEST(LayerVoices, HeldTimeIsNoteOffMinusNoteOnPosition)
{
    LayerFixture f;
    f.Render({NoteOn(60, 90, 5)}, 100);
    f.Render({}, 100);
    f.Render({NoteOff(60, 7)}, 100);
    EXPECT_EQ(f.layer->GetHeldTime(60), 202u);
    EXPECT_EQ(f.layer->GetHeldTime(61), 0u);
}

TEST(LayerVoices, DisabledLayerStartsNothingButLetsHeldNotesEnd)
{
    LayerFixture f;
    f.Render({NoteOn(60, 100)}, 8);
    RenderEvent disable;
    disable.type = EventType::SetElementActive;
    ElementActivation{f.layer.get(), false}.WriteTo(disable);
    f.Render({disable, NoteOn(62, 100, 1), NoteOff(60, 2)}, 8);
    EXPECT_FALSE(f.layer->IsEnabled());
    EXPECT_EQ(CountVoices(*f.layer, false), 0);
    EXPECT_EQ(CountVoices(*f.layer, true), 1);
}

TEST(LayerVoices, MidiMutedLayerStartsNoNotesButReleases)
{
    LayerFixture f;
    f.Render({NoteOn(60, 100)}, 8);
    f.layer->SetMidiMute(true);
    f.Render({NoteOn(62, 100), NoteOff(60, 1)}, 8);
    EXPECT_EQ(f.keygroups[0]->starts, 1);
    EXPECT_EQ(f.keygroups[0]->releases, 1);
}

TEST(LayerVoices, VoiceEventsReachOnlyTheAddressedVoice)
{
    LayerFixture f;
    RenderEvent first = NoteOn(60, 100);
    first.id = 777;
    first.idGiven = 1;
    f.Render({first, NoteOn(62, 100)}, 8);

    RenderEvent fade;
    VoiceGainCommand{0.0f, 1.0f, 777, 10.0, false, {}, {}}.WriteTo(fade);
    fade.time = 3;
    f.Render({fade}, 8);
    EXPECT_EQ(f.keygroups[0]->voiceEvents, 1);
}

TEST(LayerVoices, SyncedNotesWaitForTheBeat)
{
    LayerFixture f(48000.0f, 512);
    auto& context = f.harness.context;
    RenderEvent note = NoteOn(60, 100);
    context.samplesToNextBeat = 1000.0;
    f.layer->QueueSyncedNote(context, note, 1, *f.keygroups[0]);
    f.Render({}, 512);
    EXPECT_EQ(f.layer->GetActiveVoiceCount(), 0u);

    context.samplesToNextBeat = 300.5;
    const auto out = f.Render({}, 512);
    EXPECT_EQ(out[299], 0.0f);
    EXPECT_NEAR(out[300], f.unit, 1e-6f);

    // A note-off before the bar drops the queued note-on.
    f.layer->QueueSyncedNote(context, NoteOn(62, 100), 2, *f.keygroups[0]);
    f.layer->CancelSyncedNotes(context, NoteOff(62), 2);
    context.samplesToNextBar = 10.0;
    f.Render({}, 512);
    EXPECT_EQ(f.keygroups[0]->starts, 1);
}

TEST(LayerVoices, KillKeygroupVoicesEndsOnlyThatKeygroup)
{
    LayerFixture f(48000.0f, 512, 2);
    f.keygroups[1]->lowKey = 70;
    f.layer->RemapKeygroup(*f.keygroups[1]);
    f.keygroups[0]->highKey = 69;
    f.layer->RemapKeygroup(*f.keygroups[0]);
    f.Render({NoteOn(60, 100), NoteOn(72, 100)}, 8);
    ASSERT_EQ(f.layer->GetActiveVoiceCount(), 2u);

    f.keygroups[0]->ReleaseVoices();
    EXPECT_EQ(f.layer->GetActiveVoiceCount(), 1u);
    EXPECT_EQ(f.layer->GetVoices()[0].source, f.keygroups[1]);
    EXPECT_EQ(f.layer->GetKeygroupsForKey(60).size(), 1u);
    EXPECT_EQ(f.layer->GetKeygroupsForKey(72).size(), 1u);
}

TEST(LayerVoices, RemapKeygroupMovesZonesWithoutAllocating)
{
    LayerFixture f(48000.0f, 512, 20);
    for (KeygroupStandIn* keygroup : f.keygroups)
    {
        keygroup->lowKey = 0;
        keygroup->highKey = 127;
        f.layer->RemapKeygroup(*keygroup);
    }

    // A script on the audio thread moves every zone over the whole keyboard and back.
    ScopedAllocationCounter counter;
    for (KeygroupStandIn* keygroup : f.keygroups)
    {
        keygroup->lowKey = 60;
        keygroup->highKey = 59; // an empty range maps to no key
        f.layer->RemapKeygroup(*keygroup);
        keygroup->lowKey = 0;
        keygroup->highKey = 127;
        keygroup->lowVelocity = 20;
        f.layer->RemapKeygroup(*keygroup);
    }
    EXPECT_EQ(counter.GetCount(), 0u);
    EXPECT_EQ(f.layer->GetKeygroupsForKey(0).size(), 20u);
    EXPECT_EQ(f.layer->GetKeygroupsForKey(127).back().lowVelocity, 20);
}

TEST(LayerVoices, MovedAndRemovedKeygroupsLeaveTheKeysTheyWereOn)
{
    LayerFixture f(48000.0f, 512, 3); // Keygroup 1 to 3 over the whole keyboard
    KeygroupStandIn& first = *f.keygroups[0];
    KeygroupStandIn& second = *f.keygroups[1];
    first.lowKey = 10;
    first.highKey = 20;
    f.layer->RemapKeygroup(first);
    second.lowKey = 40;
    second.highKey = 50;
    f.layer->RemapKeygroup(second);
    const auto holds = [&](int key, const VoiceSource& keygroup)
    {
        const auto entries = f.layer->GetKeygroupsForKey(key);
        return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.source == &keygroup; });
    };
    for (const int key : {0, 9, 21, 39, 51, 127})
    {
        EXPECT_FALSE(holds(key, first)) << key;
        EXPECT_FALSE(holds(key, second)) << key;
        EXPECT_TRUE(holds(key, *f.keygroups[2])) << key;
    }
    EXPECT_TRUE(holds(10, first) && holds(20, first) && holds(40, second) && holds(50, second));

    f.layer->RemoveKeygroup(second);
    EXPECT_EQ(f.layer->GetKeygroupsForKey(45).size(), 1u);
    // Its number is free again for the next unnamed keygroup.
    auto next = std::make_shared<KeygroupStandIn>();
    f.layer->AddKeygroup(next);
    EXPECT_EQ(next->GetName(), String("Keygroup 2"));
    EXPECT_TRUE(holds(45, *next));
}

TEST(LayerVoices, DropVoiceStatesTakesAnElementsStateOutOfEveryVoice)
{
    LayerFixture f;
    f.Render({NoteOn(60, 100), NoteOn(61, 100)}, 8);
    for (const auto& v : f.layer->GetVoices())
        ASSERT_NE(v.context->FindElementState(*f.keygroups[0]), nullptr);

    f.layer->DropVoiceStates(*f.keygroups[0]);
    for (const auto& v : f.layer->GetVoices())
        EXPECT_EQ(v.context->FindElementState(*f.keygroups[0]), nullptr);
}

TEST(LayerVoices, WhileAnotherThreadHoldsTheLayerItsVoicesSkipAndEventsWait)
{
    LayerFixture f;
    f.Render({NoteOn(60, 100)}, 32);

    std::atomic<bool> locked{false};
    std::atomic<bool> done{false};
    std::thread editor(
        [&]
        {
            ScopedSpinLock guard(f.layer->GetLock());
            locked = true;
            while (! done)
                std::this_thread::yield();
        });
    while (! locked)
        std::this_thread::yield();

    const auto skipped = f.Render({NoteOn(64, 100, 20)}, 32);
    done = true;
    editor.join();
    EXPECT_EQ(skipped[0], 0.0f) << "the block passes without the layer's voices";
    EXPECT_EQ(f.keygroups[0]->starts, 1);

    // The waiting note plays at the first frame of the next block.
    const auto next = f.Render({}, 32);
    EXPECT_EQ(f.keygroups[0]->starts, 2);
    EXPECT_NEAR(next[0], 2.0f * f.unit, 1e-6f);
}

TEST(LayerVoices, EmptyPoolKillsTheLayersOldestReleasedVoiceElseStartsNothing)
{
    VoiceContextPool pool(3);
    {
        LayerFixture f;
        f.layer->SetVoiceContextPool(pool);
        f.Render({NoteOn(60, 100), NoteOn(61, 100), NoteOn(62, 100), NoteOff(61, 1)}, 8);
        ASSERT_EQ(pool.GetNumFree(), 0u);

        f.Render({NoteOn(63, 100)}, 8);
        std::vector<int> keys;
        for (const auto& v : f.layer->GetVoices())
            keys.push_back(v.key);
        EXPECT_EQ(keys, (std::vector<int>{60, 62, 63}));

        // A second layer on the same empty pool has nothing of its own to give up.
        LayerFixture other;
        other.layer->SetVoiceContextPool(pool);
        other.Render({NoteOn(60, 100)}, 8);
        EXPECT_EQ(other.layer->GetActiveVoiceCount(), 0u);
        EXPECT_EQ(f.layer->GetActiveVoiceCount(), 3u);
        f.layer->KillAllVoices();
    }
    EXPECT_EQ(pool.GetNumFree(), 3u);
}

} // namespace
} // namespace qel::test
