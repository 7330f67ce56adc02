/*
 * Tests how elements in a tree are looked up by path, pattern, alias and name. The path tests
 * build a fresh EngineTree each, and table rows name its elements by short strings that its
 * operator[] turns into pointers. The two tables drive single lookups, which give one element or
 * nullptr, and pattern lookups, which append to a list. The remaining tests build small trees of
 * their own to check alias signals, unique child names, and mapper and modulation source searches
 * that climb towards the root.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestElements.h"
#include "engine/element/ElementExtras.h"
#include "engine/element/ElementSignals.h"

namespace qel::test
{
namespace
{

// An engine-like tree:
//
//   "" (Engine)
//   |- Part (Part)
//   |  `- Program (Program)            aliases: Selected Layers -> Layer*, main -> Layer 1,
//   |     |                                     primary -> main, kg -> $Program/Layer 1/KG,
//   |     |                                     loopA <-> loopB, deep -> $Program/deep
//   |     |- EventProcessor0 (Arp)
//   |     |- Layer 1 (Layer)
//   |     |  `- KG (Keygroup)           aliases: Selected Oscillators -> Oscillators,
//   |     |     |                                Oscillators -> {OscA,OscB,}
//   |     |     |- OscA (Oscillator)
//   |     |     `- OscB (SamplePlayer)
//   |     `- Layer 2 (Layer)
//   `- a/b (Plain)
struct EngineTree
{
    // Parents are added before their children, because each step calls AddChild through a pointer
    // set just above. The order of siblings matters too: the pattern tests compare whole vectors,
    // so layer1 has to come before layer2 and oscA before oscB.
    EngineTree()
    {
        part = &root.AddChild(MakePlain("Part", "Part"));
        program = &part->AddChild(MakePlain("Program", "Program"));
        arp = &program->AddChild(MakePlain("EventProcessor0", "Arp"));
        layer1 = &program->AddChild(MakePlain("Layer 1", "Layer"));
        layer2 = &program->AddChild(MakePlain("Layer 2", "Layer"));
        kg = &layer1->AddChild(MakePlain("KG", "Keygroup"));
        oscA = &kg->AddChild(MakePlain("OscA", "Oscillator"));
        oscB = &kg->AddChild(MakePlain("OscB", "SamplePlayer"));
        slashed = &root.AddChild(MakePlain("a/b"));

        program->SetAlias("Selected Layers", "Layer*");
        program->SetAlias("main", "Layer 1");
        program->SetAlias("primary", "main");
        // The target holds a slash but no type prefix, so FindElement("first") gives nullptr. The
        // next alias reaches the same Keygroup and does resolve, because its target starts with
        // $Program.
        program->SetAlias("first", "Layer 1/KG");
        program->SetAlias("kg", "$Program/Layer 1/KG");
        program->SetAlias("loopA", "loopB");
        program->SetAlias("loopB", "loopA");
        program->SetAlias("deep", "$Program/deep");
        kg->SetAlias("Selected Oscillators", "Oscillators");
        kg->SetAlias("Oscillators", "{OscA,OscB,}");
    }

    // Elements by short name, for the tables.
    Element* operator[](const std::string& name)
    {
        // Every short name used in the tables must be listed here. An unknown name falls through
        // to nullptr, which in the expected column reads as "not found".
        const std::pair<const char*, Element*> all[] = {
            { "root", &root }, { "part", part }, { "program", program }, { "arp", arp }, { "layer1", layer1 },
            { "layer2", layer2 }, { "kg", kg }, { "oscA", oscA }, { "oscB", oscB }, { "slashed", slashed },
        };
        for (const auto& [n, e] : all)
            if (name == n)
                return e;
        return nullptr;
    }

    // Held by value, so the tree lives as long as the fixture. The pointers below are not deleted
    // here; they refer to elements added beneath root and are set in the constructor.
    PlainElement root { "", "Engine" };
    Element* part;
    Element* program;
    Element* arp;
    Element* layer1;
    Element* layer2;
    Element* kg;
    Element* oscA;
    Element* oscB;
    Element* slashed;
};

struct FindCase
{
    // Short name of the element the lookup starts from. It is dereferenced without a check, so it
    // can't be nullptr or a name the tree doesn't know.
    const char* from;
    const char* path;
    const char* expected; // short name, or nullptr for not found
};

// A path is walked one component at a time from the starting element. For example,
// "$Layer/../Layer 2" from oscA climbs to the nearest Layer, which is layer1, goes up to program
// and down to layer2. A type prefix also tests the starting element itself, so "$Keygroup" from kg
// gives kg. Stepping above the root gives nullptr.
const FindCase findCases[] = {
    // absolute
    { "root", "/", "root" },
    { "oscA", "/", "root" },
    { "oscB", "/Part/Program/Layer 1/KG/OscA", "oscA" },
    { "kg", "/Part//Program/./Layer 2/", "layer2" },
    { "oscA", "/..", nullptr },
    // relative
    { "program", "Layer 1/KG/OscB", "oscB" },
    { "program", "Layer 1", "layer1" },
    { "layer1", "../Layer 2", "layer2" },
    { "layer1", "./KG//OscB/", "oscB" },
    { "oscA", "../../../EventProcessor0", "arp" },
    { "part", "../../x", nullptr },
    { "root", "a/b", "slashed" }, // an exact child name is tried before splitting
    // type prefixes
    { "oscA", "$Keygroup", "kg" },
    { "kg", "$Keygroup", "kg" },
    { "oscA", "$Engine", "root" },
    { "oscA", "$Keygroup/OscB", "oscB" },
    { "oscB", "$Program/Layer 2", "layer2" },
    { "oscA", "$Layer/../Layer 2", "layer2" },
    { "oscA", "$Nope", nullptr },
    { "oscA", "$Nope/OscA", nullptr },
    // aliases
    { "program", "main", "layer1" },
    { "program", "primary", "layer1" }, // alias chained through an alias
    { "program", "kg", "kg" },
    { "program", "kg/OscA", "oscA" },   // an alias as a component
    { "part", "Program/primary/KG", "kg" },
    { "program", "first", nullptr },    // a plain name never splits its alias target
    { "program", "loopA", nullptr },    // alias cycle
    { "program", "deep", nullptr },     // cycle through a type prefix
    { "layer1", "main", nullptr },      // aliases belong to their element only
    // not found
    { "program", "Layer 3", nullptr },
    { "program", "Layer 1/Nope", nullptr },
    { "program", "layer 1", nullptr }, // case-sensitive
    { "program", "", nullptr },
};

TEST(ElementPaths, FindElementTable)
{
    EngineTree tree;
    for (const FindCase& c : findCases)
    {
        SCOPED_TRACE(std::string(c.from) + " -> '" + c.path + "'");
        // The null check comes first because operator[] takes a std::string, which must not be
        // built from a null pointer.
        EXPECT_EQ(tree[c.from]->FindElement(c.path), c.expected ? tree[c.expected] : nullptr);
    }
}

struct FindAllCase
{
    const char* from;
    const char* pattern;
    // Short names in the order the matches must be found; an empty list means the pattern adds
    // nothing.
    std::vector<const char*> expected;
};

const std::vector<FindAllCase> findAllCases = {
    { "program", "Layer*", { "layer1", "layer2" } },      // "*": type names
    { "program", "Layer ?", { "layer1", "layer2" } },     // no "*": instance names
    { "program", "Layer", {} },
    { "program", "Selected Layers", { "layer1", "layer2" } },
    { "kg", "Selected Oscillators", { "oscA", "oscB" } }, // alias to an alias to a brace list
    { "kg", "*", { "oscA", "oscB" } },
    { "kg", "Osc[!A]", { "oscB" } },
    { "kg", "*Player", { "oscB" } },
    { "kg", "Nope*", {} },
    { "program", "Selected Layers/KG", { "kg" } },
    { "program", "Layer 1/KG/Selected Oscillators", { "oscA", "oscB" } },
    { "program", "Layer*/*", { "kg" } },
    { "root", "/Part/Program/Layer*", { "layer1", "layer2" } },
    { "oscA", "/Part/Program/Layer ?/KG/Osc?", { "oscA", "oscB" } },
    { "layer1", "../Layer 2", { "layer2" } },
    { "layer1", "../Layer*", { "layer1", "layer2" } },
    { "program", "Layer 1/", { "layer1" } },
    { "program", "Layer*/", { "layer1", "layer2" } },
    { "program", "kg/Osc?", { "oscA", "oscB" } },
    { "root", "../Part", {} },
    { "program", "/", {} },
    { "program", "Nope/Layer*", {} },
};

TEST(ElementPaths, FindElementsTable)
{
    EngineTree tree;
    for (const FindAllCase& c : findAllCases)
    {
        SCOPED_TRACE(std::string(c.from) + " -> '" + c.pattern + "'");
        std::vector<Element*> expected;
        for (const char* name : c.expected)
            expected.push_back(tree[name]);

        std::vector<Element*> found;
        tree[c.from]->FindElements(c.pattern, found);
        EXPECT_EQ(found, expected);
    }
}

TEST(ElementPaths, FindElementsAppendsWithoutFiltering)
{
    // The list already holds oscA, and the call adds both matches behind it, so oscA ends up in it
    // twice. Callers that want only the new matches must pass an empty vector.
    EngineTree tree;
    std::vector<Element*> found { tree.oscA };
    tree.kg->FindElements("Osc?", found);
    EXPECT_EQ(found, (std::vector<Element*> { tree.oscA, tree.oscA, tree.oscB }));
}

TEST(ElementPaths, PathsJoinInstanceNamesFromTheRoot)
{
    EngineTree tree;
    // The leading slash comes from the root's empty name being joined to "Part". A root with a
    // name gives "qel/Part" below, with no slash in front.
    EXPECT_EQ(tree.oscA->GetPath(), "/Part/Program/Layer 1/KG/OscA");
    EXPECT_EQ(tree.root.GetPath(), "");
    EXPECT_EQ(PlainElement("loose").GetPath(), "loose");

    PlainElement named("qel");
    Element& child = named.AddChild(MakePlain("Part"));
    EXPECT_EQ(child.GetPath(), "qel/Part");

    // Round trip: these paths start with "/", so looking them up from oscA must lead back to the
    // same element wherever it sits in the tree.
    for (Element* e : { tree.part, tree.program, tree.layer2, tree.kg, tree.oscB })
        EXPECT_EQ(tree.oscA->FindElement(e->GetPath()), e) << e->GetPath();
}

//==================================================================================================
// Aliases

TEST(ElementPaths, ResolveAliasFollowsChainsAndStopsOnCycles)
{
    EngineTree tree;
    // ResolveAlias rewrites its argument in place. Here "primary" becomes "main" and then "Layer
    // 1", which is no alias, so the chain ends there.
    String text = "primary";
    EXPECT_TRUE(tree.program->ResolveAlias(text));
    EXPECT_EQ(text, "Layer 1");

    text = "Layer 1";
    EXPECT_FALSE(tree.program->ResolveAlias(text));

    text = "loopA";
    EXPECT_TRUE(tree.program->ResolveAlias(text)); // ends, whatever name it ends on
    EXPECT_TRUE(text == "loopA" || text == "loopB");

    // An alias to itself still returns true with the text unchanged, so the result tells whether
    // the name was an alias, not whether the text differs.
    tree.program->SetAlias("self", "self");
    text = "self";
    EXPECT_TRUE(tree.program->ResolveAlias(text));
    EXPECT_EQ(text, "self");
}

TEST(ElementPaths, SetAliasSignalsTheChangedNameAndEveryAliasPointingAtIt)
{
    PlainElement kg("KG", "Keygroup");
    kg.SetAlias("Oscillators", ""); // without a signal block: stored silently
    kg.SetAlias("Selected Oscillators", "Oscillators");
    kg.SetAlias("Shown", "Selected Oscillators");
    EXPECT_TRUE(kg.HasAlias("Oscillators"));
    // Setting aliases doesn't create the signal block; it is still absent here, and the GetSignals
    // call below provides one to connect to.
    EXPECT_EQ(kg.FindSignals(), nullptr);

    std::vector<std::string> events;
    kg.GetSignals().aliasAdded.Connect(&events, [&](Element*, const String& name) {
        events.push_back("added " + name.ToStdString());
    });
    kg.GetSignals().aliasChanged.Connect(&events, [&](Element*, const String& name) {
        events.push_back("changed " + name.ToStdString());
    });

    kg.SetAlias("Oscillators", "{OscA,}");
    // The name that was set comes first, followed by the aliases that lead to it, directly or
    // through another alias: "Shown" points at "Selected Oscillators", which points at
    // "Oscillators". There is no "added" event, since the alias already existed with an empty
    // target.
    EXPECT_EQ(events, (std::vector<std::string> { "changed Oscillators", "changed Selected Oscillators", "changed Shown" }));

    events.clear();
    // Storing the same target again must not signal.
    kg.SetAlias("Oscillators", "{OscA,}");
    EXPECT_TRUE(events.empty());

    kg.SetAlias("New", "x");
    EXPECT_EQ(events, (std::vector<std::string> { "added New", "changed New" }));

    // A cycle is reported once per name.
    events.clear();
    // These two calls signal as well, so the events are cleared again before the call under test.
    // After it p points at q2 while q still points at p, so p is reported first and then q.
    kg.SetAlias("p", "q");
    kg.SetAlias("q", "p");
    events.clear();
    kg.SetAlias("p", "q2");
    EXPECT_EQ(events, (std::vector<std::string> { "changed p", "changed q" }));
}

//==================================================================================================
// Unique names, mappers and modulation sources

TEST(ElementPaths, MakeUniqueChildNameTakesTheFirstFreeNumber)
{
    PlainElement e("e");
    e.AddChild(MakePlain("EventProcessor0"));
    e.AddChild(MakePlain("EventProcessor1"));
    // Counting starts at the given number: 0 and 1 are taken, so the result ends in 2. With no
    // clash the start number itself is used, and an empty prefix gives the bare number.
    EXPECT_EQ(e.MakeUniqueChildName("EventProcessor", 0), "EventProcessor2");
    EXPECT_EQ(e.MakeUniqueChildName("LFO ", 1), "LFO 1");
    EXPECT_EQ(e.MakeUniqueChildName("", 0), "0");
}

TEST(ElementPaths, MappersAreNamedAndFoundUpTheTree)
{
    PlainElement root("root");
    Element& mid = root.AddChild(MakePlain("mid"));
    Element& leaf = mid.AddChild(MakePlain("leaf"));

    // This plain child takes the name "Mapper 0", so the unnamed mapper added next has to become
    // "Mapper 1".
    root.AddChild(MakePlain("Mapper 0"));
    root.AddMapper(MakePlain("", "ControlSignalMapper"));
    root.AddMapper(MakePlain("Curve", "ControlSignalMapper"));
    mid.AddMapper(MakePlain("Curve", "ControlSignalMapper"));

    Element* unnamed = root.FindElement("Mapper 1");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->GetTypeName(), "ControlSignalMapper");
    EXPECT_EQ(root.FindExtras()->mappers.front(), unnamed);

    // The nearest mapper wins: mid's "Curve" hides the one of the same name on root. Mappers are
    // children as well, which is why FindElement can fetch them for comparison.
    EXPECT_EQ(leaf.FindMapperByName("Curve"), mid.FindElement("Curve"));
    EXPECT_EQ(leaf.FindMapperByName("Mapper 1"), unnamed);
    EXPECT_EQ(leaf.FindMapperByName("Mapper 0"), nullptr); // a child, but not a mapper
    EXPECT_EQ(root.FindMapperByName("Nope"), nullptr);

    // A removed mapper is no longer found (and no longer referenced).
    mid.RemoveChild(*mid.FindElement("Curve"));
    // With mid's mapper gone, the search from leaf carries on up to root's "Curve".
    EXPECT_EQ(leaf.FindMapperByName("Curve"), root.FindElement("Curve"));
}

// Stands at the top of a tree and answers modulation source queries itself, recording each request
// so that a test can see what arrived from below.
class SourceRoot : public PlainElement
{
public:
    SourceRoot() : PlainElement("root") {}

    ControlSignalSource* FindModulationSource(const String& name, bool lock) override
    {
        asked.push_back(name.ToStdString() + (lock ? " locked" : ""));
        // The pointer is only a marker to compare against. It doesn't point to a real
        // ControlSignalSource and must never be dereferenced.
        return reinterpret_cast<ControlSignalSource*>(this);
    }

    void GetModulationSourceNames(std::vector<String>& names) override { names.push_back("LFO 1"); }

    std::vector<std::string> asked;
};

TEST(ElementPaths, ModulationSourceLookupsGoToTheParent)
{
    SourceRoot root;
    Element& leaf = root.AddChild(MakePlain("mid")).AddChild(MakePlain("leaf"));

    // Neither leaf nor mid overrides the lookup, so it climbs two levels to root. The recorded
    // entry shows that it arrived exactly once, with the name and the lock flag intact.
    EXPECT_EQ(leaf.FindModulationSource("@PitchBend", true), reinterpret_cast<ControlSignalSource*>(&root));
    EXPECT_EQ(root.asked, std::vector<std::string> { "@PitchBend locked" });

    std::vector<String> names;
    leaf.GetModulationSourceNames(names);
    EXPECT_EQ(names, std::vector<String> { "LFO 1" });

    // Without a parent the climb ends at once: the lookup gives nullptr and the name list stays
    // empty.
    PlainElement lone("lone");
    EXPECT_EQ(lone.FindModulationSource("x", false), nullptr);
    names.clear();
    lone.GetModulationSourceNames(names);
    EXPECT_TRUE(names.empty());
}

} // namespace
} // namespace qel::test
