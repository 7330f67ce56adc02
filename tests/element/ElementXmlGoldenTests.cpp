#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <juce_core/juce_core.h>
#include <tinyxml2.h>

#include "XmlTestElements.h"
#include "engine/element/ElementExtras.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"

namespace qel::test
{
namespace
{

// Golden documents live in tests/element/data. Set QEL_WRITE_GOLDEN=1 to rewrite them from the
// trees built here (then review the difference before keeping it).

std::filesystem::path DataFolder()
{
    return QEL_ELEMENT_TEST_DATA;
}

std::string ReadGolden(const char* name)
{
    std::ifstream in(DataFolder() / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteGoldenWhenAsked(const char* name, const std::string& text)
{
    if (std::getenv("QEL_WRITE_GOLDEN") != nullptr)
        std::ofstream(DataFolder() / name, std::ios::binary) << text;
}

std::string Save(Element& element)
{
    tinyxml2::XMLDocument document;
    ElementSaveContext context;
    element.SaveToXml(document, context);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

::testing::AssertionResult Load(Element& element, const std::string& text, int version)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS)
        return ::testing::AssertionFailure() << "does not parse: " << document.ErrorStr();

    const tinyxml2::XMLElement* xml = document.RootElement();
    if (xml == nullptr || element.GetTypeName() != xml->Name())
        return ::testing::AssertionFailure() << "no element of type " << element.GetTypeName();

    ElementLoadContext context;
    if (! element.LoadAndResolve(*xml, context, version))
        return ::testing::AssertionFailure() << "load failed";
    return ::testing::AssertionSuccess();
}

ConnectionRequest Request(std::uint32_t id, const char* name, const char* source, float ratio,
                          ConnectionMode mode = ConnectionMode::Modulation)
{
    ConnectionRequest request;
    request.name = name;
    request.parameterId = id;
    request.sourcePath = source;
    request.ratio = ratio;
    request.mode = mode;
    return request;
}

// Every kind of attribute and child the element model writes:
//   Root (XmlTestNode, version 3): a parameter of every kind (a read-only one written but never
//   read back, one not saved), a text needing escapes
//   |- Connections: two routes onto Gain (one inverted, through a mapper, itself modulated on its
//   |  Ratio), an edition route onto Steps with an offset; a route that is not persistent is left out
//   |- Mappers: "Curve" and an unnamed one ("Mapper 0")
//   |- Properties: persistent ones in key order (an invalid one as ""); in-memory ones left out
//   |- ControlSignalSources: two sources (one with a route of its own); an implicit one left out
//   `- EventProcessors: a processor, an empty slot, another processor; an unsaved one left out
std::unique_ptr<XmlNode> BuildFullTree()
{
    const XmlIds& ids = XmlIds::Get();
    auto root = std::make_unique<XmlNode>("Root");

    root->SetFloatParameter(ids.gain, 0.25f);
    root->SetFloatParameter(ids.offset, -3.5f);
    root->SetFloatParameter(ids.time, 2.5f);
    root->SetFloatParameter(ids.glide, 12.375f);
    root->SetFloatParameter(ids.level, 4.5f);
    root->SetFloatParameter(ids.scratch, 0.3f);
    root->SetIntParameter(ids.steps, 7);
    root->SetBoolParameter(ids.enabled, false);
    root->SetStringParameter(ids.label, "Grand & \"Upright\" <Piano>");

    auto lfo = std::make_shared<XmlSource>("LFO 1");
    lfo->SetFloatParameter(ids.rate, 2.5f);
    lfo->SetIntParameter(ids.shape, 2);
    auto env = std::make_shared<XmlSource>("Env 1");
    env->SetFloatParameter(ids.rate, 0.125f);
    auto implicit = std::make_shared<XmlSource>("@Velocity");
    implicit->implicit = true;
    root->AddSource(env);
    root->AddSource(lfo);
    root->AddSource(implicit);
    lfo->AddParameterConnection(Request(ids.rate, "", "../Env 1", 0.5f), false);

    auto first = std::make_shared<XmlEventProcessor>();
    first->SetIntParameter(ids.transpose, 5);
    first->SetBoolParameter(first->GetParameterIdByName("Bypass"), true);
    auto unsaved = std::make_shared<XmlEventProcessor>("Hidden");
    unsaved->SetSaved(false);
    auto last = std::make_shared<XmlEventProcessor>();
    last->SetFloatParameter(ids.amount, 0.75f);
    root->AddEventProcessor(first);
    root->AddEventProcessor(nullptr);
    root->AddEventProcessor(unsaved);
    root->AddEventProcessor(last);

    auto curve = std::make_unique<TestMapper>("Curve");
    curve->points = { 0.0f, 0.25f, 1.0f };
    curve->min = -0.5f;
    curve->max = 2.0f;
    curve->integer = true;
    root->AddMapper(std::move(curve));
    root->AddMapper(std::make_unique<TestMapper>());

    ConnectionRequest inverted = Request(ids.gain, "Wobble", "LFO 1", 0.5f);
    inverted.inverted = true;
    inverted.mapperName = "Curve";
    ParameterConnection* wobble = root->AddParameterConnection(inverted, false);
    wobble->SetBoolParameter(wobble->GetParameterIdByName("Bypass"), true);
    wobble->AddParameterConnection(Request(ids.ratio, "", "../../Env 1", 0.75f), false);
    root->AddParameterConnection(Request(ids.gain, "", "Env 1", -0.25f), false);
    ParameterConnection* edit = root->AddParameterConnection(Request(ids.steps, "Edit", "LFO 1", 1.0f,
                                                                     ConnectionMode::Edition), false);
    edit->SetFloatParameter(ids.connectionOffset, 0.25f);
    ConnectionRequest temporary = Request(ids.time, "Temporary", "LFO 1", 1.0f);
    temporary.persistent = false;
    root->AddParameterConnection(temporary, false);

    ElementProperty invalid;
    invalid.persistent = true;
    root->SetProperty("Zeta", invalid);
    root->SetProperty("Author", ElementProperty("Kestrova", true));
    root->SetProperty("Cached", ElementProperty("memory only"));
    return root;
}

TEST(ElementXmlGolden, FullTreeSavesToTheGoldenDocumentAndLoadsBackByteForByte)
{
    const XmlTestTypes types;
    const std::string saved = Save(*BuildFullTree());
    WriteGoldenWhenAsked("FullTree.xml", saved);
    EXPECT_EQ(saved, ReadGolden("FullTree.xml"));

    XmlNode loaded("");
    ASSERT_TRUE(Load(loaded, saved, ElementLoadContext::currentLayout));
    EXPECT_EQ(Save(loaded), saved);

    // Saving twice in a row gives the same bytes.
    EXPECT_EQ(Save(loaded), Save(loaded));
}

TEST(ElementXmlGolden, LoadedTreeHasTheSavedStructure)
{
    const XmlTestTypes types;
    XmlNode loaded("");
    ASSERT_TRUE(Load(loaded, ReadGolden("FullTree.xml"), ElementLoadContext::currentLayout));
    const XmlIds& ids = XmlIds::Get();

    EXPECT_EQ(loaded.GetName(), "Root");
    EXPECT_EQ(loaded.versionRead, 3);
    EXPECT_EQ(loaded.GetStringParameter(ids.label), "Grand & \"Upright\" <Piano>");
    EXPECT_EQ(loaded.GetFloatParameter(ids.scratch), 0.0f); // not saved
    EXPECT_EQ(loaded.reported, 7.5f);                       // written, never read back
    EXPECT_EQ(loaded.sources.size(), 2u);
    ASSERT_EQ(loaded.processors.size(), 3u);
    EXPECT_EQ(loaded.processors[1], nullptr);
    EXPECT_EQ(loaded.processors[0]->GetName(), "EventProcessor0");
    EXPECT_EQ(loaded.FindExtras()->mappers.size(), 2u);
    EXPECT_EQ(loaded.GetProperty("Author").value.Get(), "Kestrova");
    EXPECT_FALSE(loaded.HasProperty("Cached"));

    // Routes found their sources once the whole tree was read.
    std::vector<String> routes;
    loaded.GetParameterConnections(ids.gain, routes, false);
    EXPECT_EQ(routes, (std::vector<String> { "Wobble", "SignalConnection 0" }));
    const auto* wobble =
        static_cast<const TestConnection*>(loaded.GetParameterEnvelope(ids.gain)->FindChild("Wobble"));
    ASSERT_NE(wobble, nullptr);
    EXPECT_EQ(wobble->GetResolvedSource(), loaded.FindElement("LFO 1"));
    EXPECT_TRUE(wobble->GetBoolParameter(wobble->GetParameterIdByName("Bypass")));
    EXPECT_TRUE(wobble->GetBoolParameter(wobble->GetParameterIdByName("Inverted")));
    EXPECT_EQ(wobble->GetStringParameter(wobble->GetParameterIdByName("Mapper")), "Curve");
}

//==================================================================================================
// The legacy layout: mappers, routes, sources and event processors stand directly in the element,
// routes name their parameter in "ModulationDestination" (optionally behind ">") and carry their
// source, ratio and mode in the older attributes.

TEST(ElementXmlGolden, LegacyDocumentLoadsToTheSameTreeAsItsCurrentForm)
{
    const XmlTestTypes types;
    const std::string current = ReadGolden("LegacyTreeCurrent.xml");

    XmlNode fromLegacy("");
    ASSERT_TRUE(Load(fromLegacy, ReadGolden("LegacyTree.xml"), ElementLoadContext::legacyLayout));
    EXPECT_EQ(fromLegacy.versionRead, ElementLoadContext::legacyLayout);
    const std::string saved = Save(fromLegacy);
    WriteGoldenWhenAsked("LegacyTreeCurrent.xml", saved);
    EXPECT_EQ(saved, current);

    XmlNode fromCurrent("");
    ASSERT_TRUE(Load(fromCurrent, current, ElementLoadContext::currentLayout));
    EXPECT_EQ(Save(fromCurrent), current);
}

} // namespace
} // namespace qel::test
