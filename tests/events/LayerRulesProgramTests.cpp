// Layer rules inside a real Program: which of its layers start a voice for each input note.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EventXmlSupport.h"
#include "engine/events/Dimension.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "synth/KeygroupStandIn.h"

namespace qel
{
namespace
{

using test::Controller;
using test::KeygroupStandIn;
using test::NoteOff;
using test::NoteOn;

constexpr float rate = 48000.0f;
constexpr std::uint32_t block = 480; // 10 ms

/** A program of n layers, each with one stand-in zone, and layer rules in its event chain. */
struct RuledProgram
{
    explicit RuledProgram(int numLayers)
    {
        program = std::make_shared<Program>();
        for (int i = 0; i < numLayers; ++i)
        {
            auto layer = std::make_shared<Layer>(String());
            auto zone = std::make_shared<KeygroupStandIn>();
            zones.push_back(zone.get());
            layers.push_back(layer.get());
            layer->AddKeygroup(zone);
            program->AddLayer(layer);
        }
        auto rules = std::make_shared<Dimension>();
        dimension = rules.get();
        program->AddEventProcessor(rules);
    }

    /** A child of the root naming layer index, with the given zone (or none). */
    DimensionNode& AddRule(int layer, std::optional<DimensionProperties> zone)
    {
        auto node = std::make_shared<DimensionNode>(String(("rule" + std::to_string(layer)).c_str()));
        if (zone)
            node->SetProperties(std::make_unique<DimensionProperties>(*zone));
        node->AddTarget(layers[static_cast<std::size_t>(layer)]->GetName());
        DimensionNode& added = *node;
        dimension->AddChildNode(std::move(node));
        return added;
    }

    void Start()
    {
        dimension->ResolveReferences();
        harness = std::make_unique<test::NodeHarness>(program, rate, block);
    }

    /** Renders one block with the events; returns the layers that started voices in it. */
    std::set<int> Play(std::vector<RenderEvent> events)
    {
        std::vector<int> before;
        for (const auto* zone : zones)
            before.push_back(zone->starts);
        harness->Render(events, block);
        std::set<int> started;
        for (std::size_t i = 0; i < zones.size(); ++i)
            if (zones[i]->starts != before[i])
                started.insert(static_cast<int>(i));
        return started;
    }

    std::shared_ptr<Program> program;
    std::vector<Layer*> layers;
    std::vector<KeygroupStandIn*> zones;
    Dimension* dimension = nullptr;
    std::unique_ptr<test::NodeHarness> harness;
};

DimensionProperties Zone(DimensionController kind, double min, double max)
{
    DimensionProperties p = DimensionProperties::For(kind);
    p.min = min;
    p.max = max;
    return p;
}

DimensionProperties KeyZone(int key)
{
    DimensionProperties p = DimensionProperties::For(DimensionController::keySwitch);
    p.key = key;
    return p;
}

DimensionProperties CycleZone(int index)
{
    DimensionProperties p = DimensionProperties::For(DimensionController::cycle);
    p.index = index;
    return p;
}

DimensionProperties LevelZone(int level)
{
    DimensionProperties p = DimensionProperties::For(DimensionController::legato);
    p.level = level;
    return p;
}

struct RuleStep
{
    std::vector<RenderEvent> events;
    std::set<int> sounding;
};

struct RuleCase
{
    const char* name;
    int layers;
    std::function<void(RuledProgram&)> build;
    std::vector<RuleStep> steps;
};

class LayerRulesTable : public ::testing::TestWithParam<RuleCase>
{
};

TEST_P(LayerRulesTable, InputNotesSoundOnTheChosenLayers)
{
    const RuleCase& c = GetParam();
    RuledProgram p(c.layers);
    c.build(p);
    p.Start();
    for (std::size_t i = 0; i < c.steps.size(); ++i)
        EXPECT_EQ(p.Play(c.steps[i].events), c.steps[i].sounding) << "step " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, LayerRulesTable,
    ::testing::Values(
        RuleCase {"RoundRobinChoosesForTheNoteItself", 3,
                  [](RuledProgram& p) {
                      p.dimension->SetController(int(DimensionController::cycle));
                      for (int i = 0; i < 3; ++i)
                          p.AddRule(i, CycleZone(i));
                  },
                  {{{NoteOn(60, 100)}, {0}}, {{NoteOff(60), NoteOn(62, 100, 10)}, {1}}, {{NoteOff(62), NoteOn(64, 100, 10)}, {2}},
                   {{NoteOff(64), NoteOn(65, 100, 10)}, {0}}}},
        RuleCase {"ControllerZones", 2,
                  [](RuledProgram& p) {
                      p.dimension->SetController(int(DimensionController::midiCC));
                      p.dimension->SetControllerNumber(1);
                      p.AddRule(0, Zone(DimensionController::midiCC, 0, 63));
                      p.AddRule(1, Zone(DimensionController::midiCC, 64, 120));
                  },
                  {{{NoteOn(60, 100)}, {0}},
                   {{NoteOff(60), Controller(1, 100, 5), NoteOn(60, 100, 10)}, {1}},
                   // A value outside every zone leaves the layers as they were.
                   {{NoteOff(60), Controller(1, 127, 5), NoteOn(60, 100, 10)}, {1}},
                   {{NoteOff(60), Controller(1, 3, 5), NoteOn(60, 100, 10)}, {0}}}},
        RuleCase {"KeySwitchesNeverSoundAndChordsOfThemAdd", 3,
                  [](RuledProgram& p) {
                      p.dimension->SetController(int(DimensionController::keySwitch));
                      p.AddRule(0, KeyZone(24));
                      p.AddRule(1, KeyZone(26));
                      p.AddRule(2, KeyZone(28));
                  },
                  {{{NoteOn(60, 100)}, {0}},
                   {{NoteOff(60), NoteOn(26, 100, 5), NoteOff(26, 6)}, {}},
                   {{NoteOn(60, 100)}, {1}},
                   // 28 struck 5 ms after 24: both are selected.
                   {{NoteOff(60), NoteOn(24, 100, 100), NoteOn(28, 100, 340), NoteOff(24, 400), NoteOff(28, 400)}, {}},
                   {{NoteOn(60, 100)}, {0, 2}},
                   {{NoteOff(60)}, {}},
                   {{}, {}},
                   // 30 ms apart: the second replaces the first.
                   {{NoteOn(26, 100, 0), NoteOff(26, 1)}, {}},
                   {{}, {}},
                   {{}, {}},
                   {{NoteOn(24, 100, 0), NoteOff(24, 1)}, {}},
                   {{NoteOn(60, 100)}, {0}}}},
        RuleCase {"PitchBendZones", 2,
                  [](RuledProgram& p) {
                      p.dimension->SetController(int(DimensionController::pitchBend));
                      p.AddRule(0, Zone(DimensionController::pitchBend, -8192, 0));
                      p.AddRule(1, Zone(DimensionController::pitchBend, 1, 8191));
                  },
                  {{{NoteOn(60, 100)}, {0}},
                   {{NoteOff(60), [] { RenderEvent e = Controller(0, 0); e.type = EventType::PitchBend; e.data1 = 0; e.data2 = 100; return e; }(),
                     NoteOn(60, 100, 10)},
                    {1}}}},
        RuleCase {"Legato", 3,
                  [](RuledProgram& p) {
                      p.dimension->SetController(int(DimensionController::legato));
                      p.AddRule(0, LevelZone(0));
                      p.AddRule(1, LevelZone(4));
                      p.AddRule(2, LevelZone(-200));
                  },
                  {{{NoteOn(60, 100)}, {0}},
                   {{NoteOn(64, 90)}, {1}},
                   // E4 released over a held C4: C4 again, at level -4 (none) so level 0.
                   {{NoteOff(64)}, {0}},
                   // The last note released: the release layer plays it.
                   {{NoteOff(60)}, {2}}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(LayerRules, SpeedChoosesByTheTimeSinceThePreviousNote)
{
    // Layer 1 for notes within 0.2 s of the one before, layer 0 for slower ones.
    RuledProgram p(2);
    p.dimension->SetController(int(DimensionController::speed));
    p.AddRule(0, Zone(DimensionController::speed, 20, 100));
    p.AddRule(1, Zone(DimensionController::speed, 0, 19.99));
    p.Start();
    EXPECT_EQ(p.Play({NoteOn(60, 100), NoteOff(60, 10)}), std::set<int>({0}));
    EXPECT_EQ(p.Play({NoteOn(62, 100), NoteOff(62, 10)}), std::set<int>({1})); // 10 ms later
    for (int block = 0; block < 30; ++block)
        p.Play({});
    EXPECT_EQ(p.Play({NoteOn(64, 100), NoteOff(64, 10)}), std::set<int>({0})); // 310 ms later
}

TEST(LayerRules, RandomPickIsReplayableFromItsSeedAndPicksOneLayerPerNote)
{
    auto run = [](std::uint64_t seed) {
        RuledProgram p(3);
        p.dimension->SetController(int(DimensionController::randomPick));
        for (int i = 0; i < 3; ++i)
            p.AddRule(i, std::nullopt);
        p.dimension->SeedRandom(seed);
        p.Start();
        std::vector<int> picks;
        for (int n = 0; n < 30; ++n)
        {
            const std::set<int> started = p.Play({NoteOn(60, 100), NoteOff(60, 100)});
            EXPECT_EQ(started.size(), 1u) << "note " << n;
            picks.push_back(started.empty() ? -1 : *started.begin());
        }
        return picks;
    };
    const std::vector<int> first = run(1234);
    EXPECT_EQ(run(1234), first);
    EXPECT_EQ(std::set<int>(first.begin(), first.end()), std::set<int>({0, 1, 2}));
}

TEST(LayerRules, RandomNoRepeatSoundsEveryLayerOncePerRound)
{
    RuledProgram p(4);
    p.dimension->SetController(int(DimensionController::randomNoRepeat));
    for (int i = 0; i < 4; ++i)
        p.AddRule(i, std::nullopt);
    p.dimension->SeedRandom(77);
    p.Start();
    for (int round = 0; round < 5; ++round)
    {
        std::multiset<int> picks;
        for (int n = 0; n < 4; ++n)
            for (int layer : p.Play({NoteOn(60, 100), NoteOff(60, 100)}))
                picks.insert(layer);
        EXPECT_EQ(picks, std::multiset<int>({0, 1, 2, 3})) << "round " << round;
    }
}

TEST(LayerRules, XmlRoundTripKeepsTheTreeAndDropsUnknownTargets)
{
    RuledProgram p(2);
    const char* xml = R"(<Dimension Name="Rules"><DimensionNode Name="root" Type="2"><Children>)"
                      R"(<DimensionNode Name="low" Key="36"><Targets><Target Name="Layer 1"/></Targets></DimensionNode>)"
                      R"(<DimensionNode Name="plain"><Targets><Target Name="Nowhere"/></Targets></DimensionNode>)"
                      R"(</Children></DimensionNode></Dimension>)";
    ASSERT_TRUE(test::LoadElement(*p.dimension, xml));
    ASSERT_EQ(p.dimension->GetNumChildNodes(), 2u);
    EXPECT_EQ(p.dimension->GetChildNode(0)->GetProperties()->key, 36);
    EXPECT_EQ(p.dimension->GetChildNode(1)->GetProperties()->key, 60);
    EXPECT_TRUE(p.dimension->GetChildNode(1)->GetTargets().empty()) << "unknown layer kept";

    const std::string saved = test::SaveElement(*p.dimension);
    EXPECT_NE(saved.find(R"(<DimensionNode Name="root" Type="2"><Children>)"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Nowhere"), std::string::npos);
    EXPECT_NE(saved.find(R"(<Target Name="Layer 1"/>)"), std::string::npos);
}

TEST(LayerRules, DestroyingTheRulesEnablesTheLayersAgain)
{
    RuledProgram p(2);
    p.dimension->SetController(int(DimensionController::cycle));
    p.AddRule(0, CycleZone(0));
    p.AddRule(1, CycleZone(1));
    p.Start();
    p.Play({NoteOn(60, 100), NoteOff(60, 10)});
    p.Play({NoteOn(60, 100), NoteOff(60, 10)});
    EXPECT_FALSE(p.layers[0]->IsEnabled());

    p.program->RemoveAllEventProcessors();
    p.Play({});
    EXPECT_TRUE(p.layers[0]->IsEnabled());
    EXPECT_EQ(p.Play({NoteOn(60, 100)}), std::set<int>({0, 1}));
}

TEST(LayerRules, KeyboardViewsSeeTheKeysOfKeySwitchRulesOnly)
{
    RuledProgram p(3);
    const EventProcessor& processor = *p.dimension;
    EXPECT_FALSE(processor.GetKeySwitchKeys().has_value()) << "no controller";

    p.dimension->SetController(int(DimensionController::keySwitch));
    EXPECT_EQ(processor.GetKeySwitchKeys(), std::vector<int>()) << "key switches without children still answer";
    p.AddRule(0, KeyZone(26));
    p.AddRule(1, std::nullopt); // a child without a zone has no key
    p.AddRule(2, KeyZone(24));
    EXPECT_EQ(processor.GetKeySwitchKeys(), std::vector<int>({26, 24}));

    p.dimension->SetController(int(DimensionController::midiCC));
    EXPECT_FALSE(processor.GetKeySwitchKeys().has_value());
}

} // namespace
} // namespace qel
