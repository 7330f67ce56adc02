// Keygroup XML: saving and loading the zone, trigger settings and oscillators, oscillator types
// the registry does not know, the velocity window kept by older layers, the flat layout, and the
// unversioned layout with its release-trigger, bus and pitch-route attributes.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/SignalConnection.h"
#include "engine/parameters/ElementFactory.h"
#include "tests/synth/KeygroupTestSupport.h"

namespace qel::test
{
namespace
{

void RegisterStandIn()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ElementFactory::Instance().Register(
            { "OscillatorStandIn", "OscillatorStandIn",
              [](const String&) -> std::shared_ptr<Element> { return std::make_shared<OscillatorStandIn>(); }, 3, 1, 0 });
    });
}

// Writes the keygroup into document and returns the root element. The element belongs to document,
// so the caller keeps the document alive for as long as it uses the pointer.
tinyxml2::XMLElement* Save(Keygroup& keygroup, tinyxml2::XMLDocument& document, bool flat = false)
{
    ElementSaveContext context;
    context.flatLayout = flat;
    keygroup.SaveToXml(document, context);
    return document.FirstChildElement();
}

// Ownership is as in Save: the returned element lives in document. A parse error is recorded with
// EXPECT, because the ASSERT macros return without a value and so need a void function.
tinyxml2::XMLElement* Parse(tinyxml2::XMLDocument& document, const char* text)
{
    EXPECT_EQ(document.Parse(text), tinyxml2::XML_SUCCESS);
    return document.FirstChildElement();
}

TEST(KeygroupXml, ZoneTriggersAndOscillatorsSurviveARoundTrip)
{
    RegisterStandIn();
    Keygroup original(String("Piano C4"));
    original.SetLowKey(48);
    original.SetHighKey(72);
    original.SetLowKeyFade(5);
    original.SetHighVelocity(100);
    original.SetFadeCurve(1.5f);
    original.SetTriggerMode(4);
    original.SetTriggerRule(2);
    original.SetTriggerSync(1);
    original.SetLatchTrigger(true);
    original.SetFXPostGain(true);
    original.AddOscillator(std::make_shared<OscillatorStandIn>());
    original.AddOscillator(std::make_shared<OscillatorStandIn>());

    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* xml = Save(original, document);
    ASSERT_NE(xml, nullptr);
    EXPECT_STREQ(xml->Name(), "Keygroup");
    // The saved text is checked by itself, since a wrong attribute name used by both saving and
    // loading would still pass the round trip.
    EXPECT_STREQ(xml->Attribute("LowKey"), "48");
    EXPECT_STREQ(xml->Attribute("TriggerMode"), "4");
    ASSERT_NE(xml->FirstChildElement("Oscillators"), nullptr);

    Keygroup loaded;
    ElementLoadContext context;
    ASSERT_TRUE(loaded.LoadFromXml(*xml, context, ElementLoadContext::currentLayout));
    EXPECT_EQ(loaded.GetLowKey(), 48);
    EXPECT_EQ(loaded.GetHighKey(), 72);
    EXPECT_EQ(loaded.GetLowKeyFade(), 5);
    // The low key fade of 5 is the only fade set on the original, so it has to be enough to turn
    // this on.
    EXPECT_TRUE(loaded.HasFades());
    EXPECT_EQ(loaded.GetHighVelocity(), 100);
    EXPECT_FLOAT_EQ(loaded.GetFadeCurve(), 1.5f);
    EXPECT_EQ(loaded.GetTriggerMode(), 4);
    EXPECT_EQ(loaded.GetTriggerRule(), 2);
    EXPECT_EQ(loaded.GetTriggerSync(), 1);
    EXPECT_TRUE(loaded.GetLatchTrigger());
    EXPECT_TRUE(loaded.GetFXPostGain());
    ASSERT_EQ(loaded.GetNumOscillators(), 2u);
    // Instance names and display names are numbered differently: the first instance is plain
    // "Oscillator" and the second "Oscillator 2", while the first display name already carries a
    // 1.
    EXPECT_EQ(loaded.GetOscillators()[0]->GetName(), String("Oscillator"));
    EXPECT_EQ(loaded.GetOscillators()[1]->GetName(), String("Oscillator 2"));
    EXPECT_EQ(static_cast<OscillatorStandIn*>(loaded.GetOscillators()[0])->displayName, String("Oscillator 1"));
    // The back pointer has to name the keygroup that was loaded, not the one that was saved.
    EXPECT_EQ(loaded.GetOscillators()[0]->GetKeygroup(), &loaded);
}

// The unknown element stands between two known ones, so a loader that stopped at the first failure
// would leave one oscillator instead of two. A false result therefore does not mean an empty
// keygroup: what could be made stays in it, in file order.
TEST(KeygroupXml, UnknownOscillatorFailsTheLoadButKeepsTheOthers)
{
    RegisterStandIn();
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* xml = Parse(document, R"(
        <Keygroup Name="K" KeygroupVersion="1">
          <Oscillators>
            <OscillatorStandIn Name="Oscillator"/>
            <NoSuchOscillator Name="Broken"/>
            <OscillatorStandIn Name="Oscillator 2"/>
          </Oscillators>
        </Keygroup>)");
    Keygroup keygroup;
    ElementLoadContext context;
    EXPECT_FALSE(keygroup.LoadFromXml(*xml, context, ElementLoadContext::currentLayout));
    ASSERT_EQ(keygroup.GetNumOscillators(), 2u);
    EXPECT_EQ(keygroup.GetOscillators()[1]->GetName(), String("Oscillator 2"));
    EXPECT_EQ(static_cast<OscillatorStandIn*>(keygroup.GetOscillators()[1])->displayName, String("Oscillator 2"))
        << "an empty DisplayName takes the instance name";
}

// The load is given the Keygroup element with no Layer object around it, so the 20 can only come
// from the Layer element above it in the document. The keygroup's own window of 1..127 ends as
// 20..127. The layout passed is currentLayout, so the takeover does not depend on the legacy
// layout.
TEST(KeygroupXml, VelocityWindowOfAnOlderLayerIsTakenOver)
{
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* layer = Parse(document, R"(
        <Layer LowVelocity="20" HighVelocity="127">
          <Keygroups><Keygroup Name="K" LowVelocity="1" HighVelocity="127"/></Keygroups>
        </Layer>)");
    // The element stays linked in its document because the loader needs its ancestors; a copy
    // outside the tree would have no Layer above it.
    const tinyxml2::XMLElement* xml = layer->FirstChildElement("Keygroups")->FirstChildElement("Keygroup");
    Keygroup keygroup;
    ElementLoadContext context;
    EXPECT_TRUE(keygroup.LoadFromXml(*xml, context, ElementLoadContext::currentLayout));
    EXPECT_EQ(keygroup.GetLowVelocity(), 20);
    EXPECT_EQ(keygroup.GetHighVelocity(), 127);
}

TEST(KeygroupXml, FlatLayoutWritesTheFirstOscillatorInsideTheKeygroup)
{
    RegisterStandIn();
    Keygroup keygroup;
    keygroup.AddOscillator(std::make_shared<OscillatorStandIn>());
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* xml = Save(keygroup, document, true);
    ASSERT_NE(xml, nullptr);
    // The oscillator is a direct child here. Without the flag, Save puts it under an Oscillators
    // element, as the round trip checks.
    EXPECT_EQ(xml->FirstChildElement("Oscillators"), nullptr);
    EXPECT_NE(xml->FirstChildElement("OscillatorStandIn"), nullptr);
}

TEST(KeygroupXml, UnversionedKeygroupTakesItsOldAttributesAndPitchRoutes)
{
    RegisterStandIn();
    // Declared before the keygroup and therefore destroyed after it, so this scope covers the
    // keygroup's whole life.
    ScopedSignalRoutes routes;
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* xml = Parse(document, R"(
        <Keygroup Name="K" ReleaseTrigger="2" Bus="../Tridex2 Out" FXPostGain="1">
          <OscillatorStandIn Name="Oscillator"/>
          <SignalConnection Name="SignalConnection 0" ModulationSource="Env" ModulationDestination=">Pitch"
                            ModulationRatio="0.5"/>
        </Keygroup>)");
    Keygroup keygroup;
    ElementLoadContext context;
    EXPECT_TRUE(keygroup.LoadFromXml(*xml, context, ElementLoadContext::legacyLayout));

    // The old ReleaseTrigger number becomes the trigger mode unchanged, here 2.
    EXPECT_EQ(keygroup.GetTriggerMode(), 2);
    // The bus path is rewritten as well as moved: Tridex2 in the attribute reads Tridex3 in the
    // output name.
    EXPECT_EQ(keygroup.GetOutputName(), String("../Tridex3 Out"));
    // The attribute is 1 in the text, yet the flag is off after an unversioned load; in the
    // current layout a saved flag comes back on.
    EXPECT_FALSE(keygroup.GetFXPostGain());
    ASSERT_EQ(keygroup.GetNumOscillators(), 1u);
    auto& oscillator = static_cast<OscillatorStandIn&>(*keygroup.GetOscillators()[0]);
    EXPECT_EQ(oscillator.displayName, String("Oscillator 1"));

    const ElementParamEnvelope* pitch = oscillator.GetParameterEnvelope(OscillatorStandIn::GetIds().pitch);
    ASSERT_NE(pitch, nullptr);
    // The list is searched instead of indexed, so the test does not rely on the route's position.
    bool found = false;
    for (const ParameterConnection* route : pitch->GetConnectionList(false))
        found = found || route->GetSourcePath() == String("$Keygroup/Env");
    EXPECT_TRUE(found) << "the pitch route moves to the oscillator, its source seen from the keygroup";
}

// The 9 comes down to 4, a mode the round trip keeps as it is. Only the mode is checked here, not
// the result of the load.
TEST(KeygroupXml, UnversionedReleaseTriggerOutsideTheModesIsClamped)
{
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* xml = Parse(document, R"(<Keygroup Name="K" ReleaseTrigger="9"/>)");
    Keygroup keygroup;
    ElementLoadContext context;
    keygroup.LoadFromXml(*xml, context, ElementLoadContext::legacyLayout);
    EXPECT_EQ(keygroup.GetTriggerMode(), 4);
}

} // namespace
} // namespace qel::test
