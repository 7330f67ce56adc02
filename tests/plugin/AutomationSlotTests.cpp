#include "PluginTestSupport.h"

#include "plugin/framework/ExportedPluginParameter.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

namespace
{

using namespace qel;
using qel::test::RecorderElement;
using qel::test::TestHost;
using qel::test::TestPlugin;

const ParameterPath level { "/Recorder", "RecLevel" };
const ParameterPath steps { "/Recorder", "RecSteps" };
const ParameterPath enabled { "/Recorder", "RecEnabled" };
const ParameterPath tune { "/", "GlobalTune" };

struct SlotFixture : ::testing::Test
{
    explicit SlotFixture(int slots = 3)
    {
        plugin.SetEngine(qel::test::MakeEngine(&recorder));
        plugin.Init(48000, { ChannelSetType::Empty, ChannelSetType::Stereo }, TestHost::maxFrames);
        for (int i = 0; i < slots; ++i)
            plugin.AddExportedParameter(String("Slot %1").Arg(i + 1));
        plugin.ExportedParameterChangedSignal.Connect(&changed, [this](unsigned index) { changed.push_back(index); });
    }

    ExportedPluginParameter& Slot(std::uint32_t index) { return *plugin.GetExportedParameter(index); }

    TestPlugin plugin;
    RecorderElement* recorder = nullptr;
    std::vector<unsigned> changed;
    TestHost host;
};

struct FourSlots : SlotFixture
{
    FourSlots() : SlotFixture(4) {}
};

TEST_F(SlotFixture, HostWriteReachesTheEngineParameterOnTheNextBlock)
{
    ASSERT_TRUE(plugin.AllocateAutomationSlot(level, "Level"));
    EXPECT_EQ(plugin.GetParameterName(0), "Level");

    plugin.SetParameter(0, 0.75f);
    EXPECT_EQ(recorder->GetLevel(), 0.5f); // waits for the element's block
    EXPECT_EQ(plugin.GetParameter(0), 0.75f);

    host.RunBlock(plugin, 32);
    EXPECT_EQ(recorder->GetLevel(), 0.75f);
    EXPECT_EQ(host.channels[0][0], 0.75f);
    EXPECT_EQ(host.channels[1][31], 0.75f);

    plugin.SetNormalizedParameter(0, 0.25f);
    host.RunBlock(plugin, 32);
    EXPECT_EQ(recorder->GetLevel(), 0.25f);
    EXPECT_EQ(plugin.GetNormalizedParameter(0), 0.25f);
}

TEST_F(SlotFixture, AllocationFillsFreeSlotsInTurn)
{
    ASSERT_TRUE(plugin.AllocateAutomationSlot(steps, ""));
    ASSERT_TRUE(plugin.AllocateAutomationSlot(enabled, ""));
    plugin.ReleaseAutomationSlot(steps);
    plugin.ReleaseAutomationSlot(enabled); // next slot is 2, all unbound

    EXPECT_TRUE(plugin.AllocateAutomationSlot(level, ""));
    EXPECT_TRUE(plugin.AllocateAutomationSlot(tune, ""));
    EXPECT_TRUE(plugin.AllocateAutomationSlot({ "/Recorder", "Bypass" }, ""));
    EXPECT_EQ(plugin.GetAutomationConnections().at(level), 2u);
    EXPECT_EQ(plugin.GetAutomationConnections().at(tune), 0u);
    EXPECT_EQ(plugin.GetAutomationConnections().at({ "/Recorder", "Bypass" }), 1u);
    EXPECT_FALSE(plugin.AllocateAutomationSlot(steps, "")); // no free slot
}

TEST_F(SlotFixture, AllocationRefusals)
{
    ASSERT_TRUE(plugin.AllocateAutomationSlot(level, ""));
    EXPECT_FALSE(plugin.AllocateAutomationSlot(level, ""));                         // connected already
    EXPECT_FALSE(plugin.AllocateAutomationSlot({ "/Nobody", "RecLevel" }, ""));     // no element
    EXPECT_FALSE(plugin.AllocateAutomationSlot({ "/Recorder", "NoSuchParam" }, "")); // no parameter

    TestPlugin bare;
    bare.SetEngine(qel::test::MakeEngine());
    EXPECT_FALSE(bare.AllocateAutomationSlot(level, "")); // no slots
}

TEST_F(SlotFixture, AReleasedParameterGetsItsSlotBack)
{
    ASSERT_TRUE(plugin.AllocateAutomationSlot(level, ""));
    ASSERT_TRUE(plugin.AllocateAutomationSlot(steps, ""));
    plugin.ReleaseAutomationSlot(level);
    EXPECT_EQ(changed, std::vector<unsigned> { 0 });

    ASSERT_TRUE(plugin.AllocateAutomationSlot(level, ""));
    EXPECT_EQ(plugin.GetAutomationConnections().at(level), 0u); // though the search would start at 2
    ASSERT_TRUE(plugin.AllocateAutomationSlot(enabled, ""));
    EXPECT_EQ(plugin.GetAutomationConnections().at(enabled), 2u);
}

TEST_F(SlotFixture, UnbindingReturnsTheSlotToItsDefaults)
{
    ASSERT_TRUE(plugin.AllocateAutomationSlot(steps, "Steps"));
    EXPECT_EQ(plugin.GetParameterType(0), 1);
    plugin.ReleaseAutomationSlotByIndex(0);

    EXPECT_EQ(plugin.GetParameterType(0), 5);
    EXPECT_EQ(plugin.GetParameterName(0), "Slot 1");
    EXPECT_FALSE(Slot(0).IsBound());
    EXPECT_EQ(Slot(0).GetLastBoundPath(), steps);
    EXPECT_TRUE(plugin.GetAutomationConnections().empty());
    EXPECT_EQ(changed, std::vector<unsigned> { 0 });
}

TEST_F(SlotFixture, UnresolvedSlotKeepsTheHostValue)
{
    plugin.SetParameter(1, 0.25f);
    EXPECT_EQ(plugin.GetParameter(1), 0.25f);
    EXPECT_EQ(plugin.GetParameterText(1), "0.25");
    EXPECT_EQ(plugin.GetParameterValueToText(1, 0.25f), "");
    EXPECT_EQ(plugin.GetParameterValueFromText(1, "0.5"), 0.0f);
    EXPECT_EQ(plugin.ParameterNormalizedToNatural(1, 0.3f), 0.3f);
    plugin.SetNormalizedParameter(1, 0.5f);
    EXPECT_EQ(plugin.GetNormalizedParameter(1), 0.5f);
}

TEST_F(SlotFixture, IntSlotTruncatesAndChecksItsRange)
{
    ASSERT_TRUE(plugin.AllocateAutomationSlot(steps, ""));
    plugin.SetNormalizedParameter(0, 0.99f);
    host.RunBlock(plugin, 16);
    EXPECT_EQ(recorder->GetSteps(), 9);
    EXPECT_FLOAT_EQ(plugin.GetNormalizedParameter(0), 0.9f);

    plugin.SetParameter(0, 4.8f);
    host.RunBlock(plugin, 16);
    EXPECT_EQ(recorder->GetSteps(), 4);

    EXPECT_EQ(plugin.GetParameterValueToText(0, 10.7f), plugin.GetParameterValueToText(0, 10.0f));
    EXPECT_FALSE(plugin.GetParameterValueToText(0, 10.0f).IsEmpty());
    EXPECT_EQ(plugin.GetParameterValueToText(0, 11.2f), "");
    EXPECT_EQ(plugin.ParameterNormalizedToNatural(0, 0.55f), 5.0f);
    EXPECT_EQ(plugin.ParameterNaturalToNormalized(0, 5.9f), 0.5f);

    Plugin::ParamInfo info;
    plugin.GetParameterInfo(0, info);
    EXPECT_EQ(info.type, 1);
    EXPECT_EQ(info.attribute, 6);
    EXPECT_EQ(info.minimum, 0.0f);
    EXPECT_EQ(info.maximum, 10.0f);
    EXPECT_EQ(info.defaultValue, 3.0f);
    EXPECT_EQ(info.valueTexts.size(), 11u);
}

TEST_F(SlotFixture, FloatAndBoolSlots)
{
    ASSERT_TRUE(plugin.AllocateAutomationSlot(level, ""));
    ASSERT_TRUE(plugin.AllocateAutomationSlot(enabled, ""));

    EXPECT_EQ(plugin.GetParameterValueToText(0, 1.5f), "");
    EXPECT_FALSE(plugin.GetParameterValueToText(0, 0.5f).IsEmpty());
    EXPECT_FLOAT_EQ(plugin.GetParameterValueFromText(0, "0.5"), 0.5f);

    plugin.SetParameter(1, 0.7f);
    host.RunBlock(plugin, 16);
    EXPECT_TRUE(recorder->GetEnabled());
    EXPECT_EQ(plugin.GetParameter(1), 1.0f);
    EXPECT_EQ(plugin.ParameterNormalizedToNatural(1, 0.2f), 1.0f);
    EXPECT_EQ(plugin.ParameterNaturalToNormalized(1, 0.0f), 0.0f);

    Plugin::ParamInfo info;
    plugin.GetParameterInfo(1, info);
    EXPECT_EQ(info.type, 2);
    EXPECT_EQ(info.maximum, 1.0f);
    EXPECT_EQ(info.defaultValue, 0.0f);
    EXPECT_EQ(info.valueTexts.size(), 2u);

    Plugin::ParamInfo unbound;
    plugin.GetParameterInfo(2, unbound);
    EXPECT_EQ(unbound.type, 0);
    EXPECT_EQ(unbound.maximum, 1.0f);
}

TEST_F(SlotFixture, HostIndicesPastTheSlotsGiveNeutralAnswers)
{
    EXPECT_EQ(plugin.GetParameterName(7), "");
    EXPECT_EQ(plugin.GetParameter(7), 0.0f);
    EXPECT_EQ(plugin.GetParameterType(7), 5);
    plugin.SetParameter(7, 1.0f);
    Plugin::ParamInfo info;
    info.valueTexts.push_back("kept");
    info.maximum = 3.0f;
    plugin.GetParameterInfo(7, info);
    EXPECT_EQ(info.maximum, 0.0f);
    EXPECT_EQ(info.valueTexts.size(), 1u);
}

TEST_F(FourSlots, SavingWritesOneConnectionPerBoundSlot)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* automation = document.NewElement("Automation");
    document.InsertEndChild(automation);
    EXPECT_FALSE(plugin.SaveAutomationSlots(*automation));
    EXPECT_EQ(automation->FirstChildElement(), nullptr);

    plugin.SetAutomationSlot(1, level);
    plugin.SetAutomationSlot(3, steps);
    plugin.SetAutomationSlot(2, level); // connected already: nothing
    EXPECT_TRUE(plugin.SaveAutomationSlots(*automation));

    const tinyxml2::XMLElement* first = automation->FirstChildElement("AutomationConnection");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->Attribute("sourceIndex"), "1");
    EXPECT_STREQ(first->Attribute("targetPath"), "/Recorder");
    EXPECT_STREQ(first->Attribute("parameterName"), "RecLevel");
    EXPECT_STREQ(first->Attribute("parameterDisplayName"), "");
    const tinyxml2::XMLElement* second = first->NextSiblingElement();
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->Attribute("sourceIndex"), "3");
    EXPECT_EQ(second->NextSiblingElement(), nullptr);

    EXPECT_EQ(plugin.GetExportedParamIndex("/Recorder", RecorderElement::StepsId()), 3u);
}

TEST_F(FourSlots, LoadingSkipsInvalidEntries)
{
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse("<Automation>"
                             "<AutomationConnection sourceIndex=\"2\" targetPath=\"/Recorder\" parameterName=\"RecSteps\"/>"
                             "<AutomationConnection sourceIndex=\"-1\" targetPath=\"/Recorder\" parameterName=\"RecLevel\"/>"
                             "<AutomationConnection sourceIndex=\"9\" targetPath=\"/Recorder\" parameterName=\"RecLevel\"/>"
                             "<AutomationConnection sourceIndex=\"x\" targetPath=\"/Recorder\" parameterName=\"RecLevel\"/>"
                             "<AutomationConnection sourceIndex=\"0\" targetPath=\"/Gone\" parameterName=\"RecLevel\"/>"
                             "<AutomationConnection sourceIndex=\"1\" targetPath=\"/Recorder\" parameterName=\"RecLevel\" "
                             "parameterDisplayName=\"Loudness\"/>"
                             "</Automation>"),
              tinyxml2::XML_SUCCESS);

    plugin.SetAutomationSlot(0, enabled);
    plugin.LoadAutomationSlots(*document.RootElement());

    EXPECT_FALSE(Slot(0).IsBound()); // cleared first
    EXPECT_EQ(plugin.GetParameterName(2), "RecSteps");
    EXPECT_EQ(plugin.GetParameterName(1), "Loudness");
    EXPECT_FALSE(Slot(3).IsBound());
    EXPECT_EQ(plugin.GetAutomationConnections().size(), 2u);
}

TEST_F(SlotFixture, SlotsFollowAReplacedEngine)
{
    ASSERT_TRUE(plugin.AllocateAutomationSlot(level, ""));
    std::vector<char> state;
    plugin.onGetParams(state);
    ASSERT_EQ(plugin.LoadState(state, ""), DefaultPluginBase::StateLoadResult::Loaded);

    auto* replacement = dynamic_cast<RecorderElement*>(plugin.GetEngine()->FindElement("Recorder"));
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(Slot(0).GetElement(), replacement);

    plugin.SetParameter(0, 0.125f);
    host.RunBlock(plugin, 16);
    EXPECT_EQ(replacement->GetLevel(), 0.125f);
}

TEST_F(SlotFixture, DestroyedElementLeavesTheSlotBoundButUnresolved)
{
    ASSERT_TRUE(plugin.AllocateAutomationSlot(level, ""));
    {
        const ScopedSpinLock lock(plugin.GetEngine()->GetLock());
        plugin.GetEngine()->RemoveChild(*recorder);
    }
    EXPECT_TRUE(Slot(0).IsBound());
    EXPECT_FALSE(Slot(0).IsResolved());
    EXPECT_EQ(Slot(0).GetElement(), nullptr);
    plugin.SetParameter(0, 0.5f); // stored, nothing dangles
    EXPECT_EQ(plugin.GetParameter(0), 0.5f);
}

} // namespace
