/*
 * Tests a router that sends a signal to a bus found by path or by bare name. The first tests
 * resolve destinations inside RouterTree, where the router's position decides what a path means.
 * The next ones load and save routers and follow a bare name until it becomes a path. The last
 * ones use SendRig to render real samples and check what lands in the destination, above all when
 * that bus is marked silent but still holds old data.
 */
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <string>
#include <vector>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/RenderContext.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/BusRouter.h"
#include "plugin/bus/Bus.h"
#include "tests/synth/SynthTestElements.h"

namespace qel
{
namespace
{

using test::TestSynthNode;

// Registration returns the id table. The tests call this repeatedly and rely on getting the same
// ids each time.
const BusRouter::ParameterIds& BusRouterIds()
{
    return BusRouter::RegisterParameters();
}

/** Synth -> Part, both prepared and wired; each may get an aux named Aux0. */
struct RouterTree
{
    // Both auxes carry the same name, so only the number of levels in a path tells them apart. The
    // wiring comes last and reaches the part through the synth.
    explicit RouterTree(bool partHasAux)
    {
        synth.AddAux(std::make_shared<AuxEffect>(String("Aux0")));
        auto partNode = std::make_shared<TestSynthNode>("Part");
        part = partNode.get();
        if (partHasAux)
            part->AddAux(std::make_shared<AuxEffect>(String("Aux0")));
        synth.AddSynthChild(partNode);
        synth.Prepare(64, 48000.0f);
        synth.InitOutputBus(0, &main);
    }

    Bus main { ChannelSetType::Stereo, 64, nullptr };
    TestSynthNode synth { "Synth" };
    TestSynthNode* part = nullptr;
};

// The router comes back without an owner, so its destination stays unresolved until a test adds it
// to a node.
std::shared_ptr<BusRouter> LoadRouter(const char* xml, int version)
{
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(xml), tinyxml2::XML_SUCCESS);
    auto router = std::make_shared<BusRouter>(String());
    ElementLoadContext context;
    EXPECT_TRUE(router->LoadFromXml(*document.FirstChildElement(), context, version));
    return router;
}

TEST(BusRouter, PathDestinationsCountLevelsFromTheOwner)
{
    RouterTree tree(true);
    auto router = std::make_shared<BusRouter>(String());
    tree.part->AddBusRouter(router);

    // The first step up is the owner, Part, and the second is Synth, so this path means the
    // synth's aux and the shorter one below the part's own.
    router->SetDestination("../../Aux0");
    EXPECT_EQ(router->GetDestinationBus(), nullptr) << "looked up only at the next resolution";
    router->ResolveReferences();
    EXPECT_EQ(router->GetDestinationBus(), tree.synth.GetAuxBus(0));

    router->SetDestination("../Aux0");
    router->ResolveDestination();
    EXPECT_EQ(router->GetDestinationBus(), tree.part->GetAuxBus(0));

    // Three ways to fail: no such bus, no such element on the way, and a path that ends without a
    // bus name. The bus found earlier must be dropped, while the text stays for a later attempt.
    for (const char* unresolved : { "../../Nothing", "../NoElement/Aux0", "../../" })
    {
        router->SetDestination(unresolved);
        router->ResolveDestination();
        EXPECT_EQ(router->GetDestinationBus(), nullptr) << unresolved;
        EXPECT_EQ(router->GetDestination(), String(unresolved)) << "left as it was";
    }
}

TEST(BusRouter, RemovingTheTargetAuxLeavesNoDanglingDestination)
{
    RouterTree tree(false);
    auto router = std::make_shared<BusRouter>(String());
    router->SetDestination("../../Aux0");
    // The destination was set before the router had an owner. Adding it resolves the path, so no
    // separate call is needed.
    tree.part->AddBusRouter(router);
    ASSERT_EQ(router->GetDestinationBus(), tree.synth.GetAuxBus(0));

    // The aux bus goes away with the aux, so the router must let go of its pointer at the same
    // moment and not at the next resolution.
    tree.synth.RemoveAux(*tree.synth.GetAuxes()[0]);
    EXPECT_EQ(router->GetDestinationBus(), nullptr);

    tree.synth.AddAux(std::make_shared<AuxEffect>(String("Aux0")));
    router->ResolveReferences();
    EXPECT_EQ(router->GetDestinationBus(), tree.synth.GetAuxBus(0));

    tree.synth.InitOutputBus(0, &tree.main); // rebuilds the aux buses: the router follows
    EXPECT_EQ(router->GetDestinationBus(), tree.synth.GetAuxBus(0));
}

TEST(BusRouter, LegacyBareBusNameBecomesARelativePathAndSavesAsVersionOne)
{
    RouterTree tree(false);
    // The old attribute holds a name without a path. It is marked as such, because the path can
    // only be worked out once the owner is known.
    auto router = LoadRouter("<BusRouter Name=\"AuxSend0\" DstBus=\"Aux0\" Volume=\"0.5\"/>",
                             ElementLoadContext::legacyLayout);
    EXPECT_TRUE(router->IsDestinationBusName());
    EXPECT_FLOAT_EQ(router->GetFloatParameter(BusRouterIds().gain), 0.5f);

    // Part has no Aux0 but Synth does, so the name found two levels up turns into ../../Aux0 and
    // the mark is cleared.
    tree.part->AddBusRouter(router);
    EXPECT_EQ(router->GetDestination(), String("../../Aux0"));
    EXPECT_FALSE(router->IsDestinationBusName());
    EXPECT_EQ(router->GetDestinationBus(), tree.synth.GetAuxBus(0));

    tinyxml2::XMLDocument document;
    ElementSaveContext context;
    router->SaveToXml(document, context);
    const tinyxml2::XMLElement* saved = document.FirstChildElement("BusRouter");
    ASSERT_NE(saved, nullptr);
    // The version tells a later load that Destination is already a path and must not be read as a
    // bare name.
    EXPECT_EQ(saved->IntAttribute("BusRouterVersion", 0), 1);
    EXPECT_STREQ(saved->Attribute("Destination"), "../../Aux0");
}

TEST(BusRouter, UnversionedFileIsReadAsABareNameAndAMissingBusIsTriedAgain)
{
    // The layout is current, but the router's own version is absent, and that alone makes the text
    // a bare name.
    auto router = LoadRouter("<BusRouter Name=\"AuxSend0\" Destination=\"Aux7\"/>", ElementLoadContext::currentLayout);
    EXPECT_TRUE(router->IsDestinationBusName());

    RouterTree tree(false);
    tree.part->AddBusRouter(router);
    EXPECT_EQ(router->GetDestinationBus(), nullptr);
    EXPECT_TRUE(router->IsDestinationBusName()) << "kept for the next resolution";
    EXPECT_EQ(router->GetDestination(), String("Aux7"));

    // The same text with version 1 is taken as a path from the start.
    auto versioned = LoadRouter("<BusRouter Name=\"AuxSend1\" Destination=\"Aux7\" BusRouterVersion=\"1\"/>",
                                ElementLoadContext::currentLayout);
    EXPECT_FALSE(versioned->IsDestinationBusName());
}

TEST(BusRouter, SilentUntilASendLevelIsSetAndGenericIdsMap)
{
    BusRouter router { String() };
    EXPECT_TRUE(router.IsSilent());
    // The level is only queued here. IsSilent must apply it before answering, or a router that
    // just received a level would still count as silent.
    router.SetFloatParameterDeferred(BusRouterIds().gain, 0.25f, true);
    EXPECT_FALSE(router.IsSilent()) << "pending values are taken first";

    const ElementParameterIds& element = ElementParameterIds::Get();
    // Three generic ids map to bypass, preFader and gain in that order. One past the last is
    // returned unchanged.
    EXPECT_EQ(router.MapParameterId(element.GenericBase() + 0), element.bypass);
    EXPECT_EQ(router.MapParameterId(element.GenericBase() + 1), BusRouterIds().preFader);
    EXPECT_EQ(router.MapParameterId(element.GenericBase() + 2), BusRouterIds().gain);
    EXPECT_EQ(router.MapParameterId(element.GenericBase() + 3), element.GenericBase() + 3);
}

/** A router sending a mono source of 1.0 into a 128-frame mono destination of its parent. */
struct SendRig
{
    SendRig()
    {
        destination.SetName("Dest");
        // Slot 1 of the holder is the named target. The base version is called directly, so the
        // slot is filled without the synth node's own wiring.
        holder.ProcessingElement::InitOutputBus(1, &destination);
        auto added = std::make_shared<BusRouter>(String("Send"));
        router = added.get();
        // Gives the router a parent, from which the path ../Dest starts.
        holder.InsertChildSorted(added);
        router->Prepare(128, 48000.0f);
        router->SetDestination("../Dest");
        router->SetFloatParameter(BusRouterIds().gain, 0.5f);
        // The router's output 0 is the bus it reads from; the destination is the bus it adds to.
        router->InitOutputBus(0, &source);
        sourceSamples.assign(128, 1.0f);
        sourceTable = sourceSamples.data();
        source.SetBuffers(&sourceTable);
        destinationTable = destinationSamples.data();
    }

    /** The destination holds fill; marked silent (with stale samples) or sounding. */
    void Prepare(float fill, bool silent, bool clearsOnFirstWrite = false)
    {
        destinationSamples.assign(128, fill);
        destination.SetNumFrames(128);
        destination.SetBuffers(&destinationTable);
        destination.SetSilent(silent);
        destination.SetClearOnFirstWrite(clearsOnFirstWrite);
    }

    void SendAt(std::uint32_t position, std::uint32_t frames)
    {
        RenderContext context;
        // The block position travels in the context, so advancing it makes Render start at that
        // frame of both buses.
        context.AdvanceSamples(position);
        router->Render(context, frames);
    }

    Bus source { ChannelSetType::Mono, 128, nullptr }; // buses outlive the elements that hold them
    Bus destination { ChannelSetType::Mono, 128, nullptr };
    TestSynthNode holder { "Holder" };
    BusRouter* router = nullptr;
    std::vector<float> sourceSamples;
    // Sized here so that the constructor can take its data pointer. Prepare refills it with the
    // same count, so the storage need not grow and the pointer stays good.
    std::vector<float> destinationSamples = std::vector<float>(128, 0.0f);
    float* sourceTable = nullptr;
    float* destinationTable = nullptr;
};

TEST(BusRouter, SendAtAMidBlockPositionAddsFromThereOnToASoundingDestination)
{
    SendRig rig;
    // The rig makes no explicit resolve call, so this first confirms that its setup has found the
    // bus.
    ASSERT_EQ(rig.router->GetDestinationBus(), &rig.destination);
    rig.Prepare(0.25f, false);
    rig.SendAt(96, 32);
    // Frame 95 lies just before the send and keeps 0.25. From 96 to 127 the sum is 0.25 + 1.0 x
    // 0.5 = 0.75.
    EXPECT_FLOAT_EQ(rig.destinationSamples[95], 0.25f);
    EXPECT_FLOAT_EQ(rig.destinationSamples[96], 0.75f);
    EXPECT_FLOAT_EQ(rig.destinationSamples[127], 0.75f);
    EXPECT_FALSE(rig.destination.IsSilent());
}

TEST(BusRouter, SendIntoASilentDestinationLeavesNoStaleFramesBeforeOrAfterIt)
{
    struct Case
    {
        std::uint32_t position;
        std::uint32_t frames;
        bool clearsOnFirstWrite;
    };
    // The sends cover the end, the middle and the start of the block, so old samples may lie
    // before, after or on both sides. The middle one also uses a bus that clears on its first
    // write.
    for (const Case& c : { Case { 96, 32, false }, Case { 40, 32, true }, Case { 0, 32, false } })
    {
        SendRig rig;
        rig.Prepare(9.0f, true, c.clearsOnFirstWrite); // stale data under the silent mark
        rig.SendAt(c.position, c.frames);
        for (std::uint32_t n = 0; n < 128; ++n)
        {
            // Frames inside the send must be exactly 0.5. Adding to the old data would give 9.5,
            // and frames left alone would still show 9.
            const bool sent = n >= c.position && n < c.position + c.frames;
            ASSERT_FLOAT_EQ(rig.destinationSamples[n], sent ? 0.5f : 0.0f) << "frame " << n << " position " << c.position;
        }
        EXPECT_FALSE(rig.destination.IsSilent());
    }
}

TEST(BusRouter, SilentSourceLeavesASilentDestinationSilent)
{
    SendRig rig;
    rig.Prepare(0.0f, true, true);
    rig.source.SetSilent(true);
    rig.SendAt(64, 32);
    // A silent source has nothing to add, so the mark must survive; clearing it would make the
    // destination count as sounding.
    EXPECT_TRUE(rig.destination.IsSilent());
}

} // namespace
} // namespace qel
