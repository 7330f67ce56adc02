// The synth tree around the layers: Synth, Part, Program and their parameters, structure, event
// filters, XML and the audio thread's allocation-free steady state.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/PartsGroup.h"
#include "engine/synth/Program.h"
#include "engine/synth/Synth.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/RenderGrid.h"
#include "tests/synth/KeygroupStandIn.h"

namespace qel::test
{
namespace
{

/** Synth / Part / Program / Layer / one stand-in zone per part. */
struct Tree
{
    // Builds each part from the bottom up and notes the raw pointers before the nodes are handed
    // over. Index i in the four vectors belongs to the same part, so layers[1] sits under
    // parts[1].
    explicit Tree(int numParts = 1)
    {
        synth = std::make_shared<Synth>();
        for (int i = 0; i < numParts; ++i)
        {
            auto part = std::make_shared<Part>(0, 0, false);
            part->SetName(String(std::string("Part") + std::to_string(i)));
            auto program = std::make_shared<Program>();
            auto layer = std::make_shared<Layer>(String());
            auto keygroup = std::make_shared<KeygroupStandIn>();
            keygroups.push_back(keygroup.get());
            layers.push_back(layer.get());
            programs.push_back(program.get());
            parts.push_back(part.get());
            layer->AddKeygroup(keygroup);
            program->AddLayer(layer);
            part->SetProgram(program);
            synth->AddPart(part);
        }
    }

    // Owns the whole tree. The raw pointers below are good only as long as their nodes stay in it,
    // so a test that removes a node must not use its pointer afterwards.
    std::shared_ptr<Synth> synth;
    std::vector<Part*> parts;
    std::vector<Program*> programs;
    std::vector<Layer*> layers;
    std::vector<KeygroupStandIn*> keygroups;
};

TEST(SynthTree, SiblingPartsSeeTheirOwnEventsWhenOneIsTransposed)
{
    Tree tree(2);
    // The first part is the transposed one, so a shift written into a shared event list would
    // reach the second part as 65 instead of 60.
    tree.parts[0]->SetTransposeSemiTones(5);
    NodeHarness harness(tree.synth, 44100.0f, 64);
    harness.Render(std::vector{NoteOn(60, 100, 3)}, 64);

    EXPECT_EQ(tree.keygroups[0]->lastStart.data1, 65);
    EXPECT_EQ(tree.keygroups[1]->lastStart.data1, 60) << "the second part saw the first part's transposition";
    EXPECT_EQ(tree.layers[1]->GetVoices()[0].key, 60);
}

TEST(SynthTree, TranspositionsOfPartAndProgramAddUpAndDropNotesOutOfRange)
{
    Tree tree;
    tree.parts[0]->SetTransposeOctaves(1);
    tree.programs[0]->SetTransposeSemiTones(2);
    NodeHarness harness(tree.synth, 44100.0f, 64);
    harness.Render(std::vector{NoteOn(60, 100), NoteOn(120, 100)}, 64);
    // The shift is 12 + 2 = 14. Note 60 arrives as 74, while 120 would be 134, beyond 127, and
    // starts nothing.
    EXPECT_EQ(tree.keygroups[0]->starts, 1);
    EXPECT_EQ(tree.keygroups[0]->lastStart.data1, 74);
}

TEST(SynthTree, PartFiltersChannelInputKeysAndVelocities)
{
    Tree tree;
    Part& part = *tree.parts[0];
    part.SetMidiChannel(2);
    part.SetLowKey(40);
    part.SetHighKey(80);
    part.SetHighVelocity(120);
    NodeHarness harness(tree.synth, 44100.0f, 64);

    // Makes a note-on with a chosen channel and input; input 0 is the one the part listens to at
    // first.
    auto on = [](int key, int velocity, int channel, int input = 0)
    {
        RenderEvent e = NoteOn(key, velocity);
        e.channel = channel;
        e.input = input;
        return e;
    };
    // Each of the first five events breaks one rule: channel 0 instead of 2, input 1, key 39 below
    // 40, key 81 above 80, velocity 121 above 120. Only the last fits them all, so exactly one
    // start is expected. A filter that failed to work would raise the count.
    harness.Render(
        std::vector{on(60, 100, 0), on(60, 100, 2, 1), on(39, 100, 2), on(81, 100, 2), on(60, 121, 2), on(60, 100, 2)},
        64);
    EXPECT_EQ(tree.keygroups[0]->starts, 1);

    harness.Render(std::vector{on(62, 100, -1, -1)}, 64);
    EXPECT_EQ(tree.keygroups[0]->starts, 2) << "an event of no channel and no port (the app's own keys) reaches the part";

    // The key and velocity limits still hold here; key 61 at velocity 100 lies inside them, so the
    // result depends on channel and input alone.
    part.SetMidiChannel(-1);
    part.SetMidiInput(-1);
    harness.Render(std::vector{on(61, 100, 9, 3)}, 64);
    EXPECT_EQ(tree.keygroups[0]->starts, 3) << "-1 takes any channel and input";

    // Transposition switched back to 0 keeps the part filtering.
    part.SetTransposeSemiTones(0);
    EXPECT_TRUE(part.HasEventFilter());
}

TEST(SynthTree, PartMidiStateFollowsNotesAndControllers)
{
    Tree tree;
    NodeHarness harness(tree.synth, 44100.0f, 64);
    // Both events go in at the synth, so this also shows that the part records its MIDI state from
    // the events passing down to it.
    harness.Render(std::vector{NoteOn(60, 100), Controller(64, 127)}, 64);
    EXPECT_TRUE(tree.parts[0]->GetMidiState().GetNote(60).on);
    EXPECT_TRUE(tree.parts[0]->GetMidiState().IsSustainPedalDown());
}

TEST(SynthTree, MutedPartFadesOutAndStillLetsNotesEndWhileMidiMuted)
{
    Tree tree;
    NodeHarness harness(tree.synth, 44100.0f, 64);
    const auto sounding = harness.Render(std::vector{NoteOn(60, 100)}, 64);
    ASSERT_GT(sounding[63], 0.0f);

    // Mute is a ramp, not a cut: the next block still starts above its last frame, and the block
    // after that is at zero. Testing for silence in the first block after SetMute would fail.
    tree.parts[0]->SetMute(true);
    const auto fading = harness.Render({}, 64);
    EXPECT_GT(fading[0], fading[63]);
    const auto silent = harness.Render({}, 64);
    EXPECT_EQ(silent[10], 0.0f);

    // The note-off has to get through although the part is both muted and MIDI muted, or the
    // keygroup's voice would be held for good.
    tree.parts[0]->SetMidiMute(true);
    harness.Render(std::vector{NoteOff(60)}, 64);
    EXPECT_EQ(tree.keygroups[0]->releases, 1);
}

TEST(SynthTree, ProgramPolyphonyBecomesEveryLayersVoiceLimit)
{
    Tree tree;
    Program& program = *tree.programs[0];
    // A layer added without a name is named by its place, counted from 1, so this one becomes
    // "Layer 2" after the layer that Tree made.
    auto second = std::make_shared<Layer>(String());
    Layer* layer2 = second.get();
    program.AddLayer(second);
    EXPECT_EQ(layer2->GetName(), String("Layer 2"));
    EXPECT_EQ(tree.layers[0]->GetName(), String("Layer 1"));

    // Goes through the generic parameter path, by name, to show that it reaches the layers just as
    // SetPolyphony does below.
    program.SetIntParameter(program.GetParameterIdByName("Polyphony"), 5);
    EXPECT_EQ(tree.layers[0]->GetVoiceLimit(), 5u);
    EXPECT_EQ(layer2->GetVoiceLimit(), 5u);

    // A layer's own limit wins over the program's: after SetPolyphony(3) this layer stays at 9 and
    // the other one drops to 3.
    layer2->SetCustomPolyphony(9);
    program.SetPolyphony(3);
    EXPECT_EQ(layer2->GetVoiceLimit(), 9u);
    EXPECT_EQ(tree.layers[0]->GetVoiceLimit(), 3u);
}

TEST(SynthTree, ProgramLayerSignalsAndStreaming)
{
    Tree tree;
    Program& program = *tree.programs[0];
    std::vector<Layer*> added;
    std::vector<Layer*> removed;
    // The handlers hold references to the local vectors, so both vectors must outlive the last
    // signal the program raises.
    program.LayerAdded.Connect(&added, [&](Program*, Layer* l) { added.push_back(l); });
    program.LayerRemoved.Connect(&removed, [&](Program*, Layer* l) { removed.push_back(l); });

    auto layer = std::make_shared<Layer>(String("Extra"));
    Layer* extra = layer.get();
    program.AddLayer(layer);
    EXPECT_EQ(added, std::vector<Layer*>{extra});
    EXPECT_EQ(extra->GetProgram(), &program);

    // The local shared_ptr keeps the layer alive after its removal, so extra still points to a
    // live object when it is compared.
    program.RemoveLayer(*extra);
    EXPECT_EQ(removed, std::vector<Layer*>{extra});
    EXPECT_EQ(program.GetLayers().size(), 1u);

    // Set on the part only; the flag has to pass through the program to reach the layer.
    tree.parts[0]->SetStreaming(true);
    EXPECT_TRUE(program.GetStreaming());
    EXPECT_TRUE(tree.layers[0]->GetStreamingMode());

    // With false the layers go without a LayerRemoved signal, so removed still holds just the one
    // entry from RemoveLayer.
    program.RemoveAllLayers(false);
    EXPECT_TRUE(program.GetLayers().empty());
    EXPECT_EQ(removed.size(), 1u);
}

TEST(SynthTree, TotalTuneAddsUpTheNodesAbove)
{
    Tree tree;
    tree.synth->SetCoarseTune(1);
    tree.parts[0]->SetCoarseTune(2);
    tree.parts[0]->SetFineTune(50);
    // Coarse tune counts in semitones and fine tune in hundredths of one: 1 + 2 + 50 / 100 = 3.5.
    // The program and layer add nothing of their own, so both report the same sum, while the synth
    // has no node above it and reports only its own 1.
    EXPECT_FLOAT_EQ(tree.layers[0]->GetTotalTune(), 3.5f);
    EXPECT_FLOAT_EQ(tree.programs[0]->GetTotalTune(), 3.5f);
    EXPECT_FLOAT_EQ(tree.synth->GetTotalTune(), 1.0f);
}

TEST(SynthTree, NamesAndDefaults)
{
    Synth synth;
    EXPECT_EQ(synth.GetName(), String("qel"));
    EXPECT_EQ(synth.GetDisplayName(), String("qel"));
    // Empty names are filled in when the element is added. Aux effects count from 0, whereas
    // layers and keygroups count from 1.
    auto aux0 = std::make_shared<AuxEffect>(String());
    auto aux1 = std::make_shared<AuxEffect>(String());
    synth.AddAuxEffect(aux0);
    synth.AddAuxEffect(aux1);
    EXPECT_EQ(aux0->GetName(), String("Aux0"));
    EXPECT_EQ(aux1->GetName(), String("Aux1"));

    Program program;
    EXPECT_EQ(program.GetTypeName(), String("Program"));
    EXPECT_TRUE(program.HasAlias("Selected Layers"));
    Layer layer{String()};
    EXPECT_TRUE(layer.HasAlias("Selected Keygroups"));
    auto unnamed = std::make_shared<KeygroupStandIn>();
    layer.AddKeygroup(unnamed);
    layer.AddKeygroup(std::make_shared<KeygroupStandIn>());
    EXPECT_EQ(unnamed->GetName(), String("Keygroup 1"));
    EXPECT_EQ(layer.GetKeygroups()[1]->GetName(), String("Keygroup 2"));

    const auto& ids = BasicSynthElement::GetParameterIds();
    std::vector<String> routes;
    // The third constructor argument decides whether the part starts with its default routes: with
    // true there are two on gain and one on pan, with false there are none on gain.
    Part routed(0, 0, true);
    routed.GetParameterConnections(ids.gain, routes, false);
    EXPECT_EQ(routes.size(), 2u) << "volume and expression";
    // Emptied between queries so that each size stands for one query alone.
    routes.clear();
    routed.GetParameterConnections(ids.pan, routes, false);
    EXPECT_EQ(routes.size(), 1u);

    Part part(0, 0, false);
    routes.clear();
    part.GetParameterConnections(ids.gain, routes, false);
    EXPECT_TRUE(routes.empty());
    EXPECT_EQ(part.GetName(), String("Part"));
    EXPECT_TRUE(part.HasEventFilter());
    // A new part has its event filter on but no fades; setting a single fade width is enough to
    // turn HasFades true.
    EXPECT_FALSE(part.HasFades());
    part.SetHighVelocityFade(3);
    EXPECT_TRUE(part.HasFades());
}

TEST(SynthTree, XmlRoundTripKeepsPartsProgramsLayersAndParameters)
{
    // Values are set at several levels, and the channel on the second part only, so the check also
    // catches parts that come back in the wrong order.
    Tree tree(2);
    tree.programs[0]->SetPolyphony(12);
    tree.programs[0]->SetProgramPath("/sounds/piano.xml");
    tree.layers[0]->SetPlayMode(3);
    tree.layers[0]->SetLowKey(21);
    tree.parts[1]->SetMidiChannel(4);

    tinyxml2::XMLDocument document;
    ElementSaveContext saveContext;
    tree.synth->SaveToXml(document, saveContext);
    ASSERT_NE(document.FirstChildElement("Synth"), nullptr);

    Synth loaded;
    // Loads into a fresh synth, so whatever is found below must have come from the XML.
    ElementLoadContext loadContext;
    loaded.LoadFromXml(*document.FirstChildElement("Synth"), loadContext, ElementLoadContext::currentLayout);

    // The ASSERT lines end the test on failure, which matters because the lines after them index
    // the list or follow the pointer.
    ASSERT_EQ(loaded.GetChildren().size(), 2u);
    auto* part1 = dynamic_cast<Part*>(loaded.GetChildren()[1]);
    ASSERT_NE(part1, nullptr);
    EXPECT_EQ(part1->GetMidiChannel(), 4);
    auto* part0 = dynamic_cast<Part*>(loaded.GetChildren()[0]);
    ASSERT_NE(part0, nullptr);
    ASSERT_NE(part0->GetProgram(), nullptr);
    const Program& program = *part0->GetProgram();
    EXPECT_EQ(program.GetPolyphony(), 12);
    EXPECT_EQ(program.GetProgramPath(), String("/sounds/piano.xml"));
    ASSERT_EQ(program.GetLayers().size(), 1u);
    EXPECT_EQ(program.GetLayers()[0]->GetPlayMode(), 3);
    EXPECT_EQ(program.GetLayers()[0]->GetLowKey(), 21);
}

TEST(SynthTree, NoAllocationOnTheAudioThreadWith256VoicesSounding)
{
    Tree tree;
    Layer& layer = *tree.layers[0];
    NodeHarness harness(tree.synth, 48000.0f, 256);

    std::vector<std::vector<RenderEvent>> blocks;
    // 16 blocks of 16 notes start 256 voices. The keys wrap at 128, so each key is struck twice,
    // for example key 0 in blocks 0 and 8, and the two notes must get separate voices. The last
    // note of a block falls on frame 15 * 15 = 225, inside the 256 frames.
    for (int b = 0; b < 16; ++b)
    {
        std::vector<RenderEvent> events;
        for (int i = 0; i < 16; ++i)
            events.push_back(NoteOn((b * 16 + i) % 128, 100, static_cast<std::uint64_t>(i * 15)));
        blocks.push_back(std::move(events));
    }
    // Filling up happens before the counter exists, so allocations made on the way to the steady
    // state do not count.
    for (const auto& events : blocks)
        harness.Render(events, 256);
    ASSERT_EQ(layer.GetActiveVoiceCount(), 256u);

    // Steady state: more notes (stealing at the limit), releases, pedal and rendering.
    std::vector<std::vector<RenderEvent>> steady;
    // These lists are built ahead because making a vector allocates and would spoil the count.
    // Events within a block are in time order, 5, 9, 100, and the pedal goes down in even blocks
    // and up in odd ones, so held notes are let go again and again.
    for (int b = 0; b < 8; ++b)
        steady.push_back({NoteOn(b, 90, 5), NoteOff(b + 40, 9), Controller(64, b % 2 == 0 ? 127 : 0, 100)});

    // Counting starts here. From this point to the check, the loop must do nothing but render: 4 *
    // 8 = 32 blocks.
    ScopedAllocationCounter counter;
    for (int repeat = 0; repeat < 4; ++repeat)
        for (const auto& events : steady)
            harness.Render(events, 256);
    EXPECT_EQ(counter.GetCount(), 0u);
    // The bound is a little under 256 because the steady blocks also release notes. It makes sure
    // the zero count was taken under full load and not in a layer that had gone quiet.
    EXPECT_GE(layer.GetActiveVoiceCount(), 250u);
}

class SynthTreeGrid : public ::testing::TestWithParam<RenderSetup>
{
};

TEST_P(SynthTreeGrid, NotesStartOnTheirExactFrameThroughTheWholeTree)
{
    const RenderSetup& setup = GetParam();
    Tree tree;
    NodeHarness harness(tree.synth, setup.sampleRate, setup.GetMaxBlockSize());

    // The frames must stay sorted, since the events of a block are queued in this order. Note i
    // plays key 50 + i, so the six notes are on different keys.
    const std::vector<std::uint64_t> starts{3, 32, 64, 200, 513, 1000};
    std::vector<float> rendered;
    ForEachBlock(setup, 1200,
                 [&](std::uint64_t offset, std::uint32_t size)
                 {
                     std::vector<RenderEvent> events;
                     // Start frames count from the beginning of the run and event times from the
                     // beginning of the block: in a block of 64 frames at offset 192, the start at
                     // 200 becomes frame 8. The range leaves out its end, so a start right on a
                     // border falls into the next block and is sent once.
                     for (std::size_t i = 0; i < starts.size(); ++i)
                         if (starts[i] >= offset && starts[i] < offset + size)
                             events.push_back(NoteOn(static_cast<int>(50 + i), 100, starts[i] - offset));
                     const auto out = harness.Render(events, size);
                     rendered.insert(rendered.end(), out.begin(), out.end());
                 });

    // Frame 3 is the first with a voice and has exactly one, so its level is the measure for the
    // rest. The check needs voices that hold an even level from their first frame.
    const float unit = rendered[3];
    ASSERT_GT(unit, 0.0f);
    for (std::uint64_t frame = 0; frame < rendered.size(); ++frame)
    {
        // Counts the notes begun by this frame, as none ends during the run. At frame 63 that is 2
        // (3 and 32), at frame 64 it is 3, so a start that is one frame early or late misses by a
        // whole unit.
        const auto voices = static_cast<float>(
            std::count_if(starts.begin(), starts.end(), [frame](std::uint64_t s) { return s <= frame; }));
        ASSERT_NEAR(rendered[frame], voices * unit, 1e-5f) << "frame " << frame << " in " << setup.name;
    }
}

// Runs the test once for each render setup, so the same start frames meet different block borders
// and sample rates.
INSTANTIATE_TEST_SUITE_P(Grid, SynthTreeGrid, ::testing::ValuesIn(GetRenderSetups()),
                         RenderSetupName<::testing::TestParamInfo<RenderSetup>>);

TEST(SynthTree, TransportStopReleasesTheLayersVoicesAndPostedEventsReachTheLayer)
{
    Tree tree;
    NodeHarness harness(tree.synth, 44100.0f, 64);
    harness.Render(std::vector{NoteOn(60, 100), NoteOn(62, 100)}, 64);
    // One stop event must release both sounding voices, giving 2 releases, yet reach the keygroup
    // itself just once.
    RenderEvent stop;
    stop.type = EventType::TransportStop;
    harness.Render(std::vector{stop}, 64);
    EXPECT_EQ(tree.keygroups[0]->releases, 2);
    EXPECT_EQ(tree.keygroups[0]->otherEvents, 1) << "the keygroups hear the stop after the release";

    // A layer rule posts a disable event into the layer's ring.
    RenderEvent disable;
    disable.type = EventType::SetElementActive;
    // WriteTo puts the target layer and the flag into the event. Pushing only queues it; the empty
    // block rendered next lets the layer take it from the ring, so IsEnabled is read after that.
    ElementActivation{tree.layers[0], false}.WriteTo(disable);
    EXPECT_TRUE(tree.layers[0]->PushPendingEvent(disable));
    harness.Render({}, 64);
    EXPECT_FALSE(tree.layers[0]->IsEnabled());
}

TEST(SynthTree, PartsGroupKeepsItsPartsInOrder)
{
    auto group = std::make_shared<PartsGroup>();
    auto a = std::make_shared<Part>(0, 0, false);
    a->SetName("A");
    auto b = std::make_shared<Part>(0, 0, false);
    b->SetName("B");
    // B goes in before A, so a group that sorted its parts by name would fail here and again after
    // loading.
    group->AddPart(b);
    group->AddPart(a);
    ASSERT_EQ(group->GetParts().size(), 2u);
    EXPECT_EQ(group->GetParts()[0], b.get());

    tinyxml2::XMLDocument document;
    ElementSaveContext saveContext;
    group->SaveToXml(document, saveContext);
    PartsGroup loaded;
    ElementLoadContext loadContext;
    loaded.LoadFromXml(*document.FirstChildElement("PartsGroup"), loadContext, ElementLoadContext::currentLayout);
    ASSERT_EQ(loaded.GetParts().size(), 2u);
    EXPECT_EQ(loaded.GetParts()[0]->GetName(), String("B"));
}

} // namespace
} // namespace qel::test
