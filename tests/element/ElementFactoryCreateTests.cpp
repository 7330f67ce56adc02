#include "engine/element/Element.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ElementTypeTable.h"

#include "engine/element/ElementModelTypes.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace qel
{
namespace
{

//==================================================================================================
// Test-only element types, registered on factories local to the tests so the process-wide one
// keeps only what the program really builds.

/** Gives itself its type name, as every element class does; built with an empty instance name. */
class TestEnvelope : public Element
{
public:
    explicit TestEnvelope(const String& name) : Element("DAHDSR", name) {}
};

/** One class behind two type names, chosen by its mode, with one creator for both that reads
    the name it is asked for (old names included). */
class TestChorusFlanger : public Element
{
public:
    enum class Mode
    {
        chorus,
        flanger
    };

    TestChorusFlanger(Mode chosenMode, const String& name)
        : Element(chosenMode == Mode::chorus ? "AnalogChorus" : "AnalogFlanger", name), mode(chosenMode)
    {
    }

    static std::shared_ptr<Element> Create(const String& requestedName)
    {
        if (requestedName == "AnalogChorus" || requestedName == "Chorus2")
            return std::make_shared<TestChorusFlanger>(Mode::chorus, String());
        if (requestedName == "AnalogFlanger" || requestedName == "Flanger2")
            return std::make_shared<TestChorusFlanger>(Mode::flanger, String());
        return nullptr;
    }

    const Mode mode;
};

class TestScriptProcessor : public Element
{
public:
    TestScriptProcessor() : Element("ScriptProcessor", String()) {}
};

constexpr ElementTypeRegistration testEnvelope{"DAHDSR", &ElementTypeRegistration::CreateNamed<TestEnvelope>};
constexpr ElementTypeRegistration testChorus{"AnalogChorus", &TestChorusFlanger::Create};
constexpr ElementTypeRegistration testFlanger{"AnalogFlanger", &TestChorusFlanger::Create};

TEST(ElementFactoryCreate, OldNameCreatesTheCurrentType)
{
    ElementFactory factory;
    ASSERT_TRUE(testEnvelope.Register(factory));

    for (const char* name : {"DAHDSR", "AHDSR"})
    {
        SCOPED_TRACE(name);
        const std::shared_ptr<Element> element = factory.Create(name);
        ASSERT_NE(element, nullptr);
        EXPECT_NE(dynamic_cast<TestEnvelope*>(element.get()), nullptr);
        EXPECT_EQ(element->GetTypeName(), "DAHDSR"); // saved under the current name
        EXPECT_EQ(element->GetName(), "");
        EXPECT_EQ(element->GetParent(), nullptr);
        EXPECT_FALSE(element->IsPrepared());
        EXPECT_EQ(element.use_count(), 1); // the caller is the only owner
    }

    EXPECT_EQ(factory.Create("dahdsr"), nullptr);
    EXPECT_EQ(factory.Create("TestEnvelope"), nullptr); // class names are not type names
}

TEST(ElementFactoryCreate, SharedCreatorServesEachOfItsNames)
{
    ElementFactory factory;
    ASSERT_TRUE(testChorus.Register(factory));
    ASSERT_TRUE(testFlanger.Register(factory));

    struct Case
    {
        const char* asked;
        const char* typeName;
        TestChorusFlanger::Mode mode;
    };
    for (const Case& c : {Case{"AnalogChorus", "AnalogChorus", TestChorusFlanger::Mode::chorus},
                          Case{"Chorus2", "AnalogChorus", TestChorusFlanger::Mode::chorus},
                          Case{"AnalogFlanger", "AnalogFlanger", TestChorusFlanger::Mode::flanger},
                          Case{"Flanger2", "AnalogFlanger", TestChorusFlanger::Mode::flanger}})
    {
        SCOPED_TRACE(c.asked);
        const std::shared_ptr<Element> element = factory.Create(c.asked);
        const auto* chorusFlanger = dynamic_cast<TestChorusFlanger*>(element.get());
        ASSERT_NE(chorusFlanger, nullptr);
        EXPECT_EQ(element->GetTypeName(), c.typeName);
        EXPECT_EQ(chorusFlanger->mode, c.mode);
    }

    // The shared creator refuses a name it does not serve, whoever passes it.
    EXPECT_EQ(TestChorusFlanger::Create("ChorusFlanger"), nullptr);
    EXPECT_EQ(factory.Create("ChorusFlanger"), nullptr);
}

TEST(ElementFactoryCreate, ApplicationTypeIsCreatableOnlyAfterItsRegistration)
{
    ElementFactory factory;
    EXPECT_EQ(factory.Create("ScriptProcessor"), nullptr);

    factory.Register({"ScriptProcessor", "Script Processor",
                      &ElementTypeRegistration::CreateDefault<TestScriptProcessor>, 2, 10, 0x0100});

    const std::shared_ptr<Element> element = factory.Create("ScriptProcessor");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetTypeName(), "ScriptProcessor");
    EXPECT_EQ(factory.ResolveAlias("ScriptProcessor"), "ScriptProcessor");
    EXPECT_EQ(factory.GetDisplayName("ScriptProcessor"), "Script Processor");
}

TEST(ElementFactoryCreate, ElementsCreatedTogetherAreIndependent)
{
    ElementFactory factory;
    ASSERT_TRUE(testEnvelope.Register(factory));

    const std::shared_ptr<Element> first = factory.Create("DAHDSR");
    const std::shared_ptr<Element> second = factory.Create("AHDSR");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);

    // Attaching one to a tree touches neither the other nor the factory.
    first->InsertChildSorted(second);
    EXPECT_EQ(second->GetParent(), first.get());
    EXPECT_EQ(factory.Create("DAHDSR")->GetParent(), nullptr);
}

//==================================================================================================
// The process-wide factory as the programs set it up.

/** This program's start-up, through the entry every program uses: the lists of the element
    libraries it links. Add a library's list here when the library gains its first element type. */
void RegisterThisProgramsElementTypes()
{
    RegisterBuiltInElementTypes({ &RegisterElementModelTypes });
}

TEST(ElementFactoryBuiltIns, EveryBuiltTypeCreatesAnElementOfItsName)
{
    RegisterThisProgramsElementTypes();
    const ElementFactory& factory = ElementFactory::Instance();

    for (const auto& type : ElementTypeTable::GetTypes())
    {
        if (! factory.CanCreate(type.typeName))
            continue;

        SCOPED_TRACE(type.typeName);
        const std::shared_ptr<Element> element = factory.Create(type.typeName);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->GetTypeName(), type.typeName);
        EXPECT_EQ(element->GetParent(), nullptr);
        EXPECT_FALSE(element->IsPrepared());
    }

    for (const auto& alias : ElementTypeTable::GetAliases())
    {
        if (! factory.CanCreate(alias.oldName))
            continue;

        SCOPED_TRACE(alias.oldName);
        const std::shared_ptr<Element> element = factory.Create(alias.oldName);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->GetTypeName(), alias.currentName);
    }
}

// Progress only: a type not built yet is no failure.
TEST(ElementFactoryBuiltIns, ReportsWhichTypesAreBuilt)
{
    RegisterThisProgramsElementTypes();
    const ElementFactory& factory = ElementFactory::Instance();

    int built = 0;
    std::vector<std::string> missing;
    for (const auto& type : ElementTypeTable::GetTypes())
    {
        if (factory.CanCreate(type.typeName))
            ++built;
        else
            missing.emplace_back(type.typeName);
    }

    const auto listed = static_cast<int>(ElementTypeTable::GetTypes().size());
    std::ostringstream notBuilt;
    for (std::size_t i = 0; i < missing.size(); ++i)
        notBuilt << (i == 0 ? "" : " ") << missing[i];

    RecordProperty("built_element_types", built);
    RecordProperty("listed_element_types", listed);
    RecordProperty("element_types_not_built", notBuilt.str());
    std::cout << "[ TYPES    ] " << built << " of " << listed << " element types built\n"
              << "[ TYPES    ] not built yet: " << (missing.empty() ? "none" : notBuilt.str()) << '\n';
}

} // namespace
} // namespace qel
