#include "engine/element/Element.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/element/ElementTypeCheck.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qel
{
namespace
{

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

TEST(ElementTypeCheck, FailsForEveryListedNameTheFactoryCannotBuild)
{
    struct Case
    {
        const char* what;
        bool withEnvelope;
        bool withMisregisteredLfo;
        std::vector<const char*> mustBuild;
        bool passes;
        std::vector<std::string> faults;
        const char* count;
    };
    const std::vector<Case> cases{
        {"everything listed is built", true, false, {"Engine", "DAHDSR", "AHDSR"}, true, {}, "2 of 148"},
        {"nothing listed", true, false, {}, true, {}, "2 of 148"},
        {"a listed type taken out", false, false, {"Engine", "DAHDSR"}, false, {"DAHDSR"}, "1 of 148"},
        {"an old name whose type is taken out", false, false, {"Engine", "AHDSR"}, false, {"AHDSR"}, "1 of 148"},
        {"a name no table holds", true, false, {"Engine", "NoSuchType"}, false, {"NoSuchType"}, "2 of 148"},
        {"a creator building another type", true, true, {"Engine"}, false, {"LFO"}, "3 of 148"},
        {"the same, listed", true, true, {"LFO", "LfoEnvelope"}, false, {"LFO", "LFO", "LfoEnvelope"}, "3 of 148"},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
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
        EXPECT_EQ(CheckElementTypes(factory, c.mustBuild, report), c.passes);
        EXPECT_EQ(FaultNames(report.str()), c.faults) << report.str();
        EXPECT_NE(report.str().find(std::string(c.count) + " element types built\n"), std::string::npos)
            << report.str();
    }
}

} // namespace
} // namespace qel
