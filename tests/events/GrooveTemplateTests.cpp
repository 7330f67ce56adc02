#include <gtest/gtest.h>

#include <tinyxml2.h>

#include "engine/events/GrooveTemplate.h"

namespace qel
{
namespace
{

GrooveTemplate Swing()
{
    GrooveTemplate groove(16, 16.0);
    groove.SetTimeShift(1, 0.5);
    return groove;
}

struct ShiftCase
{
    double beats;
    double depth;
    double expected;
};

TEST(GrooveTemplate, ShiftsPositionsByInterpolatedStepOffsets)
{
    const GrooveTemplate groove = Swing();
    for (const ShiftCase& c : {ShiftCase {0.25, 1.0, 0.375}, ShiftCase {0.125, 1.0, 0.1875}, ShiftCase {0.25, 0.0, 0.25},
                               ShiftCase {0.25, 0.5, 0.3125}, ShiftCase {0.5, 1.0, 0.5}, ShiftCase {4.25, 1.0, 4.375}})
        EXPECT_DOUBLE_EQ(groove.ApplyTimeShift(c.beats, c.depth), c.expected) << c.beats << " depth " << c.depth;
}

TEST(GrooveTemplate, WrapsStepsAndIndices)
{
    GrooveTemplate four(4, 16.0);
    four.SetTimeShift(0, 0.25);
    // Step 4 (one beat) is step 0 again.
    EXPECT_DOUBLE_EQ(four.ApplyTimeShift(1.0, 1.0), 1.0 + 0.25 * 4.0 / 16.0);

    GrooveTemplate sixteen(16, 16.0);
    sixteen.SetTimeShift(17, 0.5);
    EXPECT_DOUBLE_EQ(sixteen.GetStep(1).timeShift, 0.5);
}

TEST(GrooveTemplate, XmlRoundTripAndStepChildrenWinOverCount)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* owner = document.NewElement("Owner");
    document.InsertEndChild(owner);
    GrooveTemplate groove = Swing();
    groove.SetVelocityShift(3, -0.25);
    groove.SaveToXml(*owner);

    GrooveTemplate loaded(2, 8.0);
    ASSERT_TRUE(loaded.LoadFromXml(*owner));
    EXPECT_EQ(loaded.GetNumSteps(), 16u);
    EXPECT_DOUBLE_EQ(loaded.GetResolution(), 16.0);
    EXPECT_DOUBLE_EQ(loaded.GetStep(1).timeShift, 0.5);
    EXPECT_DOUBLE_EQ(loaded.GetStep(3).velocityShift, -0.25);

    tinyxml2::XMLDocument more;
    more.Parse(R"(<Owner><GrooveTemplate numSteps="4"><Step timeShift="0.1"/><Step/><Step/><Step/><Step/>)"
               R"(<Step timeShift="bad" velocityShift="0.5"/></GrooveTemplate></Owner>)");
    ASSERT_TRUE(loaded.LoadFromXml(*more.RootElement()));
    EXPECT_EQ(loaded.GetNumSteps(), 6u);
    EXPECT_DOUBLE_EQ(loaded.GetResolution(), 16.0);
    EXPECT_DOUBLE_EQ(loaded.GetStep(0).timeShift, 0.1);
    EXPECT_DOUBLE_EQ(loaded.GetStep(5).timeShift, 0.0);
    EXPECT_DOUBLE_EQ(loaded.GetStep(5).velocityShift, 0.5);

    tinyxml2::XMLDocument none;
    none.Parse("<Owner/>");
    EXPECT_FALSE(loaded.LoadFromXml(*none.RootElement()));
    EXPECT_EQ(loaded.GetNumSteps(), 6u);
}

} // namespace
} // namespace qel
