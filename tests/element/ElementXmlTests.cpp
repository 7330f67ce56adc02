/*
 * Checks how elements are written to and read from XML, mostly by loading short literal documents
 * into a node and looking at the result. XmlLoad parses the text, matches the root's name with the
 * element's type and calls LoadAndResolve; XmlSave prints an element as text that a test can
 * search. Some tests call LoadMappers or a holder's LoadConnectionFromXml directly, to see results
 * that a whole load would hide. Unusable entries are mostly skipped while the rest loads, whereas
 * a listener's refusal makes the load report failure. Current and legacy layouts are both covered.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "XmlTestElements.h"
#include "engine/element/ElementExtras.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementLoadListener.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/ElementXmlLegacy.h"
#include "engine/element/Error.h"
#include "engine/element/FilterFreqDescription.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel::test
{
namespace
{

const XmlIds& ElementXmlIds()
{
    return XmlIds::Get();
}

std::string XmlSave(Element& element, const String& sourceFilter = String())
{
    tinyxml2::XMLDocument document;
    ElementSaveContext context;
    context.sourceFilter = sourceFilter;
    element.SaveToXml(document, context);
    // Without line breaks and indentation, a section with its attributes can be searched for as
    // one exact piece of text.
    tinyxml2::XMLPrinter printer(nullptr, true); // compact: one line
    document.Print(&printer);
    return printer.CStr();
}

// Parses the text and loads its root element into the element. False for text that does not
// parse, a root of another type, or a failed load.
bool XmlLoad(Element& element, const std::string& text, int version = ElementLoadContext::currentLayout,
          ElementLoadContext context = {})
{
    // The document owns the nodes that xml points to, so it has to live until the load returns.
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS)
        return false;
    const tinyxml2::XMLElement* xml = document.RootElement();
    if (xml == nullptr || element.GetTypeName() != xml->Name())
        return false;
    // The context is this call's own copy, so changes made to it by a load do not reach the
    // caller. A listener is held by pointer and is still shared, which lets a test read its counts
    // afterwards.
    return element.LoadAndResolve(*xml, context, version);
}

struct XmlFixture : ::testing::Test
{
    const XmlTestTypes types;

    // The source may be a path that does not exist: the route is made all the same and stays
    // unresolved, which the filter and dangling tests rely on.
    ParameterConnection* RouteOnto(Element& element, std::uint32_t id, const char* name, const char* source,
                                   ConnectionMode mode = ConnectionMode::Modulation)
    {
        ConnectionRequest request;
        request.name = name;
        request.parameterId = id;
        request.sourcePath = source;
        request.mode = mode;
        return element.AddParameterConnection(request, false);
    }

    // FindChild gives null for an unknown name and the cast keeps it null, so callers can test for
    // absence. The parameter itself must have a holder.
    static TestConnection* RouteOf(const Element& element, std::uint32_t id, const char* name)
    {
        return static_cast<TestConnection*>(element.GetParameterEnvelope(id)->FindChild(name));
    }

    XmlNode node { "Node" };
};

//==================================================================================================
// Attributes

TEST_F(XmlFixture, AttributesTakeDefaultsClampsAndOnlyParsablePrefixes)
{
    struct Case
    {
        const char* attributes;
        std::function<void(const XmlNode&)> check;
    };
    // Numbers are read from the start of the text as far as they parse: 0.125xyz gives 0.125,
    // 12abc gives 12, and for an int 2.9 gives 2 and 0x10 gives 0. Text that yields no finite
    // float gives the default, 0.5 for Gain. Results are clamped, so Steps 99 becomes 16, but
    // SyncToHost lifts the limits of Time. Bools are true above zero, so -1 is false, while the
    // word false leaves the default true. An empty Label is a value; a missing one gives the
    // default.
    const std::vector<Case> cases = {
        { R"(Gain="5")", [](const XmlNode& n) { EXPECT_EQ(n.Template().gain, 1.0f); } },
        { R"(Gain="-2")", [](const XmlNode& n) { EXPECT_EQ(n.Template().gain, 0.0f); } },
        { R"(Gain="0.125xyz")", [](const XmlNode& n) { EXPECT_EQ(n.Template().gain, 0.125f); } },
        { R"(Gain="abc")", [](const XmlNode& n) { EXPECT_EQ(n.Template().gain, 0.5f); } },
        { R"(Gain="nan")", [](const XmlNode& n) { EXPECT_EQ(n.Template().gain, 0.5f); } },
        { R"(Gain="-inf")", [](const XmlNode& n) { EXPECT_EQ(n.Template().gain, 0.5f); } },
        { R"(Gain="1e999")", [](const XmlNode& n) { EXPECT_EQ(n.Template().gain, 0.5f); } },
        { R"(Offset="123456.5")", [](const XmlNode& n) { EXPECT_EQ(n.Template().offset, 123456.5f); } },
        { R"(Time="50")", [](const XmlNode& n) { EXPECT_EQ(n.Template().time, 10.0f); } },
        { R"(Time="50" SyncToHost="1")", [](const XmlNode& n) { EXPECT_EQ(n.Template().time, 50.0f); } },
        { R"(Time="-5" SyncToHost="1")", [](const XmlNode& n) { EXPECT_EQ(n.Template().time, -5.0f); } },
        { R"(Steps="99")", [](const XmlNode& n) { EXPECT_EQ(n.Template().steps, 16); } },
        { R"(Steps="12abc")", [](const XmlNode& n) { EXPECT_EQ(n.Template().steps, 12); } },
        { R"(Steps="0x10")", [](const XmlNode& n) { EXPECT_EQ(n.Template().steps, 0); } },
        { R"(Steps="99999999999999")", [](const XmlNode& n) { EXPECT_TRUE(n.Template().steps >= 0 && n.Template().steps <= 16); } },
        { R"(Steps="2.9")", [](const XmlNode& n) { EXPECT_EQ(n.Template().steps, 2); } },
        { R"(Enabled="false")", [](const XmlNode& n) { EXPECT_TRUE(n.Template().enabled); } }, // not a number
        { R"(Enabled="0")", [](const XmlNode& n) { EXPECT_FALSE(n.Template().enabled); } },
        { R"(Enabled="2")", [](const XmlNode& n) { EXPECT_TRUE(n.Template().enabled); } },
        { R"(Enabled="-1")", [](const XmlNode& n) { EXPECT_FALSE(n.Template().enabled); } },
        { R"(Label="")", [](const XmlNode& n) { EXPECT_EQ(n.Template().label, ""); } },
        { R"()", [](const XmlNode& n) { EXPECT_EQ(n.Template().label, "none"); EXPECT_EQ(n.GetName(), ""); } },
        { R"(Level="20")", [](const XmlNode& n) { EXPECT_EQ(n.level, 10.0f); } },
        { R"(Reported="3")", [](const XmlNode& n) { EXPECT_EQ(n.reported, 7.5f); } },
        { R"(Scratch="0.75")", [](const XmlNode& n) { EXPECT_EQ(n.Template().scratch, 0.0f); } },
        { R"(Name="A/B &amp; C")", [](const XmlNode& n) { EXPECT_EQ(n.GetName(), "A/B & C"); } },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attributes);
        // This name is there to be replaced: without a Name attribute the load must leave the name
        // empty, as the row with no attributes checks.
        XmlNode loaded("before");
        loaded.Template().scratch = 0.0f;
        ASSERT_TRUE(XmlLoad(loaded, std::string("<XmlTestNode ") + c.attributes + "/>"));
        c.check(loaded);
    }
}

// An immediate set refuses what a read of element XML refuses: floats that are not finite.
// Importers and scripts set values that came from files.
TEST_F(XmlFixture, ImmediateSetsRefuseNonFiniteFloats)
{
    // Covers three parameters kept in the states and Level, which is kept in the element. 0.25 is
    // inside the ranges of all four and serves as the mark that the refused value must not
    // disturb.
    const XmlIds& ids = ElementXmlIds();
    const float inf = std::numeric_limits<float>::infinity();
    for (const std::uint32_t id : { ids.gain, ids.offset, ids.time, ids.level })
        for (const float value : { std::numeric_limits<float>::quiet_NaN(), inf, -inf })
        {
            SCOPED_TRACE(value);
            XmlNode set("set");
            set.SetFloatParameter(id, 0.25f);
            set.SetFloatParameter(id, value);
            EXPECT_EQ(set.GetFloatParameter(id), 0.25f);
        }
}

TEST_F(XmlFixture, LoadedValuesReachBothStatesTheHoldersAndTheModifiedFlag)
{
    node.ClearModifiedFlag();
    ASSERT_TRUE(XmlLoad(node, R"(<XmlTestNode Name="n" Gain="0.75" Steps="3"/>)"));

    EXPECT_EQ(node.Template().gain, 0.75f);
    EXPECT_EQ(node.Shared().gain, 0.75f);
    // A holder keeps a last value of its own in its template and shared states, as a float even
    // for an int parameter: Steps 3 appears as 3.0. A load has to update these too.
    EXPECT_EQ(node.GetParameterEnvelope(ElementXmlIds().gain)->GetSharedEnvelopeState().lastValue, 0.75f);
    EXPECT_EQ(node.GetParameterEnvelope(ElementXmlIds().steps)->GetTemplateEnvelopeState().lastValue, 3.0f);
    EXPECT_TRUE(node.IsModified());
}

TEST_F(XmlFixture, PendingValuesAreAppliedAtTheEndOfTheLoad)
{
    // 9.0 is still waiting when the load starts. Applied after the load had written its values, it
    // would overwrite the default of 0 that a missing attribute stands for.
    node.SetFloatParameterDeferred(ElementXmlIds().offset, 9.0f, true); // not saved in the XML below
    const std::uint16_t counter = node.GetChangeCounter();
    ASSERT_TRUE(XmlLoad(node, R"(<XmlTestNode Name="n"/>)"));
    EXPECT_EQ(node.Template().offset, 0.0f); // the load wrote the default and dropped the pending value
    EXPECT_EQ(node.GetChangeCounter(), counter + 1);
}

TEST_F(XmlFixture, VersionAttributeIsWrittenAboveZeroAndReadAsAnInt)
{
    // The attribute is named after the type, with Version added. The source's version is not above
    // zero, so nothing is written for it.
    EXPECT_NE(XmlSave(node).find(R"(XmlTestNodeVersion="3")"), std::string::npos);
    XmlSource source("s");
    EXPECT_EQ(XmlSave(source).find("Version"), std::string::npos);

    // A missing version and one that is not a number both read as 0. The node is the same in all
    // rows, so a 7 left over from the first would show in the second.
    const std::pair<const char*, int> cases[] = {
        { R"(<XmlTestNode XmlTestNodeVersion="7"/>)", 7 },
        { R"(<XmlTestNode/>)", 0 },
        { R"(<XmlTestNode XmlTestNodeVersion="new"/>)", 0 },
    };
    for (const auto& [text, version] : cases)
    {
        ASSERT_TRUE(XmlLoad(node, text));
        EXPECT_EQ(node.versionRead, version) << text;
    }
    // In the legacy layout the element is told that layout's number, and the 7 in the document is
    // ignored.
    ASSERT_TRUE(XmlLoad(node, R"(<XmlTestNode XmlTestNodeVersion="7"/>)", ElementLoadContext::legacyLayout));
    EXPECT_EQ(node.versionRead, ElementLoadContext::legacyLayout);
}

//==================================================================================================
// Properties and mappers

TEST_F(XmlFixture, LoadingReplacesPersistentPropertiesAndKeepsInMemoryOnes)
{
    node.SetProperty("Old", ElementProperty("1", true));
    node.SetProperty("Memory", ElementProperty("kept"));
    std::vector<std::pair<std::string, bool>> changes;
    node.GetSignals().propertyChanged.Connect(&changes, [&](const String& key, const ElementProperty& p) {
        changes.emplace_back(key.ToStdString(), p.value.IsValid());
    });

    ASSERT_TRUE(XmlLoad(node, R"(<XmlTestNode><Properties Zulu="z" Alpha="a"/></XmlTestNode>)"));

    EXPECT_FALSE(node.HasProperty("Old"));
    EXPECT_EQ(node.GetProperty("Memory").value.Get(), "kept");
    EXPECT_TRUE(node.GetProperty("Alpha").persistent);
    // The removal comes first, then the new properties in document order, Zulu before Alpha.
    // Memory is left alone and therefore not reported.
    EXPECT_EQ(changes, (std::vector<std::pair<std::string, bool>> { { "Old", false }, { "Zulu", true }, { "Alpha", true } }));

    // Saved in key order; the in-memory one is not written.
    EXPECT_NE(XmlSave(node).find(R"(<Properties Alpha="a" Zulu="z"/>)"), std::string::npos);
}

TEST_F(XmlFixture, LoadingReplacesMappersAndLeavesFailedOnesOut)
{
    node.AddMapper(std::make_unique<TestMapper>("Old"));
    ASSERT_TRUE(XmlLoad(node, R"(<XmlTestNode><Mappers><ControlSignalMapper Name="A"/><Anything Name="B"/></Mappers></XmlTestNode>)"));
    ASSERT_EQ(node.FindExtras()->mappers.size(), 2u);
    EXPECT_EQ(node.FindMapperByName("Old"), nullptr);
    EXPECT_EQ(node.FindChild("Old"), nullptr);
    EXPECT_NE(node.FindMapperByName("B"), nullptr); // any element name inside "Mappers"

    // LoadMappers is called directly because a whole load hides its result: the node's own load
    // succeeds even when a mapper fails, as the end of this test shows.
    struct Case
    {
        const char* title;
        const char* text;
        int version;
        std::vector<std::string> kept;
    };
    // A mapper named Broken fails to load. In the current layout it costs only itself; in the
    // legacy layout reading stops there, so C is lost as well. The legacy layout also goes by
    // element name, which is why Other is passed over, while inside Mappers a name such as M is
    // accepted.
    const Case cases[] = {
        { "current layout: later mappers still load",
          R"(<x><Mappers><M Name="A"/><M Name="Broken"/><M Name="C"/></Mappers></x>)",
          ElementLoadContext::currentLayout, { "A", "C" } },
        { "legacy layout: a failure discards the later ones",
          R"(<x><ControlSignalMapper Name="A"/><Other Name="O"/><ControlSignalMapper Name="Broken"/><ControlSignalMapper Name="C"/></x>)",
          ElementLoadContext::legacyLayout, { "A" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        XmlNode target("t");
        // The node may have children from the start, so the count is compared with this value:
        // plus 2 in the first case and plus 1 in the second.
        const std::size_t children = target.GetChildList().size();
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.text), tinyxml2::XML_SUCCESS);
        ElementLoadContext context;
        EXPECT_FALSE(target.LoadMappers(*document.RootElement(), context, c.version));

        std::vector<std::string> kept;
        for (const Element* mapper : target.FindExtras()->mappers)
            kept.push_back(mapper->GetName().ToStdString());
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(target.GetChildList().size(), children + c.kept.size()); // nothing else stays
    }

    // The element's own load does not fail for a failed mapper.
    EXPECT_TRUE(XmlLoad(node, R"(<XmlTestNode><Mappers><ControlSignalMapper Name="Broken"/></Mappers></XmlTestNode>)"));
    EXPECT_TRUE(node.FindExtras()->mappers.empty());
}

//==================================================================================================
// Routes

TEST_F(XmlFixture, RouteNamesTakenAmongTheHoldersChildrenAreRenamed)
{
    RouteOnto(node, ElementXmlIds().gain, "SignalConnection 0", "X");
    RouteOnto(node, ElementXmlIds().gain, "Kept", "X", ConnectionMode::Edition);
    ElementParamEnvelope& holder = *node.GetParameterEnvelope(ElementXmlIds().gain);

    // Non-persistent routes survive a load; a loaded route whose name is taken gets the first free
    // "SignalConnection N".
    ConnectionRequest request;
    request.name = "Kept";
    request.parameterId = ElementXmlIds().steps;
    request.persistent = false;
    ParameterConnection* transient = node.AddParameterConnection(request, false);
    ASSERT_NE(transient, nullptr);

    tinyxml2::XMLDocument document;
    document.Parse(R"(<SignalConnection Name="Kept" Ratio="0.5" Source="Y" ConnectionMode="0"/>)");
    ElementLoadContext context;
    // Under Steps, Kept is taken by the transient route, so the loaded one becomes
    // SignalConnection 0. The route of that name under Gain does not count, because names have to
    // differ within one holder.
    node.GetParameterEnvelope(ElementXmlIds().steps)->LoadConnectionFromXml(*document.RootElement(), context,
                                                                  ElementLoadContext::currentLayout);
    std::vector<String> names;
    node.GetParameterConnections(ElementXmlIds().steps, names, false);
    EXPECT_EQ(names, (std::vector<String> { "Kept", "SignalConnection 0" }));

    // Under Gain, Kept is held by an edition route, which blocks the name for modulation routes
    // too, and SignalConnection 0 is in use, so the loaded route gets number 1. The list below
    // asks for modulation routes, which is why Kept is not in it.
    holder.LoadConnectionFromXml(*document.RootElement(), context, ElementLoadContext::currentLayout);
    names.clear();
    node.GetParameterConnections(ElementXmlIds().gain, names, false);
    EXPECT_EQ(names, (std::vector<String> { "SignalConnection 0", "SignalConnection 1" }));
}

TEST_F(XmlFixture, RouteEntriesNeedRatioModeSourceAndName)
{
    // Each row lacks one thing or has it in a form that cannot be used, such as an empty name, a
    // ratio that is not finite or a mode that is not a number. Such an entry is skipped and not
    // treated as an error: the call returns true and makes no route.
    const char* incomplete[] = {
        R"(<SignalConnection Ratio="1" Source="X" ConnectionMode="0"/>)",
        R"(<SignalConnection Name="" Ratio="1" Source="X" ConnectionMode="0"/>)",
        R"(<SignalConnection Name="a" Source="X" ConnectionMode="0"/>)",
        R"(<SignalConnection Name="a" Ratio="nan" Source="X" ConnectionMode="0"/>)",
        R"(<SignalConnection Name="a" Ratio="1" ConnectionMode="0"/>)",
        R"(<SignalConnection Name="a" Ratio="1" Source="X" ConnectionMode="x"/>)",
    };
    for (const char* text : incomplete)
    {
        tinyxml2::XMLDocument document;
        document.Parse(text);
        ElementLoadContext context;
        EXPECT_TRUE(node.GetParameterEnvelope(ElementXmlIds().gain)->LoadConnectionFromXml(*document.RootElement(), context, 0));
        EXPECT_TRUE(node.GetParameterEnvelope(ElementXmlIds().gain)->GetChildList().empty()) << text;
    }
}

// Older edition routes with Inverted set get 1 - Ratio added to their offset, held at 1: 0.1 +
// 0.75 = 0.85, and 0.9 + 0.75 = 1.65 becomes 1.0. With a ratio of 1 nothing is added. A missing
// offset counts as 0 and gives 0.75. A missing or zero SignalConnectionVersion marks the data as
// old; version 1 leaves the offset as written.
TEST_F(XmlFixture, EditionRoutesOfOlderDataConvertTheirOffset)
{
    struct Case
    {
        const char* attributes;
        float offset;
    };
    const Case cases[] = {
        { R"(Inverted="1" Ratio="0.25" Offset="0.1")", 0.85f },
        { R"(Inverted="1" Ratio="0.25" Offset="0.9")", 1.0f },
        { R"(Inverted="1" Ratio="1" Offset="0.1")", 0.1f },
        { R"(Inverted="1" Ratio="0.25" Offset="0.1" SignalConnectionVersion="1")", 0.1f },
        { R"(Inverted="1" Ratio="0.25" Offset="0.1" SignalConnectionVersion="0")", 0.85f },
        { R"(Inverted="0" Ratio="0.25" Offset="0.1")", 0.1f },
        { R"(Inverted="1" Ratio="0.25")", 0.75f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attributes);
        XmlNode target("t");
        const std::string text = std::string(R"(<XmlTestNode><Connections><SignalConnection Name="e" Source="S" )")
                                 + R"(Destination="Gain" ConnectionMode="1" )" + c.attributes
                                 + "/></Connections></XmlTestNode>";
        ASSERT_TRUE(XmlLoad(target, text));
        TestConnection* route = RouteOf(target, ElementXmlIds().gain, "e");
        ASSERT_NE(route, nullptr);
        EXPECT_TRUE(route->IsEdition());
        EXPECT_FLOAT_EQ(route->Template().offset, c.offset);
    }
}

// Four entries are read and one becomes a route: Label has no holder to take routes, Nope is no
// parameter, and the last entry names no destination. None of these three fails the load.
TEST_F(XmlFixture, LoadingReplacesPersistentRoutesAndReadsBypassAndInverted)
{
    RouteOnto(node, ElementXmlIds().gain, "old", "X");
    ConnectionRequest request;
    request.name = "transient";
    request.parameterId = ElementXmlIds().gain;
    request.persistent = false;
    node.AddParameterConnection(request, false);

    ASSERT_TRUE(XmlLoad(node, R"(<XmlTestNode><Connections>
        <SignalConnection Name="new" Ratio="0.5" Source="X" Destination="Gain" ConnectionMode="0" Bypass="3" Inverted="1" Mapper="M"/>
        <SignalConnection Name="text" Ratio="1" Source="X" Destination="Label" ConnectionMode="0"/>
        <SignalConnection Name="unknown" Ratio="1" Source="X" Destination="Nope" ConnectionMode="0"/>
        <SignalConnection Name="nodest" Ratio="1" Source="X" ConnectionMode="0"/>
      </Connections></XmlTestNode>)"));

    std::vector<String> names;
    node.GetParameterConnections(ElementXmlIds().gain, names, false);
    // The transient route was there before the load and survives it, so it stays ahead of the new
    // one.
    EXPECT_EQ(names, (std::vector<String> { "transient", "new" }));
    TestConnection* route = RouteOf(node, ElementXmlIds().gain, "new");
    EXPECT_TRUE(route->GetBoolParameter(route->GetParameterIdByName("Bypass")));
    EXPECT_TRUE(route->GetBoolParameter(route->GetParameterIdByName("Inverted")));
    EXPECT_EQ(route->GetStringParameter(route->GetParameterIdByName("Mapper")), "M");

    // Without the load-connections switch, routes are neither removed nor read.
    ElementLoadContext noRoutes;
    // The route called new is persistent, so a normal load of this empty element would remove it.
    // Finding it again shows that the switch stops the removal as well as the reading.
    noRoutes.loadConnections = false;
    ASSERT_TRUE(XmlLoad(node, "<XmlTestNode/>", ElementLoadContext::currentLayout, noRoutes));
    EXPECT_NE(RouteOf(node, ElementXmlIds().gain, "new"), nullptr);
}

// The > in front of a destination is dropped. A source gets its current spelling, with the @ added
// where it was missing. A ratio of 0, or none at all, drops the route, except for PitchEnvMod. The
// second route a is dropped, where the current layout would rename it. Mode has to be spelled
// Edition exactly, so the lower-case one gives a modulation route. The nested Connections section
// belongs to the current layout and is not read.
TEST_F(XmlFixture, LegacyRoutesConvertTheirSourcesAndSkipRoutesOfNoEffect)
{
    ASSERT_TRUE(XmlLoad(node, R"(<XmlTestNode>
        <SignalConnection Name="a" ModulationDestination=">Gain" ModulationSource="@Midi cc 7" ModulationRatio="0.5"/>
        <SignalConnection Name="b" ModulationDestination="Gain" ModulationSource="VoiceParam OriginalVelocity" ModulationRatio="-1"/>
        <SignalConnection Name="zero" ModulationDestination="Gain" ModulationSource="X" ModulationRatio="0"/>
        <SignalConnection Name="missing" ModulationDestination="Gain" ModulationSource="X"/>
        <SignalConnection Name="PitchEnvMod" ModulationDestination="Gain" ModulationSource="X" ModulationRatio="0"/>
        <SignalConnection Name="a" ModulationDestination="Gain" ModulationSource="Y" ModulationRatio="0.9"/>
        <SignalConnection Name="e" ModulationDestination="Steps" ModulationSource="X" ModulationRatio="1" Mode="Edition"/>
        <SignalConnection Name="m" ModulationDestination="Steps" ModulationSource="X" ModulationRatio="1" Mode="edition"/>
        <Connections><SignalConnection Name="current" Ratio="1" Source="X" Destination="Gain" ConnectionMode="0"/></Connections>
      </XmlTestNode>)",
                     ElementLoadContext::legacyLayout));

    std::vector<String> names;
    node.GetParameterConnections(ElementXmlIds().gain, names, false);
    EXPECT_EQ(names, (std::vector<String> { "a", "b", "PitchEnvMod" }));
    EXPECT_EQ(RouteOf(node, ElementXmlIds().gain, "a")->GetSourcePath(), "@MIDI CC 7");
    EXPECT_EQ(RouteOf(node, ElementXmlIds().gain, "a")->Template().ratio, 0.5f); // the existing route is kept
    EXPECT_EQ(RouteOf(node, ElementXmlIds().gain, "b")->GetSourcePath(), "@VoiceParam Velocity");
    EXPECT_TRUE(RouteOf(node, ElementXmlIds().steps, "e")->IsEdition());
    EXPECT_FALSE(RouteOf(node, ElementXmlIds().steps, "m")->IsEdition());
}

// An element with the filter effects' shared "Freq" parameter.
class FilterLike : public Element
{
public:
    // The node's state type is reused, with its gain field as the place for the frequency; the
    // test looks at route names and not at values.
    FilterLike() : Element("FilterLike", "f")
    {
        SetStates(std::make_unique<NodeState>(*this), std::make_unique<NodeState>(*this));
        ParameterInfoList<float> floats;
        floats.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(GetFilterFreqParameterId()), *this,
                                           &FilterLike::SetFreq, &FilterLike::GetFreq));
        AddParameters("FilterLike", std::move(floats));
    }
    void SetFreq(NodeState& s, float v) { s.gain = v; }
    float GetFreq(const NodeState& s) const { return s.gain; }
};

// The new name needs both the filter frequency as destination and $Keygroup/Filter Env as source;
// the old name, here Cutoff, does not matter. The second route has another source and keeps its
// name.
TEST_F(XmlFixture, LegacyFilterEnvelopeRouteOntoTheFilterFrequencyTakesItsCurrentName)
{
    FilterLike filter;
    ASSERT_TRUE(XmlLoad(filter, R"(<FilterLike>
        <SignalConnection Name="Cutoff" ModulationDestination="Freq" ModulationSource="$Keygroup/Filter Env" ModulationRatio="0.5"/>
        <SignalConnection Name="Other" ModulationDestination="Freq" ModulationSource="LFO 1" ModulationRatio="0.5"/>
      </FilterLike>)",
                     ElementLoadContext::legacyLayout));

    std::vector<String> names;
    filter.GetParameterConnections(GetFilterFreqParameterId(), names, false);
    EXPECT_EQ(names, (std::vector<String> { "FilterFreqEnv", "Other" }));
}

TEST(ElementXmlLegacy, ConversionsOfOlderData)
{
    using namespace ElementXmlLegacy;
    EXPECT_EQ(ConvertRouteSource("@VoiceParam OriginalVelocity"), "@VoiceParam Velocity");
    EXPECT_EQ(ConvertRouteSource("@Midi CC 1"), "@MIDI CC 1");
    EXPECT_EQ(ConvertRouteSource("@MIDI CC 1"), "@MIDI CC 1");
    EXPECT_EQ(ConvertRouteSource("@midi cc 1"), "@midi cc 1"); // case-sensitive prefix
    EXPECT_EQ(ConvertRouteSource("LFO 1"), "LFO 1");

    EXPECT_EQ(ConvertRouteName(true, "$Keygroup/Filter Env", "FreqMod"), "FilterFreqEnv");
    EXPECT_EQ(ConvertRouteName(false, "$Keygroup/Filter Env", "FreqMod"), "FreqMod");
    EXPECT_EQ(ConvertRouteName(true, "LFO 1", "FreqMod"), "FreqMod");

    // For Pan driven by @Alternate the ratio is doubled and limited to 1: 0.7 would be 1.4 and
    // becomes 1.0, and -0.25 becomes -0.5. Another source or another parameter leaves it alone.
    EXPECT_EQ(ConvertRouteRatio("Pan", "@Alternate", 0.7f), 1.0f);
    EXPECT_EQ(ConvertRouteRatio("Pan", "@Alternate", -0.25f), -0.5f);
    EXPECT_EQ(ConvertRouteRatio("Pan", "LFO 1", 0.7f), 0.7f);
    EXPECT_EQ(ConvertRouteRatio("Gain", "@Alternate", 0.7f), 0.7f);

    EXPECT_FLOAT_EQ(ConvertEditionOffset(false, true, 0.25f, 0.1f), 0.85f);
    EXPECT_EQ(ConvertEditionOffset(true, true, 0.25f, 0.1f), 0.1f);
    EXPECT_EQ(ConvertEditionOffset(false, true, 1.0f, 0.1f), 0.1f);
}

TEST_F(XmlFixture, SourceFilterWritesOnlyRoutesWhoseResolvedSourceMatches)
{
    XmlSource& lfo = node.AddSource(std::make_shared<XmlSource>("LFO 1"));
    node.AddSource(std::make_shared<XmlSource>("Env 1"));
    RouteOnto(node, ElementXmlIds().gain, "fromLfo", "LFO 1");
    RouteOnto(node, ElementXmlIds().gain, "fromEnv", "Env 1");
    // There is no LFO 9, so this route has no resolved source. A filter has nothing to compare and
    // leaves it out, while a save without a filter writes it.
    RouteOnto(node, ElementXmlIds().gain, "lost", "LFO 9");
    ASSERT_EQ(RouteOf(node, ElementXmlIds().gain, "fromLfo")->GetResolvedSource(), &lfo);

    // The filter is compared with the path of the source and need not be complete: Node/LFO is
    // enough for LFO 1 in Node.
    const std::string filtered = XmlSave(node, "Node/LFO");
    EXPECT_NE(filtered.find(R"(Name="fromLfo")"), std::string::npos);
    EXPECT_EQ(filtered.find(R"(Name="fromEnv")"), std::string::npos);
    EXPECT_EQ(filtered.find(R"(Name="lost")"), std::string::npos);
    EXPECT_EQ(XmlSave(node, "node/LFO").find(R"(Name="fromLfo")"), std::string::npos); // case-sensitive

    const std::string all = XmlSave(node);
    for (const char* name : { "fromLfo", "fromEnv", "lost" })
        EXPECT_NE(all.find(name), std::string::npos) << name;
}

TEST_F(XmlFixture, DanglingRoutesAreRemovedOnRequest)
{
    node.AddSource(std::make_shared<XmlSource>("LFO 1"));
    RouteOnto(node, ElementXmlIds().gain, "ok", "LFO 1");
    RouteOnto(node, ElementXmlIds().gain, "lost", "Nowhere");
    node.RemoveDanglingConnections();

    std::vector<String> names;
    node.GetParameterConnections(ElementXmlIds().gain, names, false);
    EXPECT_EQ(names, std::vector<String> { "ok" });
}

//==================================================================================================
// Sections of sources and event processors

TEST_F(XmlFixture, EventProcessorSectionIsLeftOutWhenNothingInItIsSaved)
{
    auto hidden = std::make_shared<XmlEventProcessor>("Hidden");
    hidden->SetSaved(false);
    node.AddEventProcessor(hidden);
    EXPECT_EQ(XmlSave(node).find("EventProcessors"), std::string::npos);

    // Implicit sources are never written, but their section stays.
    auto implicit = std::make_shared<XmlSource>("@Random");
    implicit->implicit = true;
    node.AddSource(implicit);
    EXPECT_NE(XmlSave(node).find("<ControlSignalSources/>"), std::string::npos);

    // ... and a load keeps them.
    ASSERT_TRUE(XmlLoad(node, "<XmlTestNode/>"));
    // Compared by address: the load has to keep this very object and not make another with the
    // same name.
    EXPECT_EQ(node.FindChild("@Random"), implicit.get());
    // The hidden processor is gone: a load replaces the processors as a whole, with no exception
    // like the one for implicit sources.
    EXPECT_TRUE(node.processors.empty());
}

// Unknown types and known types in the wrong section vanish without leaving a slot, whereas
// EmptyEventProcessor is a real entry and becomes a null slot. So the four entries under
// EventProcessors leave two, the null one and P.
TEST_F(XmlFixture, UnknownTypesAndWrongKindsAreSkippedWithoutFailingTheLoad)
{
    ASSERT_TRUE(XmlLoad(node, R"(<XmlTestNode>
        <ControlSignalSources><NoSuchType/><XmlTestEventProcessor Name="wrong"/><XmlTestSource Name="S"/></ControlSignalSources>
        <EventProcessors><XmlTestSource Name="wrong"/><EmptyEventProcessor/><NoSuchType/><XmlTestEventProcessor Name="P"/></EventProcessors>
      </XmlTestNode>)"));

    ASSERT_EQ(node.sources.size(), 1u);
    EXPECT_EQ(node.sources[0]->GetName(), "S");
    ASSERT_EQ(node.processors.size(), 2u);
    EXPECT_EQ(node.processors[0], nullptr);
    EXPECT_EQ(node.processors[1]->GetName(), "P");
    EXPECT_EQ(node.FindChild("wrong"), nullptr);
}

// Refuses every element of one type name; counts the others.
class RefusingListener : public ElementLoadListener
{
public:
    explicit RefusingListener(const char* type) : refused(type) {}

    // Returning false refuses the element. The count goes up before the comparison, so refused
    // elements are included in it.
    bool OnElementLoad(Element& element, ElementLoadContext&, int) override
    {
        ++asked;
        return element.GetTypeName() != refused;
    }
    void OnDocumentElement(const tinyxml2::XMLElement&) override {}

    String refused;
    int asked = 0;
};

TEST_F(XmlFixture, ARefusedElementFailsItsLoadAndIsLeftOut)
{
    RefusingListener listener("XmlTestEventProcessor");
    ElementLoadContext context;
    context.listener = &listener;

    // The refusal turns the result to false but does not stop the load: the gain, the empty slot
    // after P and the source are still read.
    EXPECT_FALSE(XmlLoad(node, R"(<XmlTestNode Gain="0.1">
        <EventProcessors><XmlTestEventProcessor Name="P"/><EmptyEventProcessor/></EventProcessors>
        <ControlSignalSources><XmlTestSource Name="S"/></ControlSignalSources>
      </XmlTestNode>)",
                      ElementLoadContext::currentLayout, context));

    EXPECT_EQ(node.Template().gain, 0.1f);
    EXPECT_EQ(node.sources.size(), 1u);
    ASSERT_EQ(node.processors.size(), 1u); // only the empty slot
    EXPECT_EQ(node.processors[0], nullptr);
    EXPECT_EQ(node.FindChild("P"), nullptr);
    // Asked for the node, for P and for S. The empty slot makes no element and so no question.
    EXPECT_EQ(listener.asked, 3);

    // Refusing the element itself ends its load before anything is read.
    RefusingListener refuseAll("XmlTestNode");
    context.listener = &refuseAll;
    EXPECT_FALSE(XmlLoad(node, R"(<XmlTestNode Gain="0.9"/>)", ElementLoadContext::currentLayout, context));
    EXPECT_EQ(node.Template().gain, 0.1f);
}

//==================================================================================================
// After the load

TEST_F(XmlFixture, ErrorsOfALoadedSubtreeReachTheRootOnceItIsAttached)
{
    // Loaded on its own, this node is the root of its tree for now, so the error reported by its
    // source is stored here.
    auto loaded = std::make_shared<XmlNode>("Program");
    ASSERT_TRUE(XmlLoad(*loaded, R"(<XmlTestNode Name="Program"><ControlSignalSources><XmlTestSource Name="S"/></ControlSignalSources></XmlTestNode>)"));
    loaded->FindChild("S")->ReportErrorMessage("Sample Not Found", "Couldn't load the file 'x.wav'");
    ASSERT_EQ(loaded->FindExtras()->storedErrors.size(), 1u);

    XmlNode root("Engine");
    auto& part = root.AddChild(std::make_unique<XmlNode>("Part"));
    part.InsertChildSorted(loaded);

    ASSERT_NE(root.FindExtras(), nullptr);
    const auto& errors = root.FindExtras()->storedErrors;
    ASSERT_EQ(errors.size(), 1u);
    // The path starts below the root, so Engine is not in it, and it ends with a slash.
    EXPECT_EQ(errors[0]->GetPath(), "Part/Program/S/");
    EXPECT_EQ(errors[0]->GetTitle(), "Sample Not Found");
    EXPECT_TRUE(loaded->FindExtras()->storedErrors.empty());
}

//==================================================================================================
// Documents that are not what they claim

TEST_F(XmlFixture, MalformedDocumentsLoadNothingOrDefaultsAndNeverCrash)
{
    struct Case
    {
        const char* text;
        bool loads;
    };
    // The rows that fail have nothing to parse, broken or plain text, a repeated attribute, which
    // tinyxml2 rejects, or a root of another type. The others load although they hold empty
    // entries, text in place of elements, nested empty slots or numbers at the edge of int and
    // float.
    const Case cases[] = {
        { "", false },
        { "<XmlTestNode", false },
        { "<XmlTestNode Gain=\"1\" Gain=\"2\"/>", false },
        { "<Other/>", false },
        { "plain text", false },
        { "<XmlTestNode><Connections><SignalConnection/><Garbage>text</Garbage></Connections></XmlTestNode>", true },
        { "<XmlTestNode><Mappers>text only</Mappers><Properties/></XmlTestNode>", true },
        { "<XmlTestNode><EventProcessors><EmptyEventProcessor Name=\"x\"><EmptyEventProcessor/></EmptyEventProcessor></EventProcessors></XmlTestNode>", true },
        { "<XmlTestNode Steps=\"-2147483648\" Gain=\"-0\" Offset=\"3.4e38\" Time=\"1e-45\"/>", true },
        { "<XmlTestNode><ControlSignalSources><XmlTestSource><ControlSignalSources/></XmlTestSource></ControlSignalSources></XmlTestNode>", true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        XmlNode target("t");
        EXPECT_EQ(XmlLoad(target, c.text), c.loads);
        const std::string saved = XmlSave(target);
        // A second node with another name takes the saved text, also when the first load failed.
        // Its own save must be identical, so a save followed by a load loses nothing and the old
        // name does not survive.
        XmlNode again("again");
        ASSERT_TRUE(XmlLoad(again, saved));
        EXPECT_EQ(XmlSave(again), saved);
    }
}

} // namespace
} // namespace qel::test
