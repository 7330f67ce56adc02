#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tinyxml2.h>

#include "EnvelopeVoiceDriver.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/modulation/AHD.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "support/AllocationCounter.h"

QEL_DECLARE_ELEMENT(AHD)

namespace qel::test
{
namespace
{

const AHD::ParameterIds& AHDIds()
{
    return AHD::RegisterParameters();
}

const MultiPointEnvelope::ParameterIds& AHDBaseIds()
{
    return MultiPointEnvelope::GetParameterIds();
}

class AHDShape : public ::testing::TestWithParam<float>
{
};

// Attack 0 s: at the velocity factor at once; hold 1 s; decay to 0 in 0.1 s; finished.
TEST_P(AHDShape, AFreshEnvelopeHoldsOneSecondAndDecaysInATenth)
{
    const float rate = GetParam();
    AHD envelope("Env");
    EnvelopeVoiceDriver driver(envelope, rate);
    driver.NoteOn();
    driver.RenderFor(1.5);

    EXPECT_FLOAT_EQ(driver.At(0.0), 1.0f);
    EXPECT_FLOAT_EQ(driver.At(0.5), 1.0f);
    EXPECT_FLOAT_EQ(driver.At(0.99), 1.0f);
    // A straight decay passes half way at 1.05 s (one sub-block of tolerance).
    EXPECT_NEAR(driver.At(1.05), 0.5f, 32.0f / (0.1f * rate) + 1e-4f);
    EXPECT_EQ(driver.At(1.11), 0.0f);
    EXPECT_EQ(driver.At(1.4), 0.0f);
    EXPECT_TRUE(driver.IsFinished());

    // The decay reaches 0 within a sub-block of 1.1 s.
    const double end = driver.FirstTime(1.0, [](float v) { return v == 0.0f; });
    EXPECT_NEAR(end, 1.1, 2.0 * 32.0 / rate);

    for (const float v : driver.timeline)
    {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    EXPECT_TRUE(std::is_sorted(driver.timeline.rbegin(), driver.timeline.rend()));
}

INSTANTIATE_TEST_SUITE_P(Rates, AHDShape, ::testing::Values(44100.0f, 48000.0f, 96000.0f));

TEST(AHDEnvelope, ANoteOffDuringTheHoldChangesNothing)
{
    AHD held("Held");
    AHD released("Released");
    EnvelopeVoiceDriver heldDriver(held, 48000.0f);
    EnvelopeVoiceDriver releasedDriver(released, 48000.0f);
    heldDriver.NoteOn();
    releasedDriver.NoteOn();

    heldDriver.RenderFor(0.5);
    releasedDriver.RenderFor(0.5);
    releasedDriver.NoteOff();
    heldDriver.RenderFor(1.0);
    releasedDriver.RenderFor(1.0);

    EXPECT_EQ(releasedDriver.timeline, heldDriver.timeline);
    EXPECT_FLOAT_EQ(releasedDriver.At(0.9), 1.0f);
    EXPECT_TRUE(releasedDriver.IsFinished());
}

TEST(AHDEnvelope, ADecayCurveOfMinusOneFallsAtOnceThenCreeps)
{
    AHD envelope("Env");
    envelope.SetFloatParameter(AHDIds().decayCurve, -1.0f);
    envelope.SetFloatParameter(AHDIds().decayTime, 1.0f);
    EnvelopeVoiceDriver driver(envelope, 44100.0f);
    driver.NoteOn();
    driver.RenderFor(2.5);

    // A tenth into the decay more than four fifths of the fall are done (a straight decay would
    // stand at 0.9); half way the value is tiny but not 0.
    EXPECT_LT(driver.At(1.1), 0.2f);
    EXPECT_GT(driver.At(1.5), 0.0f);
    EXPECT_LT(driver.At(1.5), 1e-3f);
    EXPECT_EQ(driver.At(2.1), 0.0f);
}

TEST(AHDEnvelope, VelocityScalesTheLevels)
{
    auto holdLevel = [](float amount, std::int32_t velocity)
    {
        AHD envelope("Env");
        envelope.SetFloatParameter(AHDBaseIds().velocityAmount, amount);
        EnvelopeVoiceDriver driver(envelope, 44100.0f);
        driver.NoteOn(velocity);
        driver.RenderFor(0.5);
        return driver.At(0.4);
    };

    EXPECT_FLOAT_EQ(holdLevel(0.0f, 20), 1.0f);
    EXPECT_FLOAT_EQ(holdLevel(1.0f, 127), 1.0f);
    const float soft = holdLevel(1.0f, 40);
    const float medium = holdLevel(1.0f, 90);
    EXPECT_GT(soft, 0.0f);
    EXPECT_LT(soft, medium);
    EXPECT_LT(medium, 1.0f);
}

TEST(AHDEnvelope, TimesMoveTheSegmentEnds)
{
    AHD envelope("Env");
    envelope.SetFloatParameter(AHDIds().attackTime, 0.2f);
    envelope.SetFloatParameter(AHDIds().holdTime, 0.3f);
    envelope.SetFloatParameter(AHDIds().decayTime, 0.5f);
    EnvelopeVoiceDriver driver(envelope, 48000.0f);
    driver.NoteOn();
    driver.RenderFor(1.2);

    const double tolerance = 2.0 * 32.0 / 48000.0;
    EXPECT_NEAR(driver.At(0.1), 0.5f, 0.01f);
    EXPECT_NEAR(driver.FirstTime(0.0, [](float v) { return v >= 1.0f; }), 0.2, tolerance);
    EXPECT_NEAR(driver.FirstTime(0.2, [](float v) { return v < 1.0f; }), 0.5, tolerance);
    EXPECT_NEAR(driver.FirstTime(0.5, [](float v) { return v == 0.0f; }), 1.0, tolerance);
}

//==================================================================================================
// Parameters

TEST(AHDParameters, NamedParametersStandForThePointValues)
{
    struct Case
    {
        std::uint32_t id;
        const char* name;
        const char* displayName;
        float min;
        float max;
        float defaultValue;
        bool modulatable;
    };
    const Case cases[] = {
        {AHDIds().attackTime, "AttackTime", "Attack Time", 0.0f, 10.0f, 0.0f, true},
        {AHDIds().attackCurve, "AttackCurve", "Attack Curve", -1.0f, 1.0f, 0.0f, false},
        {AHDIds().holdTime, "HoldTime", "Hold Time", 0.0f, 10.0f, 1.0f, true},
        {AHDIds().decayTime, "DecayTime", "Decay Time", 0.0f, 30.0f, 0.1f, true},
        {AHDIds().decayCurve, "DecayCurve", "Decay Curve", -1.0f, 1.0f, 0.0f, false},
    };
    AHD envelope("Env");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto* info = envelope.GetFloatParameterInfo(c.id);
        ASSERT_NE(info, nullptr);
        const auto& d = info->GetTypedDescription();
        EXPECT_EQ(d.GetName(), c.name);
        EXPECT_EQ(d.GetDisplayName(), c.displayName);
        EXPECT_EQ(d.GetMin(), c.min);
        EXPECT_EQ(d.GetMax(), c.max);
        EXPECT_FLOAT_EQ(d.GetDefault(), c.defaultValue);
        EXPECT_FLOAT_EQ(envelope.GetFloatParameter(c.id), c.defaultValue);
        EXPECT_TRUE(d.HasFlag(ParameterFlags::Saved));
        EXPECT_EQ(d.NeedsModulationEnvelope(), c.modulatable);
        EXPECT_EQ(envelope.GetParameterEnvelope(c.id) != nullptr, c.modulatable);
    }

    envelope.SetFloatParameter(AHDIds().holdTime, 0.5f);
    EXPECT_FLOAT_EQ(envelope.GetPoint(1).time, 0.5f);
    // The generic point ids reach the same values.
    envelope.SetFloatParameter(AHDBaseIds().stepTime[1], 0.25f);
    EXPECT_FLOAT_EQ(envelope.GetFloatParameter(AHDIds().holdTime), 0.25f);
    envelope.SetFloatParameter(AHDBaseIds().stepCurve[2], -0.5f);
    EXPECT_FLOAT_EQ(envelope.GetPoint(2).curve, -0.5f);
    envelope.SetFloatParameter(AHDBaseIds().stepLevel[1], 0.8f);
    EXPECT_FLOAT_EQ(envelope.GetPoint(1).level, 0.8f);
}

TEST(AHDParameters, GenericAndPointIdsMapToTheTable)
{
    AHD envelope("Env");
    const auto& generic = ElementParameterIds::Get().generic;
    const std::uint32_t expected[] = {AHDBaseIds().velocityAmount, AHDBaseIds().velocitySens, AHDIds().attackTime,
                                      AHDIds().attackCurve,        AHDIds().holdTime,         AHDIds().decayTime,
                                      AHDIds().decayCurve,         AHDBaseIds().retrigger,    AHDBaseIds().noteOffRetrigger};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(envelope.MapParameterId(generic[i]), expected[i]) << i;
    EXPECT_EQ(envelope.MapParameterId(generic[9]), generic[9]);

    EXPECT_EQ(envelope.MapParameterId(AHDBaseIds().stepTime[0]), AHDIds().attackTime);
    EXPECT_EQ(envelope.MapParameterId(AHDBaseIds().stepCurve[0]), AHDIds().attackCurve);
    EXPECT_EQ(envelope.MapParameterId(AHDBaseIds().stepTime[1]), AHDIds().holdTime);
    EXPECT_EQ(envelope.MapParameterId(AHDBaseIds().stepTime[2]), AHDIds().decayTime);
    EXPECT_EQ(envelope.MapParameterId(AHDBaseIds().stepCurve[2]), AHDIds().decayCurve);
    EXPECT_EQ(envelope.MapParameterId(AHDBaseIds().stepLevel[1]), AHDBaseIds().stepLevel[1]);
    EXPECT_EQ(envelope.MapParameterId(AHDBaseIds().stepCurve[1]), AHDBaseIds().stepCurve[1]);
}

TEST(AHDParameters, XmlCarriesTheFiveNamedValues)
{
    AHD written("Env");
    written.SetFloatParameter(AHDIds().attackTime, 0.125f);
    written.SetFloatParameter(AHDIds().decayCurve, 0.5f);

    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* xml = document.NewElement("AHD");
    document.InsertEndChild(xml);
    int version = 0;
    written.WriteProperties(*xml, version);

    for (const char* name : {"AttackTime", "AttackCurve", "HoldTime", "DecayTime", "DecayCurve"})
        EXPECT_NE(xml->Attribute(name), nullptr) << name;
    for (const char* name : {"StepLevel0", "StepLevel1", "StepCurve1", "StepLevel2", "StepTime0"})
        EXPECT_EQ(xml->Attribute(name), nullptr) << name;

    AHD read("Other");
    ASSERT_TRUE(read.ReadProperties(*xml, 0));
    EXPECT_FLOAT_EQ(read.GetPoint(0).time, 0.125f);
    EXPECT_FLOAT_EQ(read.GetPoint(2).curve, 0.5f);
    EXPECT_FLOAT_EQ(read.GetPoint(1).time, 1.0f);
    EXPECT_EQ(read.GetNumPoints(), 3u);
    EXPECT_FALSE(read.HasLoop());
    EXPECT_FALSE(read.GetReleasePoint().has_value());
}

TEST(AHDParameters, TheFactoryCreatesItByTypeName)
{
    ElementFactory factory;
    ASSERT_TRUE(element_types::AHD.Register(factory));
    const auto created = factory.Create(String("AHD"));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetTypeName(), "AHD");
    EXPECT_NE(dynamic_cast<AHD*>(created.get()), nullptr);
}

TEST(AHDEnvelope, RenderingAllocatesNothing)
{
    AHD envelope("Env");
    EnvelopeVoiceDriver driver(envelope, 44100.0f);
    driver.NoteOn();
    driver.RenderFor(0.1);

    const ScopedAllocationCounter counter;
    driver.RenderFor(1.2);
    driver.NoteOff();
    driver.RenderFor(0.1);
    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace
} // namespace qel::test
