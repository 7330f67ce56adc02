/*
 * Checks how an element factory joins its built-in table of type names with creators that arrive
 * later, through registration records, SetBuiltInCreator or lists of records. The creators used
 * here build nothing: they append a line to the shared calls vector and return null. A failed
 * lookup gives null as well, so the tests read that vector to tell the two apart. The fixture
 * empties the vector and makes a new factory for each test, so registrations do not carry over.
 * The start-up test works on the shared factory instead, whose state outlasts it.
 */
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A record defined the way element source units define theirs. This layer has no element classes,
// so its creator only records the call; the tests register it on their own factories.
namespace
{
// Tests compare the whole vector, so an extra, missing or reordered call fails them.
std::vector<std::string> calls;

std::shared_ptr<qel::Element> RecordFirst(const qel::String& requestedName)
{
    calls.push_back("first " + requestedName.ToStdString());
    return nullptr;
}

// Has its own address and prefix, so a test can tell which of two competing registrations won, by
// pointer or by recorded text.
std::shared_ptr<qel::Element> RecordSecond(const qel::String& requestedName)
{
    calls.push_back("second " + requestedName.ToStdString());
    return nullptr;
}
} // namespace

// The tests reach the two records as element_types::Tuner and element_types::Drive. The first
// holds a named function, whose address can be compared; the second holds a lambda and is checked
// by its type name and its calls.
QEL_REGISTER_ELEMENT(Tuner, &RecordFirst)
QEL_REGISTER_ELEMENT(Drive,
                     [](const qel::String& requestedName) -> std::shared_ptr<qel::Element>
                     {
                         calls.push_back("drive " + requestedName.ToStdString());
                         return nullptr;
                     })

namespace qel
{
namespace
{

class ElementFactoryTest : public ::testing::Test
{
protected:
    // The vector outlives the fixture, so without this the calls of an earlier test in the same
    // process would show up in the comparisons.
    void SetUp() override { calls.clear(); }

    ElementFactory factory;
};

TEST_F(ElementFactoryTest, BuiltInEntriesCreateNothingUntilTheirCreatorArrives)
{
    EXPECT_FALSE(factory.CanCreate("Tuner"));
    EXPECT_EQ(factory.Create("Tuner"), nullptr);
    // The null above does not prove this, because a creator that ran would have returned null too.
    EXPECT_TRUE(calls.empty());

    EXPECT_TRUE(element_types::Tuner.Register(factory));
    EXPECT_TRUE(factory.CanCreate("Tuner"));
    EXPECT_EQ(factory.Create("Tuner"), nullptr); // this creator makes nothing, but it is called
    EXPECT_EQ(calls, std::vector<std::string>{"first Tuner"});

    // The metadata stays that of the table.
    EXPECT_EQ(factory.GetDisplayName("Tuner"), "Tuner");
    // The record brings only a type name and a creator, so kind and category cannot come from it.
    EXPECT_EQ(factory.GetKind("Tuner"), 0);
    EXPECT_EQ(factory.GetCategory("Tuner"), 8);
}

TEST_F(ElementFactoryTest, CreatorReceivesTheNameAsAskedForOldNamesIncluded)
{
    ASSERT_TRUE(element_types::Drive.Register(factory));

    // Three of these names are old ones that lead to the creator of Drive. It gets the name as
    // typed, not the resolved one, so one creator can tell the variants apart.
    for (const char* name : {"Drive", "AnalogDrive", "MildDrive", "StrongDrive"})
        EXPECT_EQ(factory.Create(name), nullptr);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"drive Drive", "drive AnalogDrive", "drive MildDrive", "drive StrongDrive"}));

    EXPECT_EQ(factory.ResolveAlias("MildDrive"), "Drive");
    EXPECT_EQ(factory.FindEntry("MildDrive"), factory.FindEntry("Drive"));
}

TEST_F(ElementFactoryTest, UnknownEmptyAndMiscasedNamesCallNothing)
{
    ASSERT_TRUE(element_types::Drive.Register(factory));

    // Drive has a creator here, so a lookup that ignored case or trailing spaces would record a
    // call. "mildDrive" checks the same for an old name.
    for (const char* name : {"", "drive", "DRIVE", "Drive ", "mildDrive", "Mode", "NoSuchType"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(factory.CanCreate(name));
        EXPECT_EQ(factory.Create(name), nullptr);
    }
    EXPECT_EQ(factory.Create(String()), nullptr);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ElementFactoryTest, RegisterKeepsTheFirstEntryOfAName)
{
    // The two entries differ in every field but the name, so even a partial overwrite by the
    // second shows in the checks below.
    factory.Register({"ScriptProcessor", "Script Processor", &RecordFirst, 2, 10, 0x0100});
    factory.Register({"ScriptProcessor", "Other", &RecordSecond, 3, 1, 0x0001});

    const ElementFactory::Entry* entry = factory.FindEntry("ScriptProcessor");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->displayName, "Script Processor");
    EXPECT_EQ(entry->creator, &RecordFirst);
    EXPECT_EQ(entry->kind, 2);
    EXPECT_EQ(entry->category, 10);
    EXPECT_EQ(entry->flags, 0x0100);
    // One more than the 148 names of a factory without additions, so the second Register added no
    // duplicate.
    EXPECT_EQ(factory.GetTypeNames().size(), 149u);

    EXPECT_EQ(factory.Create("ScriptProcessor"), nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"first ScriptProcessor"});
}

TEST_F(ElementFactoryTest, RegisterCannotTakeOverABuiltInName)
{
    // Before the built-in creator arrives ...
    factory.Register({"Tuner", "Mine", &RecordSecond, 6, 10, 0});
    // A table entry holds its name even while it has no creator: the attempt neither fills the gap
    // nor changes the display name.
    EXPECT_FALSE(factory.CanCreate("Tuner"));
    EXPECT_EQ(factory.GetDisplayName("Tuner"), "Tuner");

    // ... and after it.
    ASSERT_TRUE(element_types::Tuner.Register(factory));
    factory.Register({"Tuner", "Mine", &RecordSecond, 6, 10, 0});
    EXPECT_EQ(factory.Create("Tuner"), nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"first Tuner"});

    // An entry under an old name is a type of its own, but creation still goes by the old name's
    // current type.
    factory.Register({"Leslie", "Leslie", &RecordSecond, 0, 2, 0});
    EXPECT_EQ(factory.ResolveAlias("Leslie"), "Rotary");
    // Creation asks Rotary, which has no creator in this factory, although the entry just added
    // under Leslie has one.
    EXPECT_FALSE(factory.CanCreate("Leslie"));
}

TEST_F(ElementFactoryTest, BuiltInCreatorGoesOnlyToATableEntryOnce)
{
    EXPECT_TRUE(factory.SetBuiltInCreator("Tuner", &RecordFirst));
    EXPECT_TRUE(factory.SetBuiltInCreator("Tuner", &RecordFirst)); // the same list run twice
    // An entry that has a creator refuses a different one and keeps the first, as the next check
    // shows.
    EXPECT_FALSE(factory.SetBuiltInCreator("Tuner", &RecordSecond));
    EXPECT_EQ(factory.FindEntry("Tuner")->creator, &RecordFirst);

    // Refused for the null creator, not for the name: Gate accepts RecordSecond further down.
    EXPECT_FALSE(factory.SetBuiltInCreator("Gate", nullptr));
    EXPECT_FALSE(factory.SetBuiltInCreator("NoSuchType", &RecordFirst));
    EXPECT_FALSE(factory.SetBuiltInCreator("Leslie", &RecordFirst)); // old names are not types
    // The refused call must not have reached Rotary, the type that Leslie stands for.
    EXPECT_FALSE(factory.CanCreate("Rotary"));
    EXPECT_FALSE(factory.SetBuiltInCreator("", &RecordFirst));
    EXPECT_EQ(factory.FindEntry("NoSuchType"), nullptr);
    EXPECT_EQ(factory.GetTypeNames().size(), 148u);

    // Two type names may share one creator.
    EXPECT_TRUE(factory.SetBuiltInCreator("Compressor", &RecordSecond));
    EXPECT_TRUE(factory.SetBuiltInCreator("Gate", &RecordSecond));
    EXPECT_EQ(factory.Create("Gate"), nullptr);
    EXPECT_EQ(factory.Create("Compressor"), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"second Gate", "second Compressor"}));
}

int firstListRuns = 0;
int secondListRuns = 0;

void FirstList(ElementFactory& target)
{
    ++firstListRuns;
    ElementTypeRegistration::RegisterAll(target, {&element_types::Tuner});
}

// Calls AddTypeList while the factory is still inside AddTypeList for this list, so that method
// must cope with being entered again.
void SecondList(ElementFactory& target)
{
    ++secondListRuns;
    target.AddTypeList(&FirstList); // a list may add the lists below it
    ElementTypeRegistration::RegisterAll(target, {&element_types::Drive});
}

TEST_F(ElementFactoryTest, EachTypeListRunsOncePerFactory)
{
    firstListRuns = secondListRuns = 0;

    // This one call runs both lists, since SecondList adds FirstList. The next two calls are
    // repeats and the null one has nothing to run, so both counts stay at 1.
    factory.AddTypeList(&SecondList);
    factory.AddTypeList(&FirstList);
    factory.AddTypeList(&SecondList);
    factory.AddTypeList(nullptr);
    EXPECT_EQ(firstListRuns, 1);
    EXPECT_EQ(secondListRuns, 1);
    EXPECT_TRUE(factory.CanCreate("Tuner"));
    EXPECT_TRUE(factory.CanCreate("StrongDrive"));

    // Which lists have run is remembered per factory, so FirstList runs again here. Drive stays
    // without a creator because only SecondList adds it.
    ElementFactory other;
    other.AddTypeList(&FirstList);
    EXPECT_EQ(firstListRuns, 2);
    EXPECT_TRUE(other.CanCreate("Tuner"));
    EXPECT_FALSE(other.CanCreate("Drive"));
}

int emptyListRuns = 0;

void EmptyList(ElementFactory&)
{
    ++emptyListRuns;
}

TEST(ElementFactory, StartUpEntryAddsItsListsToTheSharedFactoryOnce)
{
    RegisterBuiltInElementTypes({&EmptyList});
    RegisterBuiltInElementTypes({&EmptyList, &EmptyList});
    RegisterBuiltInElementTypes({});
    // The list is named three times but runs once. The counter is not reset, because the shared
    // factory would not run the list again if the test were repeated in the same process.
    EXPECT_EQ(emptyListRuns, 1);
    EXPECT_EQ(&ElementFactory::Instance(), &ElementFactory::Instance());
}

TEST(ElementFactory, RegistrationRecordsAreConstantData)
{
    static_assert(std::is_trivially_destructible_v<ElementTypeRegistration>);
    // Compiles only if a record can be built at compile time; such a record does not depend on the
    // order in which source units are initialised.
    constexpr ElementTypeRegistration record{"Gate", &RecordFirst};
    static_assert(record.GetCreator() == &RecordFirst);
    EXPECT_STREQ(element_types::Tuner.GetTypeName(), "Tuner");
    EXPECT_EQ(element_types::Tuner.GetCreator(), &RecordFirst);
    EXPECT_STREQ(element_types::Drive.GetTypeName(), "Drive");
}

} // namespace
} // namespace qel
