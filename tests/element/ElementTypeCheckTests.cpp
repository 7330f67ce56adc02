/*
 * Tests a check that tries to create the types of a table, and their old names, through a factory
 * and writes a report. The cases pair a freshly filled factory with selected table rows and
 * compare the result, the names on the fault lines and the closing count. The last test runs the
 * check on the complete table.
 */
#include "engine/element/Element.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/element/ElementTypeCheck.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ElementTypeTable.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace qel
{
namespace
{

// Sets its type name to DAHDSR whatever name it is registered under. That is what makes the LFO
// registration below a wrong one.
class ElementTypeCheckEnvelope : public Element
{
public:
    explicit ElementTypeCheckEnvelope(const String& name) : Element("DAHDSR", name) {}
};

constexpr ElementTypeRegistration checkedEnvelope{"DAHDSR",
                                                  &ElementTypeRegistration::CreateNamed<ElementTypeCheckEnvelope>};
// A registration whose creator builds another type than the one it is registered for.
constexpr ElementTypeRegistration misregisteredLfo{"LFO",
                                                   &ElementTypeRegistration::CreateNamed<ElementTypeCheckEnvelope>};

/** The names of the report's fault lines ("element type <name> ... cannot be created"), in order. */
std::vector<std::string> FaultNames(const std::string& report)
{
    // Keeps the third word of a fault line, so "element type LFO ... cannot be created" gives LFO.
    // Lines without that phrase, such as the closing count, are skipped.
    std::vector<std::string> names;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.find("cannot be created") == std::string::npos)
            continue;
        std::istringstream words(line);
        std::string element, type, name;
        words >> element >> type >> name;
        names.push_back(name);
    }
    return names;
}

/** The rows of the built-in table for these type names, in this order: a copy of part of it. */
std::vector<ElementTypeTable::Type> TableRows(std::initializer_list<const char*> names)
{
    std::vector<ElementTypeTable::Type> rows;
    for (const char* name : names)
        for (const auto& type : ElementTypeTable::GetTypes())
            if (std::string(type.typeName) == name)
                rows.push_back(type);
    // Too few rows mean that a name is not in the table, too many that it occurs there more than
    // once.
    EXPECT_EQ(rows.size(), names.size());
    return rows;
}

TEST(ElementTypeCheck, FailsForEveryRowOrOldNameTheFactoryCannotBuild)
{
    struct Case
    {
        const char* what;
        bool withEnvelope;
        bool withMisregisteredLfo;
        std::vector<ElementTypeTable::Type> rows;
        std::vector<ElementTypeTable::Alias> aliases;
        bool passes;
        std::vector<std::string> faults;
        const char* count;
    };
    // The old name comes first, then the type it stands for.
    const ElementTypeTable::Alias oldEnvelope { "AHDSR", "DAHDSR" };
    // In the second case DAHDSR is not registered, so its old name fails with it and both are
    // listed. The count is still "1 of 2", because only rows are counted and not old names. In the
    // third case the factory does have a creator for LFO, but the element it builds reports
    // another type, which is a fault as well. An empty table has nothing to fail and passes.
    const std::vector<Case> cases {
        { "every row created", true, false, TableRows({ "Engine", "DAHDSR" }), { oldEnvelope }, true, {}, "2 of 2" },
        { "a type taken out of the registration", false, false, TableRows({ "Engine", "DAHDSR" }), { oldEnvelope },
          false, { "DAHDSR", "AHDSR" }, "1 of 2" },
        { "a creator building another type", true, true, TableRows({ "Engine", "LFO" }), {}, false, { "LFO" },
          "1 of 2" },
        { "an empty table", false, false, {}, {}, true, {}, "0 of 0" },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new factory for each case, so that registrations from one case cannot satisfy the
        // next.
        ElementFactory factory;
        factory.AddTypeList(&RegisterElementModelTypes);
        if (c.withEnvelope)
        {
            ASSERT_TRUE(checkedEnvelope.Register(factory));
        }
        if (c.withMisregisteredLfo)
        {
            ASSERT_TRUE(misregisteredLfo.Register(factory));
        }

        std::ostringstream report;
        EXPECT_EQ(CheckElementTypes(factory, c.rows, c.aliases, report), c.passes);
        EXPECT_EQ(FaultNames(report.str()), c.faults) << report.str();
        EXPECT_NE(report.str().find(std::string(c.count) + " element types\n"), std::string::npos) << report.str();
    }
}

TEST(ElementTypeCheck, TheWholeTableFailsWhereAProgramBuildsOnlyPartOfIt)
{
    ElementFactory factory;
    factory.AddTypeList(&RegisterElementModelTypes);
    std::ostringstream report;
    EXPECT_FALSE(CheckElementTypes(factory, report));
    // The number in front is left open, as it depends on what is registered here; the next check
    // only rules out that it is 148. Both strings must follow when the table grows or shrinks.
    EXPECT_NE(report.str().find(" of 148 element types\n"), std::string::npos) << report.str();
    EXPECT_EQ(report.str().find("148 of 148"), std::string::npos) << report.str();
}

} // namespace
} // namespace qel
