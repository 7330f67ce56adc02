/*
 * Checks how a metronome turns the host's position into clicks, first through the lookup from
 * position to key and offset, then through whole renders. The render tests put a Metronome into a
 * UnitDriver, which fills the musical context for a block from a running beat count and keeps the
 * output, so a click's place can be read back as an onset frame. The beat count starts at 0, and a
 * test may set it between blocks to move the position. The last test takes the settings through
 * XML and looks at the layer found after loading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/MusicalContext.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/units/Metronome.h"
#include "support/AllocationCounter.h"
#include "units/UnitTestSupport.h"

namespace qel::test
{
namespace
{

TEST(MetronomeClick, ABoundaryBelongsToTheBlockThatHoldsItsFirstSample)
{
    struct Case
    {
        double toBar;
        double toBeat;
        std::uint32_t frames;
        std::int32_t key;
        std::uint32_t offset;
    };
    const Case cases[] = {
        {0.0, 0.0, 128, 60, 0},            // the bar starts the block
        {128.0, 128.0, 128, 0, 0},         // exactly n away: the next block's first sample
        {127.5, 127.5, 128, 60, 127},      // truncated, still inside
        {50000.0, 127.0, 128, 61, 127},    // a beat
        {36000.0, 12000.0, 48000, 60, 36000}, // a long block holding a beat and the bar: bar wins
        {60000.0, 12000.0, 48000, 61, 12000},
        {-1.0, -1.0, 128, 0, 0},           // nothing behind the block start
    };
    for (const Case& c : cases)
    {
        MusicalContext context;
        context.samplesToNextBar = c.toBar;
        context.samplesToNextBeat = c.toBeat;
        const MetronomeClick click = MetronomeClick::Find(context, c.frames);
        EXPECT_EQ(click.key, c.key) << c.toBar << " " << c.toBeat << " " << c.frames;
        // Without a click the offset carries no meaning, so it is compared only when a key is
        // expected.
        if (c.key != 0)
        {
            EXPECT_EQ(click.offset, c.offset) << c.toBar << " " << c.toBeat;
        }
    }
}

// One click per beat at its own sample, the bar's louder, whatever the block size and tempo.
TEST(MetronomeRender, ClicksLandOnEveryBeatAtTheirSample)
{
    struct Case
    {
        double bpm;
        std::vector<std::uint32_t> blocks;
    };
    const Case cases[] = {
        {120.0, {128}}, {120.0, {64}}, {120.0, {1000}}, {137.0, {256}}, {90.0, {441}}, {137.0, {31, 300, 97}},
    };
    for (const Case& c : cases)
    {
        Metronome metronome;
        metronome.SetPlaying(true);
        UnitDriver unit(metronome, 4.2, 48000.0f, 1024);
        unit.RenderAll(c.blocks, c.bpm);

        const double samplesPerBeat = 60.0 / c.bpm * 48000.0;
        // Half a beat of quiet must come before an onset, so the zero crossings inside one click
        // do not count as new clicks.
        const auto onsets = unit.Onsets(1e-4f, static_cast<std::uint64_t>(samplesPerBeat / 2));
        // The beat at frame 0 clicks too, hence the one added. At 120 bpm a beat is 24000 samples,
        // and blocks of 128 fill 202624 frames, so floor(202623 / 24000) + 1 expects 9 onsets.
        // Subtracting one frame leaves out a beat that would fall exactly on the end of the
        // render.
        const auto expected = static_cast<std::size_t>(std::floor((unit.driver.rendered - 1) / samplesPerBeat)) + 1;
        ASSERT_EQ(onsets.size(), expected) << c.bpm << " bpm, block " << c.blocks.front();
        for (std::size_t k = 0; k < onsets.size(); ++k)
        {
            const double beat = k * samplesPerBeat;
            // The click's first sample is its attack ramp's zero, so sound starts one or two after.
            EXPECT_GE(static_cast<double>(onsets[k]), std::floor(beat)) << c.bpm << " beat " << k;
            EXPECT_LE(static_cast<double>(onsets[k]), std::floor(beat) + 3.0) << c.bpm << " beat " << k;
        }
        const auto peakAt = [&](std::uint64_t from)
        {
            float peak = 0.0f;
            for (std::uint64_t i = from; i < from + 2000; ++i)
                peak = std::max(peak, std::fabs(unit.driver.left[i]));
            return peak;
        };
        EXPECT_GT(peakAt(onsets[0]), 1.2f * peakAt(onsets[1])) << "the bar click stands out";
        // In 4/4, onset 4 opens the second bar and onset 3 is the plain beat before it.
        EXPECT_GT(peakAt(onsets[4]), 1.2f * peakAt(onsets[3]));
    }
}

TEST(MetronomeRender, RecordingEventsSwitchItAndNotesNeverSound)
{
    for (const bool autoStart : {true, false})
    {
        Metronome metronome;
        metronome.SetAutoStartOnRecord(autoStart);
        UnitDriver unit(metronome, 1.0, 48000.0f, 512);
        RenderEvent note{};
        note.type = EventType::NoteOn;
        note.data1 = 60;
        note.data2 = 100;
        note.vol = 1.0f;
        unit.driver.Queue(note);
        unit.RenderBlock(512, 120.0); // stopped: the note is not played
        // This block begins on beat 0, where a playing metronome would click, so the silence also
        // shows that the unit starts out stopped.
        EXPECT_EQ(unit.Onsets(1e-6f, 1).size(), 0u);

        RenderEvent start{};
        start.type = EventType::RecordStart;
        // Frame 10 lies before the bar at frame 240, so the unit is already running when the bar
        // arrives.
        start.time = 10;
        unit.driver.Queue(start);
        unit.driver.Queue(note);
        unit.beats = 3.99; // the next bar is 240 samples into this block
        unit.RenderBlock(512, 120.0);
        EXPECT_EQ(metronome.GetPlaying(), autoStart);
        const auto onsets = unit.Onsets(1e-4f, 1000);
        ASSERT_EQ(onsets.size(), autoStart ? 1u : 0u) << "the recording start clicks in its own block, notes never";
        if (autoStart)
        {
            EXPECT_NEAR(static_cast<double>(onsets[0]), 512.0 + 240.0, 3.0);
        }

        RenderEvent stop{};
        stop.type = EventType::RecordStop;
        unit.driver.Queue(stop);
        unit.RenderBlock(512, 120.0);
        EXPECT_FALSE(metronome.GetPlaying());
    }
}

TEST(MetronomeRender, PlaysWithoutAllocatingOnceWarm)
{
    Metronome metronome;
    metronome.SetPlaying(true);
    UnitDriver unit(metronome, 6.0, 48000.0f, 256);
    for (int i = 0; i < 400; ++i) // warm: every voice path once
        unit.RenderBlock(256, 160.0);
    // The 400 warm blocks cover beats 0 to 5, with bar clicks at 0 and 4. The 600 counted ones run
    // from frame 102400 to 256000 and hold beats 6 to 14, so both kinds of click start while
    // allocations are counted.
    ScopedAllocationCounter counter;
    for (int i = 0; i < 600; ++i)
        unit.RenderBlock(256, 160.0);
    EXPECT_EQ(counter.GetCount(), 0u);
}

TEST(MetronomeXml, SavesNoLayerAndLoadsWithOneFreshClickLayer)
{
    Metronome metronome;
    metronome.SetAutoStartOnRecord(false);
    metronome.SetPlaying(true);
    tinyxml2::XMLDocument document;
    ElementSaveContext saveContext;
    metronome.SaveToXml(document, saveContext);
    const tinyxml2::XMLElement* saved = document.FirstChildElement();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->FirstChildElement("Layer"), nullptr);

    Metronome loaded;
    ElementLoadContext loadContext;
    ASSERT_TRUE(loaded.LoadFromXml(*saved, loadContext, 0));
    ASSERT_EQ(loaded.GetLayers().size(), 1u);
    const Layer& layer = *loaded.GetLayers().front();
    EXPECT_FALSE(layer.IsSaved());
    ASSERT_EQ(layer.GetKeygroups().size(), 2u);
    EXPECT_EQ(layer.GetKeygroups()[0]->GetLowKey(), 60);
    EXPECT_EQ(layer.GetKeygroups()[1]->GetHighKey(), 61);
    // The unit was playing when it was saved: a load brings back the auto start setting but not
    // the playing state.
    EXPECT_FALSE(loaded.GetPlaying());
    EXPECT_FALSE(loaded.GetAutoStartOnRecord());
}

} // namespace
} // namespace qel::test
