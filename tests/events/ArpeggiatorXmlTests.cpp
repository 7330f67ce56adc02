/*
 * Checks how the Arpeggiator is written to and read from XML, and how its parameters appear as
 * text and under older ids. Saved defaults are searched for as attribute strings, while loaded
 * elements are checked through their getters. The last test covers the step count that recording
 * leaves behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "EventXmlSupport.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/events/Arpeggiator.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{
namespace
{

TEST(ArpeggiatorXml, NewElementSavesItsDefaultsAndVersion)
{
    Arpeggiator arp {String()};
    const std::string xml = test::SaveElement(arp);
    // The leading space is part of the search: without it, Mode="0" could also be found inside
    // another attribute whose name ends in Mode.
    for (const char* expected : {" Mode=\"0\"", " TriggerMode=\"1\"", " OctaveMode=\"1\"", " Resolution=\"22\"",
                                 " NumSteps=\"16\"", " StepLength=\"1\"", " ArpVelocityBlend=\"0.5\"",
                                 " GrooveAmount=\"0\"", " StepCCId=\"-1\"", " Step0State=\"1\"", " Step127CC=\"0\"",
                                 " ArpeggiatorVersion=\"2\""})
        EXPECT_NE(xml.find(expected), std::string::npos) << expected;
    // The record switch is a passing state and must not be saved.
    EXPECT_EQ(xml.find("Record"), std::string::npos);
}

struct LegacyCase
{
    const char* xml;
    int resolution;
    int octaveMode;
};

// Without a version attribute the resolution index is translated, 13 to 22 and 16 to 9; from
// version 1 on it stays as written. The octave mode is still derived for version 1: mode 25 gives
// 1, the others here 0, although a new element starts with 1. Version 2 takes both values as
// stored.
TEST(ArpeggiatorXml, OlderVersionsAreConverted)
{
    for (const LegacyCase& c : {LegacyCase {R"(<Arpeggiator Resolution="13" Mode="25"/>)", 22, 1},
                                LegacyCase {R"(<Arpeggiator Resolution="13" Mode="2"/>)", 22, 0},
                                LegacyCase {R"(<Arpeggiator Resolution="16"/>)", 9, 0},
                                LegacyCase {R"(<Arpeggiator ArpeggiatorVersion="1" Resolution="13" Mode="25"/>)", 13, 1},
                                LegacyCase {R"(<Arpeggiator ArpeggiatorVersion="2" Resolution="13" OctaveMode="0"/>)", 13, 0}})
    {
        Arpeggiator arp {String()};
        ASSERT_TRUE(test::LoadElement(arp, c.xml)) << c.xml;
        EXPECT_EQ(arp.GetResolution(), c.resolution) << c.xml;
        EXPECT_EQ(arp.GetOctaveMode(), c.octaveMode) << c.xml;
    }
}

// An index without a text, such as 30, gives an empty string. An older generic id is mapped to its
// present parameter, and a current id comes back unchanged.
TEST(ArpeggiatorXml, ValueTextsAndLegacyIds)
{
    Arpeggiator arp {String()};
    const auto& ids = Arpeggiator::RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    EXPECT_EQ(registry.FindInt(ids.stepCC)->ValueToText(&arp, -1), String("Off"));
    EXPECT_EQ(registry.FindInt(ids.stepCC)->ValueToText(&arp, 7), String("7"));
    EXPECT_EQ(registry.FindInt(ids.resolution)->ValueToText(&arp, 22), String("1/16"));
    EXPECT_EQ(registry.FindInt(ids.resolution)->ValueToText(&arp, 30), String());
    EXPECT_EQ(registry.FindInt(ids.mode)->ValueToText(&arp, 26), String("Mono Bassline"));
    EXPECT_EQ(arp.MapParameterId(ElementParameterIds::Get().GenericBase() + 6), ids.stepLength);
    EXPECT_EQ(arp.MapParameterId(ids.mode), ids.mode);
}

// A record index of 0 means nothing was written, so the 16 steps stay; an index of 5 becomes the
// new count.
TEST(ArpeggiatorXml, RecordOffKeepsTheStepCountWhenNothingWasRecorded)
{
    Arpeggiator arp {String()};
    arp.SetRecord(true);
    arp.SetRecord(false);
    EXPECT_EQ(arp.GetNumSteps(), 16);
    arp.SetRecord(true);
    arp.SetRecordIndex(5);
    arp.SetRecord(false);
    EXPECT_EQ(arp.GetNumSteps(), 5);
}

} // namespace
} // namespace qel
