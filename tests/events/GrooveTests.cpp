// The groove element: created by name, its parameters, its template in the element's XML and the
// position shift the sequencers ask of it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EventXmlSupport.h"
#include "engine/events/EventElementTypes.h"
#include "engine/events/Groove.h"
#include "engine/parameters/ElementFactory.h"

namespace qel
{
namespace
{

std::shared_ptr<Groove> CreateGroove()
{
    RegisterBuiltInElementTypes({&RegisterEventElementTypes});
    return std::dynamic_pointer_cast<Groove>(ElementFactory::Instance().Create("Groove"));
}

TEST(Groove, IsCreatedByNameWithAFlatTemplateAndFullDepths)
{
    const auto groove = CreateGroove();
    ASSERT_NE(groove, nullptr);
    EXPECT_EQ(groove->GetTypeName(), "Groove");
    EXPECT_EQ(groove->GetPositionDepth(), 1.0f);
    EXPECT_EQ(groove->GetVelocityDepth(), 1.0f);
    EXPECT_TRUE(groove->GetGroovePath().IsEmpty());
    EXPECT_EQ(groove->GetTemplate().GetNumSteps(), 16u);
    EXPECT_EQ(groove->GetTemplate().GetResolution(), 16.0);
    EXPECT_EQ(groove->ShiftPosition(0.25, 1.0), 0.25);
}

TEST(Groove, DepthsEmitTheChangeSignalAndThePathIsOnlyStored)
{
    const auto groove = CreateGroove();
    ASSERT_NE(groove, nullptr);
    int changes = 0;
    groove->changed.Connect(&changes, [&changes] { ++changes; });
    const Groove::ParameterIds& ids = Groove::RegisterParameters();

    groove->SetFloatParameter(ids.positionDepth, 0.25f);
    EXPECT_EQ(groove->GetPositionDepth(), 0.25f);
    EXPECT_EQ(changes, 1);
    groove->SetFloatParameter(ids.velocityDepth, 0.5f);
    EXPECT_EQ(groove->GetVelocityDepth(), 0.5f);
    EXPECT_EQ(changes, 2);

    groove->SetStringParameter(ids.path, "Grooves\\Swing\\16th");
    EXPECT_EQ(groove->GetGroovePath().GetString(), "Grooves/Swing/16th");
    EXPECT_EQ(changes, 2);
}

TEST(Groove, TemplateTravelsInTheElementXml)
{
    const auto groove = CreateGroove();
    ASSERT_NE(groove, nullptr);
    // A swing of half a sixteenth on every second sixteenth.
    const std::string swing = R"(<Groove><GrooveTemplate numSteps="2" resolution="16">)"
                              R"(<Step timeShift="0" velocityShift="0"/><Step timeShift="0.5" velocityShift="-0.25"/>)"
                              R"(</GrooveTemplate></Groove>)";
    ASSERT_TRUE(test::LoadElement(*groove, swing));
    EXPECT_EQ(groove->GetTemplate().GetNumSteps(), 2u);
    EXPECT_DOUBLE_EQ(groove->ShiftPosition(0.25, 1.0), 0.375);
    EXPECT_DOUBLE_EQ(groove->ShiftPosition(0.25, 0.5), 0.3125);
    EXPECT_DOUBLE_EQ(groove->TimeShiftAt(0.25, 16.0), 0.5);
    EXPECT_DOUBLE_EQ(groove->VelocityShiftAt(0.25), -0.25);

    const std::string saved = test::SaveElement(*groove);
    const auto again = CreateGroove();
    ASSERT_TRUE(test::LoadElement(*again, saved)) << saved;
    EXPECT_EQ(test::SaveElement(*again), saved);
    EXPECT_DOUBLE_EQ(again->ShiftPosition(0.25, 1.0), 0.375);

    // An element without a template keeps the one it has.
    ASSERT_TRUE(test::LoadElement(*again, "<Groove/>"));
    EXPECT_DOUBLE_EQ(again->ShiftPosition(0.25, 1.0), 0.375);
}

TEST(Groove, TemplateLoadedWithoutStepsShiftsNothing)
{
    const auto groove = CreateGroove();
    ASSERT_NE(groove, nullptr);
    ASSERT_TRUE(test::LoadElement(*groove, R"(<Groove><GrooveTemplate numSteps="0"/></Groove>)"));
    for (const double beats : {0.0, 0.25, 3.3, 1000.0})
    {
        EXPECT_EQ(groove->ShiftPosition(beats, 1.0), beats);
        EXPECT_EQ(groove->TimeShiftAt(beats, 16.0), 0.0);
        EXPECT_EQ(groove->VelocityShiftAt(beats), 0.0);
    }
}

} // namespace
} // namespace qel
