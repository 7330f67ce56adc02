/*
 * Checks how a synth node is written to XML and read back in the current, flat and legacy layouts.
 * Save turns an element into text and Load reads text into an element, so a test can search the
 * text, walk the parsed tree or feed in hand-written XML. ScaleTestEffect belongs to the tests, so
 * RegisterSynthTestTypes runs before any load that names it.
 */
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <string>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/BusRouter.h"
#include "tests/synth/SynthTestElements.h"

namespace qel
{
namespace
{

using test::ScaleEffect;
using test::TestSynthNode;

const BasicSynthElement::ParameterIds& BasicSynthElementXmlIds()
{
    return BasicSynthElement::GetParameterIds();
}

std::string Save(Element& element, bool flat)
{
    tinyxml2::XMLDocument document;
    ElementSaveContext context;
    context.flatLayout = flat;
    element.SaveToXml(document, context);
    // The second argument asks for compact output. Without line breaks between tags, a test can
    // search for a section and its first child as one string.
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    // The printer owns this text, so it is copied into the returned string before the printer goes
    // away.
    return printer.CStr();
}

// The version selects the layout the text is read as. The text needs a root element, because the
// first one is dereferenced.
bool Load(Element& element, const std::string& text, int version)
{
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS) << text;
    ElementLoadContext context;
    return element.LoadFromXml(*document.FirstChildElement(), context, version);
}

// One node with a changed gain, an insert, an aux that has its own insert, and a router, so that
// each section has something to save.
struct FullNode
{
    FullNode()
    {
        test::RegisterSynthTestTypes();
        node.SetFloatParameter(BasicSynthElementXmlIds().gain, 0.5f);
        node.AddInsert(std::make_shared<ScaleEffect>(0.5f, "Fx"));
        auto aux = std::make_shared<AuxEffect>(String("Aux0"));
        aux->AddInsert(std::make_shared<ScaleEffect>(1.0f, "Verb"));
        node.AddAux(aux);
        auto router = std::make_shared<BusRouter>(String("AuxSend0"));
        // One level up from the router is the node itself, so this names the node's own aux.
        router->SetDestination("../Aux0");
        node.AddBusRouter(router);
    }

    TestSynthNode node { "Node" };
};

TEST(BasicSynthElementXml, SectionsRoundTrip)
{
    FullNode full;
    const std::string text = Save(full.node, false);
    for (const char* section : { "<Inserts><ScaleTestEffect", "<Auxs><AuxEffect", "<BusRouters><BusRouter" })
        EXPECT_NE(text.find(section), std::string::npos) << section << " in " << text;

    TestSynthNode loaded("Loaded");
    ASSERT_TRUE(Load(loaded, text, ElementLoadContext::currentLayout));
    // The gain was saved as 0.5 and not left at its default of 1.0, so an ignored attribute cannot
    // pass.
    EXPECT_FLOAT_EQ(loaded.GetFloatParameter(BasicSynthElementXmlIds().gain), 0.5f);
    ASSERT_EQ(loaded.GetNumInserts(), 1u);
    ASSERT_EQ(loaded.GetNumAuxes(), 1u);
    // The insert inside the aux must survive too, which shows that sections nest.
    EXPECT_EQ(loaded.GetAuxes()[0]->GetNumInserts(), 1u);
    ASSERT_EQ(loaded.GetBusRouters().size(), 1u);
    EXPECT_EQ(loaded.GetBusRouters()[0]->GetDestination(), String("../Aux0"));

    // Loading again replaces rather than adds.
    ASSERT_TRUE(Load(loaded, text, ElementLoadContext::currentLayout));
    EXPECT_EQ(loaded.GetNumInserts(), 1u);
    EXPECT_EQ(loaded.GetNumAuxes(), 1u);
    EXPECT_EQ(loaded.GetBusRouters().size(), 1u);
}

TEST(BasicSynthElementXml, FlatLayoutWritesVolumeAndPutsInsertsAndRoutersInline)
{
    FullNode full;
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(Save(full.node, true).c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* xml = document.FirstChildElement();
    EXPECT_EQ(xml->Attribute("Gain"), nullptr);
    // The fallback of -1 is no value the node saved, so a missing attribute fails instead of
    // passing as a gain.
    EXPECT_FLOAT_EQ(xml->FloatAttribute("Volume", -1.0f), 0.5f);
    // In this layout inserts and routers sit directly under the node, without a section element
    // around them.
    EXPECT_NE(xml->FirstChildElement("ScaleTestEffect"), nullptr);
    EXPECT_NE(xml->FirstChildElement("BusRouter"), nullptr);
    EXPECT_EQ(xml->FirstChildElement("Inserts"), nullptr);
    EXPECT_NE(xml->FirstChildElement("Auxs"), nullptr) << "auxes keep their section";
}

TEST(BasicSynthElementXml, LegacyAttributesAndChildren)
{
    test::RegisterSynthTestTypes();
    TestSynthNode node("Node");
    const bool loaded = Load(node,
                             "<TestSynthNode Name=\"Node\" DstBus=\"$Engine/Out 2\" Volume=\"0.25\">"
                             "<AuxEffect Name=\"Aux0\"/>"
                             "<BusRouter Name=\"AuxSend0\" DstBus=\"Aux0\"/>"
                             "<ScaleTestEffect Name=\"Effect1\"/>"
                             "<Part Name=\"NotMine\"/>"
                             "</TestSynthNode>",
                             ElementLoadContext::legacyLayout);
    // The Part child is not one this node takes. It is skipped and the load still succeeds.
    EXPECT_TRUE(loaded);
    // The old DstBus attribute becomes the output name, unchanged.
    EXPECT_EQ(node.GetOutputName(), String("$Engine/Out 2"));
    EXPECT_FLOAT_EQ(node.GetFloatParameter(BasicSynthElementXmlIds().gain), 0.25f);
    EXPECT_EQ(node.GetDisplayName(), String("Node"));
    EXPECT_EQ(node.GetNumAuxes(), 1u);
    // The display name counts from one, so the aux named Aux0 shows as Aux 1.
    EXPECT_EQ(node.GetAuxes()[0]->GetDisplayName(), String("Aux 1"));
    EXPECT_EQ(node.GetBusRouters().size(), 1u);
    EXPECT_EQ(node.GetNumInserts(), 1u) << "empty entries before Effect1 are removed";
    EXPECT_EQ(node.FindChild("NotMine"), nullptr);
}

TEST(BasicSynthElementXml, LegacyWithoutNameLeavesAnEmptyDisplayName)
{
    TestSynthNode node("Node");
    EXPECT_TRUE(Load(node, "<TestSynthNode/>", ElementLoadContext::legacyLayout));
    // The name from the constructor does not survive: a legacy load takes the display name from
    // the Name attribute even when that is absent.
    EXPECT_EQ(node.GetDisplayName(), String());
}

} // namespace
} // namespace qel
