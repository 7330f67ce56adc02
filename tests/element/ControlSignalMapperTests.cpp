/*
 * Checks a mapper that turns control values into outputs through a table of points, and its round
 * trip through XML. An input becomes a position in the table, the point there is read stepped or
 * interpolated, then scaled by min or max and, if asked for, rounded to an integer. The table's
 * last entry is a guard: interpolation gives it no weight at the top, while stepped lookup can
 * return it. Loading is checked for the current layout and for a legacy one with other attributes
 * and defaults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "engine/element/ControlSignalMapper.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"

namespace qel::test
{
namespace
{

float Map(const ControlSignalMapper& mapper, float value, bool bipolar)
{
    float out = 0.0f;
    mapper.MapSignal(&value, &out, 1, bipolar);
    return out;
}

std::string Save(ControlSignalMapper& mapper)
{
    tinyxml2::XMLDocument document;
    ElementSaveContext context;
    mapper.SaveToXml(document, context);
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    return printer.CStr();
}

// False means that the text is not XML with a root element, or that the mapper refused it. version
// selects the layout in which the attributes are read.
bool Load(ControlSignalMapper& mapper, const std::string& text, int version)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr)
        return false;
    ElementLoadContext context;
    return mapper.LoadFromXml(*document.RootElement(), context, version);
}

//==================================================================================================

TEST(ControlSignalMapper, DefaultTableRunsFromZeroTo128Over129)
{
    ControlSignalMapper mapper("Curve");
    ASSERT_EQ(mapper.GetPoints().size(), 129u);
    EXPECT_EQ(mapper.GetPoints().back(), 128.0f / 129.0f);
    EXPECT_EQ(mapper.GetDisplayName(), "Curve");

    // Interpolation spreads 0 to 1 over size - 2 steps. With 129 points, 1.0 lands on 127 and 0.5
    // on 63.5, halfway between 63/129 and 64/129.
    EXPECT_EQ(Map(mapper, 0.0f, false), 0.0f);
    EXPECT_EQ(Map(mapper, 1.0f, false), 127.0f / 129.0f); // the guard enters with weight 0
    EXPECT_FLOAT_EQ(Map(mapper, 0.5f, false), 0.5f * (63.0f / 129.0f + 64.0f / 129.0f));

    // Bipolar input covers -1 to 1, so -1 meets the first point and 0 lands where 0.5 does in
    // unipolar mode.
    EXPECT_EQ(Map(mapper, -1.0f, true), 0.0f);
    EXPECT_FLOAT_EQ(Map(mapper, 0.0f, true), Map(mapper, 0.5f, false));
    for (float x = -1.0f; x <= 1.0f; x += 0.01f)
        EXPECT_GE(Map(mapper, x, true), 0.0f) << x;
}

TEST(ControlSignalMapper, MinAndMaxScaleTheNegativeAndPositiveHalves)
{
    ControlSignalMapper mapper;
    mapper.SetPoints({ -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.0f });
    mapper.SetDiscrete(true);
    // The sign of the point picks the factor: a negative point is multiplied by -min, a positive
    // one by max. Input 0.2 reads index 1, giving -0.5 * 0.5 = -0.25; 0.6 reads index 3, giving
    // 0.5 * 2 = 1.
    mapper.SetMin(-0.5f);
    mapper.SetMax(2.0f);

    // Stepped lookups: index = trunc(u * 5).
    struct Case
    {
        float input;
        float expected;
    };
    for (const Case c : { Case { 0.0f, -0.5f }, Case { 0.2f, -0.25f }, Case { 0.4f, 0.0f }, Case { 0.6f, 1.0f },
                          Case { 0.8f, 2.0f } })
        EXPECT_FLOAT_EQ(Map(mapper, c.input, false), c.expected) << c.input;
}

TEST(ControlSignalMapper, SteppedLookupAtTheTopReadsTheGuard)
{
    ControlSignalMapper mapper;
    mapper.SetPoints({ 0.0f, 0.25f, 0.5f, 0.9f });
    mapper.SetDiscrete(true);
    // Stepped lookup multiplies by size - 1: 1.0 gives index 3, the guard, and 0.99 gives 2.97,
    // cut to 2. Interpolation multiplies by size - 2, so 1.0 ends on index 2.
    EXPECT_EQ(Map(mapper, 1.0f, false), 0.9f);
    EXPECT_EQ(Map(mapper, 0.99f, false), 0.5f);

    mapper.SetDiscrete(false);
    EXPECT_EQ(Map(mapper, 1.0f, false), 0.5f);
}

TEST(ControlSignalMapper, IntegerRoundsHalfUpAfterScaling)
{
    ControlSignalMapper mapper;
    mapper.SetDiscrete(true);
    mapper.SetInteger(true);

    struct Case
    {
        float point;
        float expected;
    };
    // Halves go up, as in floor(x + 0.5): -1.5 gives -1 and -0.5 gives 0. Larger values are held
    // at the 32-bit limits; 2147483647 has no exact float, so that literal is really 2147483648.
    for (const Case c : { Case { 0.49f, 0.0f }, Case { 0.5f, 1.0f }, Case { -1.5f, -1.0f }, Case { -0.5f, 0.0f },
                          Case { 2.5f, 3.0f }, Case { 3.0e9f, 2147483647.0f }, Case { -3.0e9f, -2147483648.0f } })
    {
        mapper.SetPoints({ c.point });
        EXPECT_EQ(Map(mapper, 0.3f, false), c.expected) << c.point;
    }
}

TEST(ControlSignalMapper, InPlaceBlockGivesTheSameAsSingleValues)
{
    ControlSignalMapper mapper;
    mapper.SetMax(0.5f);
    std::vector<float> values { -1.0f, -0.3f, 0.0f, 0.4f, 0.77f, 1.0f };
    std::vector<float> expected;
    for (const float v : values)
        expected.push_back(Map(mapper, v, true));

    // Input and output are the same array, so each sample must be read before its result is
    // written. The expected values are computed first because this call overwrites the inputs.
    mapper.MapSignal(values.data(), values.data(), static_cast<std::uint32_t>(values.size()), true);
    EXPECT_EQ(values, expected);
}

// Positions outside the table's range and tables too short for the lookup used to index outside
// the table: every lookup now stays inside it.
TEST(ControlSignalMapper, OutOfRangeInputsAndShortTablesStayInsideTheTable)
{
    ControlSignalMapper mapper;
    // The first point is 0.1 and not 0, so that holding a position at the start of the table can
    // be told from an output of 0.
    mapper.SetPoints({ 0.1f, 0.2f, 0.3f, 0.3f });

    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const bool discrete : { false, true })
    {
        mapper.SetDiscrete(discrete);
        EXPECT_EQ(Map(mapper, 1.5f, false), Map(mapper, 1.0f, false));
        EXPECT_EQ(Map(mapper, 3.0f, true), Map(mapper, 1.0f, true));
        EXPECT_EQ(Map(mapper, -0.5f, false), 0.1f);
        EXPECT_EQ(Map(mapper, -4.0f, true), 0.1f);
        EXPECT_EQ(Map(mapper, nan, false), 0.1f);
        EXPECT_EQ(Map(mapper, std::numeric_limits<float>::infinity(), false), Map(mapper, 1.0f, false));
    }

    for (const bool discrete : { false, true })
    {
        mapper.SetDiscrete(discrete);
        mapper.SetPoints({ 0.7f });
        EXPECT_EQ(Map(mapper, 0.0f, false), 0.7f);
        EXPECT_EQ(Map(mapper, 1.0f, false), 0.7f);
        mapper.SetPoints({});
        EXPECT_EQ(Map(mapper, 0.5f, false), 0.0f);
        EXPECT_EQ(Map(mapper, 1.0f, true), 0.0f);
    }
}

TEST(ControlSignalMapper, GenericParametersAddressMinMaxIntegerAndDiscrete)
{
    ControlSignalMapper mapper;
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const ControlSignalMapper::ParameterIds& ids = ControlSignalMapper::ParameterIds::Get();

    EXPECT_EQ(mapper.MapParameterId(base + 0), ids.min);
    EXPECT_EQ(mapper.MapParameterId(base + 1), ids.max);
    EXPECT_EQ(mapper.MapParameterId(base + 2), ids.integer);
    EXPECT_EQ(mapper.MapParameterId(base + 3), ids.discrete);
    // Four parameters follow the generic base; the id after them comes back unchanged.
    EXPECT_EQ(mapper.MapParameterId(base + 4), base + 4);

    mapper.SetFloatParameter(base + 1, 3.0f);
    mapper.SetBoolParameter(base + 3, true);
    EXPECT_EQ(mapper.GetMax(), 3.0f);
    EXPECT_TRUE(mapper.IsDiscrete());
    EXPECT_EQ(mapper.GetFloatParameter(ids.min), -1.0f);
}

//==================================================================================================
// XML

TEST(ControlSignalMapperXml, SavesThePointsWithoutTheGuardAndReloadsWithANewGuard)
{
    ControlSignalMapper mapper("Curve");
    const std::string text = Save(mapper);

    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* xml = document.RootElement();
    ASSERT_STREQ(xml->Name(), "ControlSignalMapper");
    EXPECT_STREQ(xml->Attribute("Name"), "Curve");
    EXPECT_STREQ(xml->Attribute("Min"), "-1");
    EXPECT_STREQ(xml->Attribute("DisplayName"), "Curve");

    const std::string points = xml->GetText();
    // rfind with position 0 tests for a prefix. Points are written with six decimals, so 1/129
    // becomes 0.007752.
    EXPECT_EQ(points.rfind("0.000000 0.007752 0.015504 ", 0), 0u) << points;
    EXPECT_EQ(points.substr(points.size() - 9), " 0.984496") << points; // 127/129, no guard
    EXPECT_EQ(std::count(points.begin(), points.end(), ' '), 127);

    ControlSignalMapper loaded;
    ASSERT_TRUE(Load(loaded, text, ElementLoadContext::currentLayout));
    ASSERT_EQ(loaded.GetPoints().size(), 129u);
    // Six decimals lose digits: 1/129 returns as 0.007752 instead of 0.00775194, too far off for
    // EXPECT_FLOAT_EQ. The two points compared here are close enough to their written form;
    // another index may not be.
    EXPECT_FLOAT_EQ(loaded.GetPoints()[64], 64.0f / 129.0f);
    // Before saving, the guard was 128/129, so a stepped lookup at 1.0 gives a different result
    // after the reload.
    EXPECT_FLOAT_EQ(loaded.GetPoints()[128], 127.0f / 129.0f); // the guard repeats the last point
    EXPECT_EQ(loaded.GetName(), "Curve");
    EXPECT_EQ(loaded.GetDisplayName(), "Curve");
}

TEST(ControlSignalMapperXml, ReadsTheNumbersOfTheTextAndSkipsOtherWords)
{
    ControlSignalMapper mapper;
    ASSERT_TRUE(Load(mapper, R"(<ControlSignalMapper Name="M" Discreet="1">  0 0.5  word 1 </ControlSignalMapper>)",
                     ElementLoadContext::currentLayout));
    // Three numbers give four points, as loading appends the guard. The XML attribute for the
    // discrete switch is spelled Discreet, and stored text depends on that spelling.
    EXPECT_EQ(mapper.GetPoints(), (std::vector<float> { 0.0f, 0.5f, 1.0f, 1.0f }));
    EXPECT_TRUE(mapper.IsDiscrete());
    EXPECT_EQ(mapper.GetDisplayName(), "M"); // an empty display name takes the instance name
}

TEST(ControlSignalMapperXml, WithoutTextTheTableStays)
{
    ControlSignalMapper mapper;
    mapper.SetPoints({ 0.25f, 0.75f, 0.75f });
    ASSERT_TRUE(Load(mapper, R"(<ControlSignalMapper Name="M" DisplayName="Shown" Max="0.5"/>)",
                     ElementLoadContext::currentLayout));
    // No guard is appended when there is no text: the three points stay three.
    EXPECT_EQ(mapper.GetPoints(), (std::vector<float> { 0.25f, 0.75f, 0.75f }));
    EXPECT_EQ(mapper.GetDisplayName(), "Shown");
    EXPECT_EQ(mapper.GetMax(), 0.5f);
}

TEST(ControlSignalMapperXml, LegacyRatiosAndSwitches)
{
    struct Case
    {
        const char* attributes;
        float min;
        float max;
        bool integer;
        bool discrete;
    };
    // A missing or unreadable ratio counts as 0, and NegRatio changes sign on the way in: 0.5
    // becomes min -0.5. A switch is off only for the exact text false, so False, 0 and a missing
    // attribute all leave it on.
    const Case cases[] = {
        { "", -0.0f, 0.0f, true, true },
        { R"(NegRatio="0.5" PosRatio="2")", -0.5f, 2.0f, true, true },
        { R"(NegRatio="x" PosRatio="3" Integer="true" Discreet="1")", -0.0f, 3.0f, true, true },
        { R"(Integer="false" Discreet="false")", -0.0f, 0.0f, false, false },
        { R"(Integer="False" Discreet="0")", -0.0f, 0.0f, true, true },
    };

    for (const Case& c : cases)
    {
        ControlSignalMapper mapper;
        const std::string text = std::string("<ControlSignalMapper Name=\"Old\" ") + c.attributes
                                 + ">0 0.5 1</ControlSignalMapper>";
        ASSERT_TRUE(Load(mapper, text, ElementLoadContext::legacyLayout)) << text;
        // -0.0f and 0.0f compare equal, so the sign of a zero min is not tested.
        EXPECT_EQ(mapper.GetMin(), c.min) << text;
        EXPECT_EQ(mapper.GetMax(), c.max) << text;
        EXPECT_EQ(mapper.IsInteger(), c.integer) << text;
        EXPECT_EQ(mapper.IsDiscrete(), c.discrete) << text;
    }

    // Without ratios every output is 0.
    ControlSignalMapper silent;
    ASSERT_TRUE(Load(silent, R"(<ControlSignalMapper Name="Old">0 0.5 1</ControlSignalMapper>)",
                     ElementLoadContext::legacyLayout));
    // None of the points is negative, so only max applies, and it is 0 without PosRatio.
    EXPECT_EQ(Map(silent, 0.6f, false), 0.0f);
    EXPECT_EQ(Map(silent, -1.0f, true), 0.0f);
}

} // namespace
} // namespace qel::test
