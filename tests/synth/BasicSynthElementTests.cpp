/*
 * Tests the base synth node through TestSynthNode, in three groups: parameters, mute and solo, and
 * output wiring. The parameter tests check a node's own values next to the descriptions held in
 * ParameterRegistry, which the nodes share. The solo tests use a small tree of parts and layers.
 * The wiring tests use a node whose preparation and bus connection are separate steps, so that
 * children can be added before or after either one. A shared pointer kept by a test lets it
 * inspect a child after the node has let go of it.
 */
#include <gtest/gtest.h>

#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/BusRouter.h"
#include "plugin/bus/Bus.h"
#include "tests/synth/SynthTestElements.h"

namespace qel
{
namespace
{

using test::DcSource;
using test::ScaleEffect;
using test::TestSynthNode;

const BasicSynthElement::ParameterIds& BasicSynthElementIds()
{
    return BasicSynthElement::GetParameterIds();
}

//==================================================================================================
// Parameters

TEST(BasicSynthElementParameters, NewNodeShowsItsInstanceNameWhileTheDescriptionDefaultIsPlaceholder)
{
    TestSynthNode node("Piano");
    EXPECT_EQ(node.GetStringParameter(BasicSynthElementIds().displayName), String("Piano"));
    // The name given to the constructor goes into this node's value only. The description serves
    // other nodes too, so its default must not change with an instance.
    EXPECT_EQ(ParameterRegistry::GetInstance().FindString(BasicSynthElementIds().displayName)->GetDefault(), String("?????"));
    EXPECT_EQ(node.GetOutputName(), String());
    // Compared for equality and not masked, so any further flag set on a fresh node fails here.
    EXPECT_EQ(node.GetSynthFlags(), BasicSynthElement::flagDerived);
    EXPECT_FLOAT_EQ(node.GetFloatParameter(BasicSynthElementIds().gain), 1.0f);
    EXPECT_FLOAT_EQ(node.GetFloatParameter(BasicSynthElementIds().pan), 0.0f);
}

TEST(BasicSynthElementParameters, RangesAndValueTexts)
{
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    const ParameterDescription<float>& gain = *registry.FindFloat(BasicSynthElementIds().gain);
    // The top of the range is about +6 dB: 20 x log10(1.9952623) = 6.
    EXPECT_FLOAT_EQ(gain.GetMax(), 1.9952623f);
    EXPECT_EQ(gain.GetDisplayName(), String("Volume"));
    // Zero gain has no finite logarithm and needs a text of its own. The other texts follow 20 x
    // log10(gain), so 0.5 gives -6.02.
    EXPECT_EQ(gain.ValueToText(nullptr, 0.0f), String("-oo dB"));
    EXPECT_EQ(gain.ValueToText(nullptr, 1.0f), String("0.00 dB"));
    EXPECT_EQ(gain.ValueToText(nullptr, 0.5f), String("-6.02 dB"));

    // The control mapping puts 0 dB at 0.8 of the travel.
    float position = 1.0f;
    // Converts in place: position goes in as the gain value 1.0 and comes back as the control
    // position.
    gain.UnmapValue(nullptr, position);
    EXPECT_NEAR(position, 0.8f, 1e-5f);

    const ParameterDescription<float>& pan = *registry.FindFloat(BasicSynthElementIds().pan);
    // The sign picks the side and the magnitude x 100 gives the number, so 0.25 reads as Right 25.
    // Zero has no side and gets its own word.
    EXPECT_EQ(pan.ValueToText(nullptr, 0.0f), String("Center"));
    EXPECT_EQ(pan.ValueToText(nullptr, 0.25f), String("Right 25"));
    EXPECT_EQ(pan.ValueToText(nullptr, -1.0f), String("Left 100"));

    EXPECT_EQ(registry.FindInt(BasicSynthElementIds().coarseTune)->ValueToText(nullptr, -3), String("-3 Semitones"));
    EXPECT_EQ(registry.FindInt(BasicSynthElementIds().fineTune)->ValueToText(nullptr, 50), String("50 Cents"));
    EXPECT_EQ(registry.FindInt(BasicSynthElementIds().exclusiveGroup)->GetMax(), 32);
}

TEST(BasicSynthElementParameters, VolumeNamesGainWhenNoParameterHasThatName)
{
    TestSynthNode node;
    // The lookup returns the id of the gain itself, not a second parameter, so a write through
    // this name changes the value that the gain id reads.
    EXPECT_EQ(node.GetParameterIdByName("Volume"), BasicSynthElementIds().gain);
    node.SetFloatParameter(node.GetParameterIdByName("Volume"), 0.5f);
    EXPECT_FLOAT_EQ(node.GetFloatParameter(BasicSynthElementIds().gain), 0.5f);

    // The other name depends on a bound gain. A node with only Pan gets 0, the id that means
    // nothing was found.
    TestSynthNode withoutGain("NoGain", SynthParameters::Pan);
    EXPECT_EQ(withoutGain.GetParameterIdByName("Volume"), 0u);
}

TEST(BasicSynthElementParameters, OnlyBoundParametersExistAndBypassInsertFXAlwaysDoes)
{
    // The flags decide what is bound: Transpose brings in TransposeOctaves, while Mute and
    // ExclusiveGroup were not asked for and look up as 0.
    TestSynthNode node("Program", SynthParameters::Gain | SynthParameters::Pan | SynthParameters::Transpose);
    EXPECT_NE(node.GetParameterIdByName("TransposeOctaves"), 0u);
    EXPECT_EQ(node.GetParameterIdByName("Mute"), 0u);
    EXPECT_EQ(node.GetParameterIdByName("ExclusiveGroup"), 0u);

    // None of the three flags above asks for this parameter, yet it must be found. Setting it has
    // to show both in the getter and in the synth flags.
    const std::uint32_t bypass = node.GetParameterIdByName("BypassInsertFX");
    ASSERT_NE(bypass, 0u);
    node.SetBoolParameter(bypass, true);
    EXPECT_TRUE(node.GetBypassInsertFX());
    // Masked, because other flags may be set on the node at the same time.
    EXPECT_EQ(node.GetSynthFlags() & BasicSynthElement::flagInsertsBypassed, BasicSynthElement::flagInsertsBypassed);
}

TEST(BasicSynthElementParameters, TransposeAndTuneAndTheirOtherNames)
{
    TestSynthNode node;
    node.SetIntParameter(BasicSynthElementIds().transposeOctaves, -1);
    node.SetIntParameter(BasicSynthElementIds().transposeSemiTones, 5);
    // Octaves count twelve semitones each: -1 x 12 + 5 = -7. Both getters must agree.
    EXPECT_EQ(node.GetTranspose(), -7);
    EXPECT_EQ(node.GetTransposition(), -7);

    node.SetIntParameter(BasicSynthElementIds().coarseTune, 2);
    node.SetIntParameter(BasicSynthElementIds().fineTune, -50);
    // Fine tune is in hundredths of a semitone: 2 - 50 / 100 = 1.5.
    EXPECT_FLOAT_EQ(node.GetTune(), 1.5f);
    // The coarse and fine parameters feed GetTune alone here; these two values stay at zero after
    // both were set.
    EXPECT_FLOAT_EQ(node.GetTotalTune(), 0.0f);
    EXPECT_FLOAT_EQ(node.GetTuneOffset(), 0.0f);
}

TEST(BasicSynthElementParameters, EventFilterIsOnExactlyWhileTheTranspositionIsNotZero)
{
    TestSynthNode node;
    EXPECT_FALSE(node.HasEventFilter());
    node.SetTransposeOctaves(1);
    EXPECT_TRUE(node.HasEventFilter());
    node.SetTransposeSemiTones(-12);
    EXPECT_FALSE(node.HasEventFilter()); // -1 x 12 + 12 = 0: no filtering cost
    // 12 - 11 = 1, so the filter must come back after it was switched off. It follows the sum of
    // both settings, whichever setter was called last.
    node.SetTransposeSemiTones(-11);
    EXPECT_TRUE(node.HasEventFilter());
}

//==================================================================================================
// Mute and solo

struct SoloTree
{
    // Builds Synth -> PartA and PartB, with LayerA1 and LayerA2 under PartA. The local shared
    // pointers end with the constructor, so from then on the parents keep the nodes alive.
    SoloTree()
    {
        auto a = std::make_shared<TestSynthNode>("PartA");
        auto b = std::make_shared<TestSynthNode>("PartB");
        auto layerA1 = std::make_shared<TestSynthNode>("LayerA1");
        auto layerA2 = std::make_shared<TestSynthNode>("LayerA2");
        partA = a.get();
        partB = b.get();
        a1 = layerA1.get();
        a2 = layerA2.get();
        a->AddSynthChild(layerA1);
        a->AddSynthChild(layerA2);
        synth.AddSynthChild(a);
        synth.AddSynthChild(b);
    }

    TestSynthNode synth { "Synth" };
    // Plain views of nodes owned by the tree, valid as long as those nodes stay attached.
    TestSynthNode* partA;
    TestSynthNode* partB;
    TestSynthNode* a1;
    TestSynthNode* a2;
};

TEST(BasicSynthElementSolo, SoloingAPartSilencesItsSiblingsOnly)
{
    SoloTree tree;
    EXPECT_TRUE(tree.partB->IsAudibleUnderSolo());

    tree.partA->SetSolo(true);
    EXPECT_TRUE(tree.synth.HasSoloedChild());
    EXPECT_TRUE(tree.partA->IsAudibleUnderSolo());
    // No layer is soloed yet, so both layers of the soloed part still sound.
    EXPECT_TRUE(tree.a1->IsAudibleUnderSolo());
    EXPECT_FALSE(tree.partB->IsAudibleUnderSolo());

    // Set through the parameter this time, which must have the same effect on the siblings as
    // SetSolo.
    tree.a2->SetBoolParameter(BasicSynthElementIds().solo, true);
    EXPECT_FALSE(tree.a1->IsAudibleUnderSolo());
    EXPECT_TRUE(tree.a2->IsAudibleUnderSolo());
    EXPECT_FALSE(tree.partB->IsAudibleUnderSolo()); // layer solo stays inside its part

    // LayerA2 is still soloed at this point. The synth's flag clears all the same, because it
    // covers direct children and not deeper levels.
    tree.partA->SetSolo(false);
    EXPECT_FALSE(tree.synth.HasSoloedChild());
    EXPECT_TRUE(tree.partB->IsAudibleUnderSolo());
}

TEST(BasicSynthElementSolo, AddingOrRemovingASoloedChildSetsOrClearsTheFlag)
{
    SoloTree tree;
    auto soloed = std::make_shared<TestSynthNode>("Soloed");
    // Soloed before it has a parent, so AddSynthChild itself must pick up the state; no later
    // change would report it.
    soloed->SetSolo(true);
    tree.partB->AddSynthChild(soloed);
    EXPECT_TRUE(tree.partB->HasSoloedChild());
    auto plain = std::make_shared<TestSynthNode>("Plain");
    tree.partB->AddSynthChild(plain);
    // Removing a child that is not soloed must not clear the flag while another soloed child
    // remains.
    tree.partB->RemoveSynthChild(*plain);
    EXPECT_TRUE(tree.partB->HasSoloedChild()) << "another child going leaves the flag";
    tree.partB->RemoveSynthChild(*soloed);
    EXPECT_FALSE(tree.partB->HasSoloedChild());
}

TEST(BasicSynthElementSolo, MuteIsInheritedFromSynthAncestors)
{
    SoloTree tree;
    EXPECT_TRUE(tree.a1->HasSynthParent());
    EXPECT_FALSE(tree.synth.HasSynthParent());

    // LayerA1 has no mute of its own and reports the one above it. Mute travels downwards only, so
    // the sibling part and the synth stay unmuted.
    tree.partA->SetMute(true);
    EXPECT_TRUE(tree.a1->IsMuted());
    EXPECT_FALSE(tree.partB->IsMuted());
    EXPECT_FALSE(tree.synth.IsMuted());
}

//==================================================================================================
// Structure and wiring

struct WiredNode
{
    explicit WiredNode(bool prepare = true)
    {
        if (prepare)
            node.Prepare(64, 48000.0f);
    }

    // Output 0 is the main bus. Handing it over makes the node build its mix bus and aux buses and
    // connect the children it already has.
    void Wire() { node.InitOutputBus(0, &main); }

    // Declared before the node and therefore destroyed after it, since the node keeps a pointer to
    // this bus.
    Bus main { ChannelSetType::Stereo, 64, nullptr };
    TestSynthNode node { "Node" };
};

TEST(BasicSynthElementStructure, AuxAddedToAPreparedNodeReturnsIntoTheMixBusAtOnce)
{
    WiredNode wired;
    wired.Wire();

    auto aux = std::make_shared<AuxEffect>(String());
    AuxEffect* const added = aux.get();
    // Preparation and wiring are already done, so AddAux has to bring the newcomer up to date:
    // name it, create its bus, connect both of its outputs and prepare it.
    wired.node.AddAux(aux);

    EXPECT_EQ(added->GetName(), String("Aux0"));
    ASSERT_NE(wired.node.GetAuxBus(0), nullptr);
    EXPECT_EQ(wired.node.GetAuxBus(0)->GetName(), String("Aux0"));
    EXPECT_EQ(wired.node.GetOutput(1), wired.node.GetAuxBus(0));
    EXPECT_EQ(added->GetOutput(0), wired.node.GetAuxBus(0));
    // Not output 0: the return passes the node's inserts, Gain and Pan.
    EXPECT_EQ(added->GetOutput(1), wired.node.GetMixBus());
    EXPECT_TRUE(added->IsPrepared());
    EXPECT_EQ(added->GetParent(), &wired.node);
}

TEST(BasicSynthElementStructure, AuxAddedWithoutMainBusGetsNoBuses)
{
    WiredNode wired; // prepared, never wired
    auto aux = std::make_shared<AuxEffect>(String());
    wired.node.AddAux(aux);

    // Aux buses depend on the main bus. Being prepared is not enough, and the aux stays
    // unconnected.
    EXPECT_EQ(wired.node.GetAuxBus(0), nullptr);
    EXPECT_EQ(aux->GetOutput(0), nullptr);
    EXPECT_EQ(aux->GetOutput(1), nullptr);
}

TEST(BasicSynthElementStructure, FullWiringPutsMainThenAuxesThenRouters)
{
    WiredNode wired;
    auto router = std::make_shared<BusRouter>(String());
    // Added before the auxes on purpose: the output order goes by kind and not by time of adding.
    // Main takes 0, the two auxes 1 and 2, and the router 3.
    wired.node.AddBusRouter(router);
    auto aux1 = std::make_shared<AuxEffect>(String());
    auto aux2 = std::make_shared<AuxEffect>(String());
    wired.node.AddAux(aux1);
    wired.node.AddAux(aux2);
    wired.Wire();

    ASSERT_EQ(wired.node.GetNumOutputs(), 4u);
    EXPECT_EQ(wired.node.GetOutput(0), &wired.main);
    EXPECT_EQ(wired.node.GetOutput(1)->GetName(), String("Aux0"));
    EXPECT_EQ(wired.node.GetOutput(2)->GetName(), String("Aux1"));
    EXPECT_EQ(wired.node.GetOutput(3)->GetName(), String("AuxSend0"));
    EXPECT_EQ(router->GetOutput(0), wired.node.GetOutput(3));
    EXPECT_EQ(aux2->GetOutput(1), wired.node.GetMixBus());
    EXPECT_EQ(wired.node.GetMixBus()->GetName(), String("Main Out"));
    EXPECT_EQ(wired.node.GetMixBus()->GetLayout(), ChannelSetType::Stereo);
    ASSERT_NE(wired.node.GetMeterBus(), nullptr);
    EXPECT_TRUE(wired.node.GetMeterBus()->ClearsOnFirstWrite());

    // The aux's bus goes with it. The remaining aux is not renumbered, otherwise the lookup of
    // Aux0 would find its bus.
    wired.node.RemoveAux(*aux1);
    EXPECT_EQ(wired.node.GetNumAuxes(), 1u);
    EXPECT_EQ(wired.node.FindOutputByName("Aux0"), nullptr);
    EXPECT_EQ(aux1->GetParent(), nullptr);

    // A null main bus undoes the wiring. The aux outputs must be reset as well, or they would keep
    // pointing at buses the node has given up.
    wired.node.InitOutputBus(0, nullptr);
    EXPECT_EQ(wired.node.GetMixBus(), nullptr);
    EXPECT_EQ(aux2->GetOutput(0), nullptr);
    EXPECT_EQ(aux2->GetOutput(1), nullptr);
}

TEST(BasicSynthElementStructure, RoutersAreNamedAndAnnounced)
{
    int added = 0;
    int removed = 0;
    WiredNode wired;
    wired.node.BusRouterAdded.Connect(&added, [&added](BasicSynthElement*, BusRouter*) { ++added; });
    wired.node.BusRouterRemoved.Connect(&removed, [&removed](BasicSynthElement*, BusRouter*) { ++removed; });

    auto first = std::make_shared<BusRouter>(String());
    auto second = std::make_shared<BusRouter>(String());
    // AddSend and AddBusRouter fill the same list: the numbering runs on across both, and both
    // raise the same event.
    wired.node.AddSend(first);
    wired.node.AddBusRouter(second);
    EXPECT_EQ(first->GetName(), String("AuxSend0"));
    EXPECT_EQ(second->GetName(), String("AuxSend1"));
    EXPECT_EQ(added, 2);

    wired.node.RemoveAllBusRouters();
    EXPECT_EQ(removed, 2);
    EXPECT_TRUE(wired.node.GetBusRouters().empty());
    EXPECT_EQ(first->GetParent(), nullptr);
}

TEST(BasicSynthElementStructure, ChildOutputsFollowOutputNamesAndOldHostNamesAreRewritten)
{
    WiredNode wired;
    Bus out4 { ChannelSetType::Stereo, 64, nullptr };
    out4.SetName("Out 4");
    Bus outMain { ChannelSetType::Stereo, 64, nullptr };
    outMain.SetName("OutMain");
    // The node's own outputs serve as the named targets.
    wired.node.ProcessingElement::InitOutputBus(5, &out4);
    // The qualified call goes straight to the base class version, which fills an output slot and
    // leaves the mix bus and the children to Wire() below.
    wired.node.ProcessingElement::InitOutputBus(6, &outMain);

    auto plain = std::make_shared<TestSynthNode>("Plain");
    auto pair = std::make_shared<TestSynthNode>("Pair");
    auto prefix = std::make_shared<TestSynthNode>("Prefix");
    auto missing = std::make_shared<TestSynthNode>("Missing");
    auto huge = std::make_shared<TestSynthNode>("Huge");
    auto noName = std::make_shared<DcSource>();
    // The pair 5-6 becomes Out 4, the first channel less one, and the leading path is kept.
    pair->SetOutputName("../QELStagehost 5-6");
    huge->SetOutputName("QELStagehost 9999999999999999999999-2"); // would overflow a long
    prefix->SetOutputName("QELStagehostMain");
    missing->SetOutputName("../Nowhere");
    for (const auto& child : { plain, pair, prefix, missing, huge })
        wired.node.AddSynthChild(child);
    wired.node.AddSynthChild(noName);
    wired.Wire();

    EXPECT_EQ(plain->GetOutput(0), wired.node.GetMixBus());
    EXPECT_EQ(noName->GetOutput(0), wired.node.GetMixBus());
    // The rewritten name is stored in the child, so reading it back gives the new form and not the
    // one that was set.
    EXPECT_EQ(pair->GetOutputName(), String("../Out 4"));
    EXPECT_EQ(pair->GetOutput(0), &out4);
    EXPECT_EQ(prefix->GetOutputName(), String("OutMain"));
    EXPECT_EQ(prefix->GetOutput(0), &outMain); // without a path: an output of the parent node
    // A name that leads nowhere leaves the child without an output; it does not fall back to the
    // mix bus.
    EXPECT_EQ(missing->GetOutput(0), nullptr);
    // Only the prefix is checked: the number is out of range, and what matters is that the rewrite
    // copes with it.
    EXPECT_TRUE(huge->GetOutputName().StartsWith("Out "));
    EXPECT_TRUE(plain->IsPrepared());
}

TEST(BasicSynthElementStructure, ChildAddedToAPreparedWiredNodeIsPreparedAndWired)
{
    WiredNode wired;
    wired.Wire();
    auto child = std::make_shared<DcSource>();
    wired.node.AddSynthChild(child);
    EXPECT_TRUE(child->IsPrepared());
    // The block size is the one the parent was prepared with, passed on by AddSynthChild.
    EXPECT_EQ(child->GetBlockSize(), 64);
    EXPECT_EQ(child->GetOutput(0), wired.node.GetMixBus());

    wired.node.RemoveSynthChild(*child);
    EXPECT_TRUE(wired.node.GetSynthChildren().empty());
    EXPECT_EQ(child->GetParent(), nullptr);
}

TEST(BasicSynthElementStructure, DestructionAnnouncesInsertsAndRouters)
{
    int insertsRemoved = 0;
    int routersRemoved = 0;
    {
        // Destroyed at the end of this block. The counters live outside it because the handlers
        // write to them during destruction.
        TestSynthNode node;
        node.InsertRemoved.Connect(&insertsRemoved,
                                   [&insertsRemoved](HasInsertEffectsInterface*, ProcessingElement*) { ++insertsRemoved; });
        node.BusRouterRemoved.Connect(&routersRemoved,
                                      [&routersRemoved](BasicSynthElement*, BusRouter*) { ++routersRemoved; });
        node.AddInsert(std::make_shared<ScaleEffect>());
        // A null insert is accepted but is not announced on destruction, so the insert count below
        // stays at 1.
        node.AddInsert(nullptr);
        node.AddBusRouter(std::make_shared<BusRouter>(String()));
    }
    EXPECT_EQ(insertsRemoved, 1);
    EXPECT_EQ(routersRemoved, 1);
}

} // namespace
} // namespace qel
