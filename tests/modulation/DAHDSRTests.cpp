/*
 * Checks the DAHDSR envelope by the levels it renders, by how parameter ids and names map onto its
 * points, and by its XML in the current and the older layout. Rendering tests set parameters
 * first, then drive an EnvelopePlayer through NoteOn, RenderFor and NoteOff and read the timeline
 * it recorded. XML tests save into a document and inspect its root, or pass text through Load,
 * which hands the parsed root to LoadFromXml with a layout version. Named parameters appear as
 * points of the MultiPointEnvelope base, so several tests write by id and read back a point.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <tinyxml2.h>

#include "MultiPointEnvelopeTestsSupport.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

QEL_DECLARE_ELEMENT(DAHDSR)

namespace qel::test
{
namespace
{

// Ids of the stage parameters such as attackTime and sustainLevel. Velocity amount, retrigger and
// the per-point step ids belong to the base class and come from DAHDSRBaseIds.
const DAHDSR::ParameterIds& DAHDSRIds()
{
    return DAHDSR::GetParameterIds();
}

const MultiPointEnvelope::ParameterIds& DAHDSRBaseIds()
{
    return MultiPointEnvelope::GetParameterIds();
}

// The position is not range-checked here; the mapping test uses positions up to 13.
std::uint32_t Generic(std::uint32_t position)
{
    return ElementParameterIds::Get().generic[position];
}

/** Loads the envelope from XML text, in the current or the older layout. */
std::shared_ptr<DAHDSR> Load(const char* text, int version = ElementLoadContext::currentLayout)
{
    tinyxml2::XMLDocument document;
    // A fatal ASSERT cannot be used in a function that returns a value. The text must be
    // well-formed with a root element, because the root is dereferenced right after.
    EXPECT_EQ(document.Parse(text), tinyxml2::XML_SUCCESS);
    // Attribute returns null when Name is absent, and the constructor then gets an empty name.
    const char* name = document.RootElement()->Attribute("Name");
    auto envelope = std::make_shared<DAHDSR>(name != nullptr ? name : "");
    ElementLoadContext context;
    envelope->LoadFromXml(*document.RootElement(), context, version);
    return envelope;
}

//==================================================================================================
// Shape

class DAHDSRShape : public ::testing::TestWithParam<RenderSetup>
{
};

TEST_P(DAHDSRShape, DefaultsHoldFullLevelAndFadeOutInFiftyMilliseconds)
{
    DAHDSR envelope("Amp");
    EnvelopePlayer player(envelope, GetParam());
    player.NoteOn(127);
    player.RenderFor(0.2);
    for (const float v : player.timeline)
        ASSERT_EQ(v, 1.0f) << "at the sustain level from the first sub-block";

    // RenderFor appends to the timeline, so its size now is the index of the first frame rendered
    // after the note-off.
    const std::uint64_t releaseFrame = player.timeline.size();
    player.NoteOff();
    player.RenderFor(0.1);
    const auto silent = player.FirstFrame(releaseFrame, [](float v) { return v == 0.0f; });
    // At 48000 Hz the default release of 0.05 s is 2400 frames, give or take 64. Both operands are
    // signed, so a zero found too early gives a negative difference rather than a huge unsigned
    // one.
    EXPECT_NEAR(static_cast<double>(silent - static_cast<std::int64_t>(releaseFrame)), 0.05 * GetParam().sampleRate,
                64.0);
    EXPECT_TRUE(player.IsFinished());
    EXPECT_EQ(player.timeline.back(), 0.0f);
}

// Runs the shape test once per render setup. gtest requires the generated names to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Grid, DAHDSRShape, ::testing::ValuesIn(GetRenderSetups()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// The settings put the stage borders at 0.2 s (end of delay), 1.2 s (peak), 1.5 s (end of hold)
// and 2.0 s (sustain reached). The probes at 0.19, 0.7, 1.3, 1.75 and 2.5 s each fall inside a
// different stage.
TEST(DAHDSREnvelope, DelayAttackHoldDecayAndSustainFollowTheirParameters)
{
    DAHDSR envelope("Amp");
    envelope.SetFloatParameter(DAHDSRIds().delayTime, 0.2f);
    envelope.SetFloatParameter(DAHDSRIds().attackTime, 1.0f);
    envelope.SetFloatParameter(DAHDSRIds().holdTime, 0.3f);
    envelope.SetFloatParameter(DAHDSRIds().decayTime, 0.5f);
    envelope.SetFloatParameter(DAHDSRIds().sustainLevel, 0.4f);

    EnvelopePlayer player(envelope, 48000.0f);
    player.NoteOn();
    player.RenderFor(3.0);

    EXPECT_EQ(player.At(0.19), 0.0f) << "silent for the delay";
    EXPECT_NEAR(player.At(0.7), 0.5f, 0.01f) << "straight attack, half-way";
    EXPECT_NEAR(player.At(1.3), 1.0f, 0.001f) << "hold";
    // 0.25 s into a decay of 0.5 s from 1 to 0.4: 1 - 0.6 * 0.5 = 0.7.
    EXPECT_NEAR(player.At(1.75), 0.7f, 0.01f) << "half-way down the decay";
    EXPECT_FLOAT_EQ(player.At(2.5), 0.4f);
    EXPECT_FALSE(player.IsFinished());
}

TEST(DAHDSREnvelope, WithoutSustainTheNoteOffChangesNothing)
{
    DAHDSR envelope("Amp");
    envelope.SetFloatParameter(DAHDSRIds().sustainLevel, 0.5f);
    // With sustain switched off the voice keeps its level and does not finish. The default release
    // lasts 0.05 s, so the 0.5 s rendered after the note-off would end at 0 if a release ran.
    envelope.SetSustainEnabled(false);
    EnvelopePlayer player(envelope, 48000.0f);
    player.NoteOn();
    player.RenderFor(0.1);
    player.NoteOff();
    player.RenderFor(0.5);
    EXPECT_FLOAT_EQ(player.timeline.back(), 0.5f);
    EXPECT_FALSE(player.IsFinished());
}

TEST(DAHDSREnvelope, ReleasedWithinItsOwnStartItPlaysThroughItsPointsIntoTheRelease)
{
    // A release trigger's envelope: the release would start from the 0 of the note-on.
    struct Case
    {
        const char* name;
        float attack;
        std::vector<std::pair<double, float>> expected; // (seconds, level)
    };
    // In the second case the attack peaks at 0.1 s, the decay reaches 0.5 at 0.2 s and the release
    // of 0.2 s ends at 0.4 s, so 0.3 s lies half-way down at 0.25. In the first case the release
    // starts at once from 1 and is at 0.5 after 0.1 s.
    const Case cases[] {
        { "attack 0: the release from full level", 0.0f, { { 0.0, 1.0f }, { 0.1, 0.5f }, { 0.25, 0.0f } } },
        { "attack 0.1 s, then decay to 0.5 and release",
          0.1f,
          { { 0.05, 0.5f }, { 0.1, 1.0f }, { 0.15, 0.75f }, { 0.3, 0.25f }, { 0.45, 0.0f } } },
    };
    for (const Case& c : cases)
    {
        DAHDSR envelope("Amp");
        envelope.SetFloatParameter(DAHDSRIds().attackTime, c.attack);
        // The attack value also selects the other stages: 0 gives no decay and a sustain of 1,
        // while 0.1 gives a decay of 0.1 s down to 0.5.
        envelope.SetFloatParameter(DAHDSRIds().decayTime, c.attack);
        envelope.SetFloatParameter(DAHDSRIds().sustainLevel, c.attack > 0.0f ? 0.5f : 1.0f);
        envelope.SetFloatParameter(DAHDSRIds().releaseTime, 0.2f);
        EnvelopePlayer player(envelope, 48000.0f);
        player.NoteOn(127);
        // Has to come after NoteOn and before the first render, so that the release arrives while
        // the level is still that of the note's start.
        player.ReleaseWithinStart();
        player.RenderFor(0.6);
        for (const auto& [seconds, level] : c.expected)
            EXPECT_NEAR(player.At(seconds), level, 0.02f) << c.name << " at " << seconds << " s";
        EXPECT_TRUE(player.IsFinished()) << c.name;
    }
}

//==================================================================================================
// Parameters

TEST(DAHDSRParameters, GenericAndStepIdsMapToTheNamedParameters)
{
    // MapParameterId translates a generic or step id into the named id for the same value and
    // hands back an id unchanged when there is no such name, as for Generic(13) and stepLevel[1].
    DAHDSR envelope("Amp");
    EXPECT_EQ(envelope.MapParameterId(Generic(0)), DAHDSRBaseIds().velocityAmount);
    EXPECT_EQ(envelope.MapParameterId(Generic(3)), DAHDSRIds().attackCurve);
    EXPECT_EQ(envelope.MapParameterId(Generic(4)), DAHDSRIds().attackTime);
    EXPECT_EQ(envelope.MapParameterId(Generic(8)), DAHDSRIds().sustainLevel);
    EXPECT_EQ(envelope.MapParameterId(Generic(12)), DAHDSRBaseIds().noteOffRetrigger);
    EXPECT_EQ(envelope.MapParameterId(Generic(13)), Generic(13));
    EXPECT_EQ(envelope.MapParameterId(DAHDSRBaseIds().stepTime[1]), DAHDSRIds().attackTime);
    EXPECT_EQ(envelope.MapParameterId(DAHDSRBaseIds().stepLevel[3]), DAHDSRIds().sustainLevel);
    EXPECT_EQ(envelope.MapParameterId(DAHDSRBaseIds().stepLevel[1]), DAHDSRBaseIds().stepLevel[1]);

    // The setter goes through the same mapping: generic position 4 is the attack time, which is
    // stored as the time of point 1.
    envelope.SetFloatParameter(Generic(4), 0.25f);
    EXPECT_FLOAT_EQ(envelope.GetPoint(1).time, 0.25f);
    envelope.SetFloatParameter(DAHDSRBaseIds().stepLevel[2], 0.75f);
    EXPECT_FLOAT_EQ(envelope.GetPoint(2).level, 0.75f) << "unnamed point values keep their step names";
}

TEST(DAHDSRParameters, OlderEditorNamesFindTheAttackAndDecayTimes)
{
    DAHDSR envelope("Amp");
    EXPECT_EQ(envelope.GetParameterIdByName("ReleaseTime"), DAHDSRIds().releaseTime);
    // The step numbers in these older names are not point indexes: the attack is step 0 here but
    // point 1 in the list.
    EXPECT_EQ(envelope.GetParameterIdByName("EnvStep0>Time"), DAHDSRIds().attackTime);
    EXPECT_EQ(envelope.GetParameterIdByName("EnvStep2>Time"), DAHDSRIds().decayTime);
    // An id of 0 means that the name is unknown.
    EXPECT_EQ(envelope.GetParameterIdByName("EnvStep1>Time"), 0u);
}

TEST(DAHDSRParameters, LegacyDefaultsAreTheImportersCurvesAndVelocityAmount)
{
    // These defaults differ from those an older document takes on loading: the attack curve is 0.5
    // here and 0 there, the velocity amount 0.83 here and 0.8 there. A change to one set must not
    // leak into the other.
    const auto envelope = DAHDSR::CreateWithLegacyDefaults("Amp. Env");
    EXPECT_EQ(envelope->GetName(), "Amp. Env");
    EXPECT_FLOAT_EQ(envelope->GetFloatParameter(DAHDSRIds().attackCurve), 0.5f);
    EXPECT_FLOAT_EQ(envelope->GetFloatParameter(DAHDSRIds().decayCurve), -0.97f);
    EXPECT_FLOAT_EQ(envelope->GetFloatParameter(DAHDSRIds().releaseCurve), -0.97f);
    EXPECT_FLOAT_EQ(envelope->GetFloatParameter(DAHDSRBaseIds().velocityAmount), 0.83f);
}

TEST(DAHDSRParameters, VelocityAmountIsShownAsPercentAndDecibels)
{
    // Both texts agree with -20 * log10(1 - amount): for 0.5 that is 6.02, shown as 6.0.
    EXPECT_EQ(MultiPointEnvelope::VelocityAmountText(0.5f), "50.0% (6.0dB)");
    // An amount of 0 gives -20 * log10(1), a negative zero, and the text keeps its sign.
    EXPECT_EQ(MultiPointEnvelope::VelocityAmountText(0.0f), "0.0% (-0.0dB)");
}

TEST(DAHDSRParameters, TheFactoryCreatesItUnderBothNames)
{
    ElementFactory factory;
    ASSERT_TRUE(element_types::DAHDSR.Register(factory));
    // AHDSR is the root name written in the older layout. It creates the same class, which still
    // reports DAHDSR as its type.
    for (const char* name : {"DAHDSR", "AHDSR"})
    {
        const auto created = factory.Create(String(name));
        ASSERT_NE(created, nullptr) << name;
        EXPECT_NE(dynamic_cast<DAHDSR*>(created.get()), nullptr);
        EXPECT_EQ(created->GetTypeName(), "DAHDSR");
        EXPECT_EQ(created->GetName(), "");
    }
}

//==================================================================================================
// XML

TEST(DAHDSRXml, NamedValuesTravelAsAttributesAndStepValuesDoNot)
{
    DAHDSR envelope("Amp");
    envelope.SetFloatParameter(DAHDSRIds().attackTime, 0.25f);
    envelope.SetFloatParameter(DAHDSRIds().sustainLevel, 0.4f);
    envelope.SetIntParameter(DAHDSRBaseIds().retrigger, MultiPointEnvelope::legato);

    tinyxml2::XMLDocument document;
    ElementSaveContext save;
    envelope.SaveToXml(document, save);
    const tinyxml2::XMLElement* xml = document.RootElement();
    ASSERT_NE(xml, nullptr);
    EXPECT_STREQ(xml->Name(), "DAHDSR");
    EXPECT_FLOAT_EQ(xml->FloatAttribute("AttackTime"), 0.25f);
    EXPECT_EQ(xml->Attribute("StepLevel0"), nullptr);
    // The attribute is left out while the flag is off, since its mere presence switches the flag
    // on when loading.
    EXPECT_EQ(xml->Attribute("ShouldFakeTridexReleaseTriggerBug"), nullptr);
    EXPECT_EQ(xml->FirstChildElement(), nullptr) << "no sections of an empty element";

    tinyxml2::XMLPrinter printer;
    // Printing and parsing again sends the values through real text, so the reload also covers
    // number formatting.
    document.Print(&printer);
    const auto loaded = Load(printer.CStr());
    // The attack time comes back in point 1 and the sustain level in point 3.
    EXPECT_FLOAT_EQ(loaded->GetPoint(1).time, 0.25f);
    EXPECT_FLOAT_EQ(loaded->GetPoint(3).level, 0.4f);
    EXPECT_EQ(loaded->GetTriggerMode(), MultiPointEnvelope::legato);
    EXPECT_FALSE(loaded->HasLegacyReleaseFlag());
}

TEST(DAHDSRXml, TheOlderLayoutIsAnAHDSRElement)
{
    DAHDSR envelope("Amp");
    envelope.SetLegacyReleaseFlag(true);
    tinyxml2::XMLDocument document;
    ElementSaveContext save;
    // Selects the older layout and therefore has to be set before SaveToXml.
    save.flatLayout = true;
    envelope.SaveToXml(document, save);

    const tinyxml2::XMLElement* xml = document.RootElement();
    EXPECT_STREQ(xml->Name(), "AHDSR");
    EXPECT_STREQ(xml->Attribute("EnableReTrigger"), "1");
    EXPECT_STREQ(xml->Attribute("Version"), "1");
    EXPECT_EQ(xml->Attribute("Retrigger"), nullptr);
    // The flag is on, yet the older layout does not write it. Loading that layout turns it on
    // again, as the test of older documents shows.
    EXPECT_EQ(xml->Attribute("ShouldFakeTridexReleaseTriggerBug"), nullptr);
}

TEST(DAHDSRXml, TheLegacyReleaseFlagIsSetByTheAttributeWhateverItsValue)
{
    // The value 0 does not switch the flag off, because presence alone counts; saving then writes
    // it as 1.
    const auto envelope = Load(R"(<DAHDSR Name="Amp" ShouldFakeTridexReleaseTriggerBug="0"/>)");
    EXPECT_TRUE(envelope->HasLegacyReleaseFlag());

    tinyxml2::XMLDocument document;
    ElementSaveContext save;
    envelope->SaveToXml(document, save);
    EXPECT_STREQ(document.RootElement()->Attribute("ShouldFakeTridexReleaseTriggerBug"), "1");
}

TEST(DAHDSRXml, APitchEnvelopeOfACurrentDocumentIgnoresNoteOffs)
{
    // Apart from the sustain level the text holds just the name, and the envelope loads without a
    // release point. The voice therefore stays at 0.5 for 0.2 s after the note-off, four times the
    // default release.
    const auto envelope = Load(R"(<DAHDSR Name="Pitch Env" SustainLevel="0.5"/>)");
    EXPECT_FALSE(envelope->GetReleasePoint().has_value());

    EnvelopePlayer player(*envelope, 48000.0f);
    player.NoteOn();
    player.RenderFor(0.1);
    player.NoteOff();
    player.RenderFor(0.2);
    EXPECT_FLOAT_EQ(player.timeline.back(), 0.5f);
}

TEST(DAHDSRXml, OlderDocumentsTakeTheirDefaults)
{
    struct Case
    {
        const char* text;
        float attackCurve, decayCurve, releaseTime, velocityAmount, sustainLevel;
        // Whether the loaded envelope has a release point.
        bool release;
    };
    // Stored attributes win over the defaults, as ReleaseTime 1.5 over 0.05. The velocity amount
    // of the pitch rows is the exception: a stored 0.6 becomes 0, while a missing attribute gives
    // 0.8. The decay curve defaults to -0.97 in the amplitude rows and to 0 in the pitch rows.
    const Case cases[] = {
        {R"(<AHDSR Name="Amp. Env"/>)", 0.0f, -0.97f, 0.05f, 0.8f, 1.0f, true},
        {R"(<AHDSR Name="Amp. Env" AttackCurve="0.3" ReleaseTime="1.5" VelocityAmount="0.2"/>)", 0.3f, -0.97f, 1.5f,
         0.2f, 1.0f, true},
        // An older pitch envelope never follows velocity, whatever it stored.
        {R"(<AHDSR Name="Pitch Env" VelocityAmount="0.6"/>)", 0.0f, 0.0f, 0.05f, 0.0f, 0.0f, false},
        {R"(<AHDSR Name="Pitch Env"/>)", 0.0f, 0.0f, 0.05f, 0.8f, 0.0f, false},
        {R"(<AHDSR Name="Filter" DecayCurve="0.1" ReleaseTime="2"/>)", 0.0f, 0.1f, 2.0f, 0.8f, 1.0f, true},
    };

    for (const Case& c : cases)
    {
        // The layout has to be named, since Load assumes the current one.
        const auto envelope = Load(c.text, ElementLoadContext::legacyLayout);
        EXPECT_FLOAT_EQ(envelope->GetFloatParameter(DAHDSRIds().attackCurve), c.attackCurve) << c.text;
        EXPECT_FLOAT_EQ(envelope->GetFloatParameter(DAHDSRIds().decayCurve), c.decayCurve) << c.text;
        EXPECT_FLOAT_EQ(envelope->GetFloatParameter(DAHDSRIds().releaseTime), c.releaseTime) << c.text;
        EXPECT_FLOAT_EQ(envelope->GetFloatParameter(DAHDSRBaseIds().velocityAmount), c.velocityAmount) << c.text;
        EXPECT_FLOAT_EQ(envelope->GetFloatParameter(DAHDSRIds().sustainLevel), c.sustainLevel) << c.text;
        EXPECT_EQ(envelope->GetReleasePoint().has_value(), c.release) << c.text;
        // None of these texts carries the attribute, so the older layout itself turns the flag on.
        EXPECT_TRUE(envelope->HasLegacyReleaseFlag());
    }
}

} // namespace
} // namespace qel::test
