/*
 * Checks how the routes of a target element are written to XML and read back, in the current
 * layout and in the legacy one. RouteSave turns an element into text and RouteLoad applies text to
 * an element; the tests then compare the parsed attributes or the live SignalConnection objects.
 * XmlTree adds its sources before anything is loaded, so paths such as "../Src" have an element to
 * resolve to. Each test, and each row of a case table, builds its own tree, so no route carries
 * over. Legacy text is only read: once loaded, it must come out in the current layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tinyxml2.h>

#include "ModulationRoutingTestsSupport.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"

namespace qel::test
{
namespace
{

using Polarity = ControlSignalSource::Polarity;

const SignalConnection::ParameterIds& RouteIds()
{
    return SignalConnection::ParameterIds::Get();
}

// Returns the element as text that can be compared byte for byte with another save, which the
// round-trip tests rely on. Passing a sourceFilter limits the routes by the path of their source.
std::string RouteSave(Element& element, const String& sourceFilter = String())
{
    tinyxml2::XMLDocument document;
    ElementSaveContext context;
    context.sourceFilter = sourceFilter;
    element.SaveToXml(document, context);
    // With a null file the printer collects the text in memory, and compact mode leaves out line
    // breaks and indentation.
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    // The std::string copies the text, because CStr() points into the printer, which is destroyed
    // on return.
    return printer.CStr();
}

::testing::AssertionResult RouteLoad(Element& element, const std::string& text, int version)
{
    tinyxml2::XMLDocument document;
    // Text can parse and still have no root, for example when it holds just a comment, and the
    // root is dereferenced below. A failure here leaves the element untouched.
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr)
        return ::testing::AssertionFailure() << "does not parse: " << text;
    ElementLoadContext context;
    // The version selects the layout and has to match the text: the current layout reads Ratio and
    // Source, the legacy one ModulationRatio and ModulationSource.
    if (! element.LoadAndResolve(*document.RootElement(), context, version))
        return ::testing::AssertionFailure() << "load failed: " << text;
    return ::testing::AssertionSuccess();
}

/** The route elements of a saved target, in document order. */
std::vector<const tinyxml2::XMLElement*> RouteElements(const tinyxml2::XMLDocument& document)
{
    // The pointers belong to the document, which must outlive the returned list. The document must
    // have a root element.
    std::vector<const tinyxml2::XMLElement*> routes;
    const tinyxml2::XMLElement* connections = document.RootElement()->FirstChildElement("Connections");
    // Without a Connections element the walk starts at null and the list stays empty, so a save
    // that wrote no routes is valid input.
    for (const tinyxml2::XMLElement* e = connections != nullptr ? connections->FirstChildElement() : nullptr;
         e != nullptr; e = e->NextSiblingElement())
        routes.push_back(e);
    return routes;
}

// Keeps the order of the attributes, so comparing the result with a list checks their sequence as
// well as their presence.
std::vector<std::string> AttributeNames(const tinyxml2::XMLElement& xml)
{
    std::vector<std::string> names;
    for (const tinyxml2::XMLAttribute* a = xml.FirstAttribute(); a != nullptr; a = a->Next())
        names.push_back(a->Name());
    return names;
}

// The result is null when FindChild gives null and also when the child is not a SignalConnection,
// so callers assert on it before use.
SignalConnection* FindRoute(TargetElement& target, std::uint32_t id, const String& name)
{
    return dynamic_cast<SignalConnection*>(target.Holder(id).FindChild(name));
}

/** A tree with the sources "Src" and "Other", ready for routes to be loaded into its target. */
struct XmlTree : RoutingTree
{
    XmlTree()
    {
        // Both sources become siblings of the target, so its routes can reach them as "../Src" or,
        // from the root, as "/Other".
        AddSource("Src", Polarity::Unipolar);
        AddSource("Other", Polarity::Bipolar);
    }
};

//==================================================================================================
// Current layout

TEST(RouteXml, RoutesAreWrittenByParameterWithModulationRoutesFirst)
{
    // The routes are created in the reverse of the expected order: OnGain, Edit, Mod go in, and
    // Mod, Edit, OnGain come out. The order in the file therefore follows the parameter, Level
    // before Gain, and within Level the modulation routes precede the edition ones, whatever was
    // added first.
    XmlTree tree;
    const TargetIds& ids = TargetIds::Get();
    tree.Route(ids.gain, "Src", 0.5f).SetName("OnGain");
    SignalConnection& edition = tree.Route(ids.level, "Other", 0.25f, true, "Curve", ConnectionMode::Edition);
    edition.SetName("Edit");
    edition.SetFloatParameter(RouteIds().offset, 0.125f);
    SignalConnection& modulation = tree.Route(ids.level, "Src", 0.75f);
    modulation.SetName("Mod");
    modulation.SetBoolParameter(RouteIds().bypass, true);

    tinyxml2::XMLDocument document;
    const std::string text = RouteSave(*tree.target);
    ASSERT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    const auto routes = RouteElements(document);
    // Has to stop the test on failure, since the checks below index up to routes[2].
    ASSERT_EQ(routes.size(), 3u) << text;

    EXPECT_STREQ(routes[0]->Attribute("Name"), "Mod");
    EXPECT_STREQ(routes[1]->Attribute("Name"), "Edit");
    EXPECT_STREQ(routes[2]->Attribute("Name"), "OnGain");

    // A modulation route carries neither Offset nor SignalConnectionVersion. Mapper is written
    // even when it is empty, and the flags are written as 0 or 1.
    EXPECT_EQ(AttributeNames(*routes[0]), (std::vector<std::string> { "Name", "Ratio", "Source", "Destination", "Mapper",
                                                                      "ConnectionMode", "Bypass", "Inverted" }));
    EXPECT_STREQ(routes[0]->Name(), "SignalConnection");
    EXPECT_STREQ(routes[0]->Attribute("Ratio"), "0.75");
    EXPECT_STREQ(routes[0]->Attribute("Source"), "../Src");
    EXPECT_STREQ(routes[0]->Attribute("Destination"), "Level");
    EXPECT_STREQ(routes[0]->Attribute("Mapper"), "");
    EXPECT_STREQ(routes[0]->Attribute("ConnectionMode"), "0");
    EXPECT_STREQ(routes[0]->Attribute("Bypass"), "1");
    EXPECT_STREQ(routes[0]->Attribute("Inverted"), "0");

    // An edition route adds Offset and SignalConnectionVersion. The version matters on loading:
    // without it an inverted edition route counts as an older one and its offset is converted, so
    // the 0.125 here would come back as 0.125 + (1 - 0.25) = 0.875.
    EXPECT_EQ(AttributeNames(*routes[1]),
              (std::vector<std::string> { "Name", "Ratio", "Source", "Destination", "Mapper", "ConnectionMode", "Bypass",
                                          "Inverted", "Offset", "SignalConnectionVersion" }));
    EXPECT_STREQ(routes[1]->Attribute("Mapper"), "Curve");
    EXPECT_STREQ(routes[1]->Attribute("ConnectionMode"), "1");
    EXPECT_STREQ(routes[1]->Attribute("Inverted"), "1");
    EXPECT_STREQ(routes[1]->Attribute("Offset"), "0.125");
    EXPECT_STREQ(routes[1]->Attribute("SignalConnectionVersion"), "1");
}

TEST(RouteXml, OnlyPersistentRoutesWhoseSourcePassesTheFilterAreWritten)
{
    XmlTree tree;
    tree.Route(TargetIds::Get().level, "Src", 0.5f).SetName("FromSrc");
    tree.Route(TargetIds::Get().level, "Other", 0.5f).SetName("FromOther");
    // No source of this name was added. The route is still written by an unfiltered save, so its
    // path is not lost, but it passes neither of the filters used below.
    tree.Route(TargetIds::Get().level, "Missing", 0.5f).SetName("Unresolved");
    ConnectionRequest transient;
    transient.name = "Transient";
    transient.parameterId = TargetIds::Get().level;
    transient.sourcePath = "../Src";
    // Its source exists, so the missing persistence is what keeps this route out of the file.
    transient.persistent = false;
    tree.target->AddParameterConnection(transient, false);

    auto names = [](const std::string& text) {
        tinyxml2::XMLDocument document;
        document.Parse(text.c_str());
        // Strings rather than pointers, because the attribute texts vanish with the local
        // document.
        std::vector<std::string> found;
        for (const tinyxml2::XMLElement* e : RouteElements(document))
            found.push_back(e->Attribute("Name"));
        return found;
    };

    EXPECT_EQ(names(RouteSave(*tree.target)), (std::vector<std::string> { "FromSrc", "FromOther", "Unresolved" }));
    // A filter may end in the middle of a name. It is not matched against the stored path, since
    // "../Other" does not contain "Tree/Oth".
    EXPECT_EQ(names(RouteSave(*tree.target, "Tree/Oth")), std::vector<std::string> { "FromOther" });
    EXPECT_EQ(names(RouteSave(*tree.target, "tree")), std::vector<std::string> {}); // case-sensitive
}

TEST(RouteXml, CurrentLayoutRoundTrip)
{
    XmlTree tree;
    const TargetIds& ids = TargetIds::Get();
    SignalConnection& modulation = tree.Route(ids.level, "Src", -0.5f, true, "Curve");
    modulation.SetName("Mod");
    modulation.SetBypassed(true);
    SignalConnection& edition = tree.Route(ids.gain, "Other", 0.25f, false, "", ConnectionMode::Edition);
    edition.SetName("Edit");
    edition.SetFloatParameter(RouteIds().offset, 0.375f);

    // A route onto the route's own Ratio.
    ConnectionRequest onRatio;
    onRatio.name = "Depth";
    onRatio.parameterId = RouteIds().ratio;
    // A path from the root does not depend on how deep in the tree the route hangs.
    onRatio.sourcePath = "/Other";
    onRatio.ratio = 0.5f;
    ASSERT_NE(modulation.AddParameterConnection(onRatio, false), nullptr);

    const std::string saved = RouteSave(*tree.target);

    // Loading into a second tree ensures that the routes found below come from the text, and that
    // their sources are the new tree's own elements.
    XmlTree loadedTree;
    ASSERT_TRUE(RouteLoad(*loadedTree.target, saved, ElementLoadContext::currentLayout));
    TargetElement& loaded = *loadedTree.target;

    SignalConnection* mod = FindRoute(loaded, ids.level, "Mod");
    ASSERT_NE(mod, nullptr);
    EXPECT_FLOAT_EQ(mod->GetFloatParameter(RouteIds().ratio), -0.5f);
    EXPECT_EQ(mod->GetSourceName(), "../Src");
    // Compares the element as well as the path, because a route can hold the right path and still
    // be unresolved.
    EXPECT_EQ(mod->GetSource(), loadedTree.root->FindChild("Src"));
    EXPECT_EQ(mod->GetMapperName(), "Curve");
    EXPECT_TRUE(mod->IsInverted());
    EXPECT_TRUE(mod->IsBypassed());
    EXPECT_FALSE(mod->IsEdition());
    // A loaded route has to be persistent, or the next save would leave it out.
    EXPECT_TRUE(mod->IsPersistent());

    auto* depth = dynamic_cast<SignalConnection*>(mod->GetParameterEnvelope(RouteIds().ratio)->FindChild("Depth"));
    ASSERT_NE(depth, nullptr);
    EXPECT_FLOAT_EQ(depth->GetFloatParameter(RouteIds().ratio), 0.5f);
    EXPECT_EQ(depth->GetSource(), loadedTree.root->FindChild("Other"));

    SignalConnection* edit = FindRoute(loaded, ids.gain, "Edit");
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->IsEdition());
    EXPECT_FLOAT_EQ(edit->GetFloatParameter(RouteIds().offset), 0.375f);
    EXPECT_FALSE(edit->IsInverted());

    // Comparing the whole text also covers attributes and ordering that the checks above do not
    // read.
    EXPECT_EQ(RouteSave(loaded), saved);
}

TEST(RouteXml, ReloadingReplacesPersistentRoutesAndRenamesCollisions)
{
    XmlTree tree;
    tree.Route(TargetIds::Get().level, "Src", 0.5f).SetName("Old");

    // Seven entries go in and three routes are expected. A repeated name does not drop an entry
    // but gives it a generated name, counted from 0. Entries lacking Ratio, ConnectionMode or
    // Source, or having an empty name, must not show up in the modulation list, and neither must
    // "Old".
    ASSERT_TRUE(RouteLoad(*tree.target, R"(<RoutingTarget Name="Target"><Connections>
        <SignalConnection Name="Dup" Ratio="0.1" Source="../Src" Destination="Level" ConnectionMode="0"/>
        <SignalConnection Name="Dup" Ratio="0.2" Source="../Src" Destination="Level" ConnectionMode="0"/>
        <SignalConnection Name="Dup" Ratio="0.3" Source="../Src" Destination="Level" ConnectionMode="0"/>
        <SignalConnection Name="NoRatio" Source="../Src" Destination="Level" ConnectionMode="0"/>
        <SignalConnection Name="NoMode" Ratio="0.3" Source="../Src" Destination="Level"/>
        <SignalConnection Name="NoSource" Ratio="0.3" Destination="Level" ConnectionMode="0"/>
        <SignalConnection Name="" Ratio="0.3" Source="../Src" Destination="Level" ConnectionMode="0"/>
      </Connections></RoutingTarget>)",
                     ElementLoadContext::currentLayout));

    std::vector<std::string> names;
    std::vector<float> ratios;
    for (const ParameterConnection* route : tree.target->Holder(TargetIds::Get().level).GetConnectionList(false))
    {
        names.push_back(route->GetName().ToStdString());
        ratios.push_back(route->GetFloatParameter(RouteIds().ratio));
    }
    EXPECT_EQ(names, (std::vector<std::string> { "Dup", "SignalConnection 0", "SignalConnection 1" }));
    // The ratios tie each name to its entry: the first "Dup" keeps its name with 0.1, and the
    // second becomes "SignalConnection 0" with 0.2.
    EXPECT_EQ(ratios, (std::vector<float> { 0.1f, 0.2f, 0.3f }));
}

// An inverted edition route with no version, or with version 0, gets 1 - Ratio added to its
// Offset, and the sum is limited to 1. Other edition routes keep the offset as written.
TEST(RouteXml, OlderEditionRoutesConvertTheirOffset)
{
    struct Case
    {
        const char* attributes;
        float offset;
    };
    // In the first row 0.1 + (1 - 0.25) gives 0.85. In the third, 0.9 + 0.75 = 1.65 is cut to 1.
    // With Ratio 1 nothing is added, so 0.1 stays. The rows with version 1 or Inverted="0" are not
    // converted. A missing Offset counts as 0, which leaves 0.75.
    const Case cases[] = {
        { R"(Inverted="1" Ratio="0.25" Offset="0.1")", 0.85f },
        { R"(Inverted="1" Ratio="0.25" Offset="0.1" SignalConnectionVersion="0")", 0.85f },
        { R"(Inverted="1" Ratio="0.25" Offset="0.9")", 1.0f },
        { R"(Inverted="1" Ratio="1" Offset="0.1")", 0.1f },
        { R"(Inverted="1" Ratio="0.25" Offset="0.1" SignalConnectionVersion="1")", 0.1f },
        { R"(Inverted="0" Ratio="0.25" Offset="0.1")", 0.1f },
        { R"(Inverted="1" Ratio="0.25")", 0.75f },
    };

    for (const Case& c : cases)
    {
        XmlTree tree;
        // ConnectionMode="1" is the same for every row because the conversion concerns edition
        // routes; a row supplies just the attributes that decide it.
        const std::string text = std::string(R"(<RoutingTarget Name="Target"><Connections><SignalConnection Name="E" )")
                                 + c.attributes
                                 + R"( Source="../Src" Destination="Level" ConnectionMode="1"/></Connections></RoutingTarget>)";
        ASSERT_TRUE(RouteLoad(*tree.target, text, ElementLoadContext::currentLayout));
        SignalConnection* route = FindRoute(*tree.target, TargetIds::Get().level, "E");
        ASSERT_NE(route, nullptr) << text;
        EXPECT_TRUE(route->IsEdition());
        EXPECT_FLOAT_EQ(route->GetFloatParameter(RouteIds().offset), c.offset) << text;
    }
}

//==================================================================================================
// Legacy layout

struct LegacyRoute
{
    const char* name;
    const char* destination;
    const char* source;
    // The ratio after conversion, which can differ from the one in the entry.
    float ratio;
    bool edition;
};

// An entry may hold several sibling elements, as the row with the repeated name does. An empty
// expected list means that the entry must yield no route.
struct LegacyCase
{
    const char* entry;
    std::vector<LegacyRoute> expected;
};

// Some entries yield no route: a ratio of 0 drops "Env" but not "PitchEnvMod", and "PitchBendMod"
// without a ratio is dropped too. Of two entries with the same name the first wins, even if their
// sources differ, whereas the current layout renames the later one. Mode is case-sensitive, so
// "edition" gives a modulation route.
TEST(RouteXml, LegacyEntriesAreConvertedToTodaysNames)
{
    // A leading ">" is removed from destinations. Sources are rewritten: "@Midi" becomes "@MIDI",
    // "OriginalVelocity" becomes "Velocity", and a missing "@" before VoiceParam is added. For
    // "@Alternate" onto Pan the ratio is doubled and limited, so -0.3 becomes -0.6 and 0.7 becomes
    // 1 instead of 1.4; onto Level it stays 0.7. The filter envelope is renamed to "FilterFreqEnv"
    // when it drives Freq but keeps its name on Level.
    const LegacyCase cases[] = {
        { R"(<SignalConnection Name="Env" ModulationDestination=">Level" ModulationSource="../Src" ModulationRatio="0"/>)",
          {} },
        { R"(<SignalConnection Name="PitchEnvMod" ModulationDestination=">Level" ModulationSource="../Src" ModulationRatio="0"/>)",
          { { "PitchEnvMod", "Level", "../Src", 0.0f, false } } },
        { R"(<SignalConnection Name="PitchBendMod" ModulationDestination="Level" ModulationSource="../Src"/>)", {} },
        { R"(<SignalConnection Name="Cc" ModulationDestination="Level" ModulationSource="@Midi CC 7" ModulationRatio="0.5"/>)",
          { { "Cc", "Level", "@MIDI CC 7", 0.5f, false } } },
        { R"(<SignalConnection Name="Vel" ModulationDestination="Level" ModulationSource="@VoiceParam OriginalVelocity" ModulationRatio="1"/>)",
          { { "Vel", "Level", "@VoiceParam Velocity", 1.0f, false } } },
        { R"(<SignalConnection Name="Vel" ModulationDestination="Level" ModulationSource="VoiceParam OriginalVelocity" ModulationRatio="1"/>)",
          { { "Vel", "Level", "@VoiceParam Velocity", 1.0f, false } } },
        { R"(<SignalConnection Name="Alt" ModulationDestination="Pan" ModulationSource="@Alternate" ModulationRatio="0.7"/>)",
          { { "Alt", "Pan", "@Alternate", 1.0f, false } } },
        { R"(<SignalConnection Name="Alt" ModulationDestination="Pan" ModulationSource="@Alternate" ModulationRatio="-0.3"/>)",
          { { "Alt", "Pan", "@Alternate", -0.6f, false } } },
        { R"(<SignalConnection Name="Alt" ModulationDestination="Level" ModulationSource="@Alternate" ModulationRatio="0.7"/>)",
          { { "Alt", "Level", "@Alternate", 0.7f, false } } },
        { R"(<SignalConnection Name="Env" ModulationDestination=">Freq" ModulationSource="$Keygroup/Filter Env" ModulationRatio="0.5"/>)",
          { { "FilterFreqEnv", "Freq", "$Keygroup/Filter Env", 0.5f, false } } },
        { R"(<SignalConnection Name="Env" ModulationDestination="Level" ModulationSource="$Keygroup/Filter Env" ModulationRatio="0.5"/>)",
          { { "Env", "Level", "$Keygroup/Filter Env", 0.5f, false } } },
        { R"(<SignalConnection Name="Ed" ModulationDestination="Level" ModulationSource="../Src" ModulationRatio="0.5" Mode="Edition"/>)",
          { { "Ed", "Level", "../Src", 0.5f, true } } },
        { R"(<SignalConnection Name="Ed" ModulationDestination="Level" ModulationSource="../Src" ModulationRatio="0.5" Mode="edition"/>)",
          { { "Ed", "Level", "../Src", 0.5f, false } } },
        { R"(<SignalConnection Name="Twice" ModulationDestination="Level" ModulationSource="../Src" ModulationRatio="0.5"/>
             <SignalConnection Name="Twice" ModulationDestination="Level" ModulationSource="../Other" ModulationRatio="0.9"/>)",
          { { "Twice", "Level", "../Src", 0.5f, false } } },
    };

    for (const LegacyCase& c : cases)
    {
        XmlTree tree;
        // Legacy routes sit directly inside the target, with no Connections element around them.
        const std::string text = std::string(R"(<RoutingTarget Name="Target">)") + c.entry + "</RoutingTarget>";
        ASSERT_TRUE(RouteLoad(*tree.target, text, ElementLoadContext::legacyLayout));

        std::vector<const SignalConnection*> found;
        // Walks every holder and both kinds of route, so a route that landed on the wrong
        // parameter or in the wrong mode is still found and then fails the checks below.
        for (const ElementParamEnvelope* holder : tree.target->GetEnvelopeList())
            for (const bool edition : { false, true })
                for (const ParameterConnection* route : holder->GetConnectionList(edition))
                    found.push_back(static_cast<const SignalConnection*>(route));

        // Must stop here on a mismatch, because the loop uses one index for both lists.
        ASSERT_EQ(found.size(), c.expected.size()) << text;
        for (std::size_t i = 0; i < found.size(); ++i)
        {
            const LegacyRoute& want = c.expected[i];
            EXPECT_EQ(found[i]->GetName(), want.name) << text;
            EXPECT_EQ(found[i]->GetDestinationName(), want.destination) << text;
            EXPECT_EQ(found[i]->GetSourceName(), want.source) << text;
            EXPECT_FLOAT_EQ(found[i]->GetFloatParameter(RouteIds().ratio), want.ratio) << text;
            EXPECT_EQ(found[i]->IsEdition(), want.edition) << text;
            EXPECT_FALSE(found[i]->IsInverted()) << text;
            EXPECT_FALSE(found[i]->IsBypassed()) << text;
        }
    }
}

TEST(RouteXml, LegacyRoutesCarryTheirOwnRoutesAndSaveInTheCurrentLayout)
{
    XmlTree tree;
    ASSERT_TRUE(RouteLoad(*tree.target, R"(<RoutingTarget Name="Target">
        <SignalConnection Name="Lfo" ModulationDestination=">Level" ModulationSource="../Src" ModulationRatio="0.5"
                          Inverted="1" Bypass="1" Mapper="Curve">
          <SignalConnection Name="Depth" ModulationDestination=">Ratio" ModulationSource="/Other" ModulationRatio="0.25"/>
        </SignalConnection>
      </RoutingTarget>)",
                     ElementLoadContext::legacyLayout));

    SignalConnection* route = FindRoute(*tree.target, TargetIds::Get().level, "Lfo");
    ASSERT_NE(route, nullptr);
    EXPECT_FALSE(route->IsInverted()); // the legacy layout reads neither Inverted nor Bypass
    EXPECT_FALSE(route->IsBypassed());
    EXPECT_EQ(route->GetMapperName(), "Curve");
    // The entry nested inside "Lfo" becomes a route on that route's own Ratio, so it is looked up
    // in the envelope of Ratio and not under the target.
    auto* depth = dynamic_cast<SignalConnection*>(route->GetParameterEnvelope(RouteIds().ratio)->FindChild("Depth"));
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->GetSource(), tree.root->FindChild("Other"));

    // Saved in today's layout and read back, nothing changes.
    const std::string saved = RouteSave(*tree.target);
    // This attribute name belongs to the legacy layout, so finding it would mean that old text had
    // leaked into the save.
    EXPECT_EQ(saved.find("ModulationRatio"), std::string::npos);
    XmlTree again;
    ASSERT_TRUE(RouteLoad(*again.target, saved, ElementLoadContext::currentLayout));
    EXPECT_EQ(RouteSave(*again.target), saved);
    SignalConnection* reloaded = FindRoute(*again.target, TargetIds::Get().level, "Lfo");
    ASSERT_NE(reloaded, nullptr);
    // The value has passed through both layouts: read from ModulationRatio, saved as Ratio and
    // read again.
    EXPECT_FLOAT_EQ(reloaded->GetFloatParameter(RouteIds().ratio), 0.5f);
}

} // namespace
} // namespace qel::test
