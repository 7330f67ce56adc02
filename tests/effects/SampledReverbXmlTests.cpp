// Saving and loading the sampled reverb's parameters, current and legacy documents.

#include "effects/delay-reverb/SampledReverb.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/parameters/ParameterRegistry.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <memory>
#include <string>

namespace qel::sampled_reverb_xml_tests
{

// Returns the element's XML as text. With a null file the printer writes to memory, and its text
// is copied into the returned string before the printer goes. Compact mode leaves out line breaks
// and indentation, and attributes come out as Name="value", the form the tests search for.
std::string Save(Element& element)
{
    tinyxml2::XMLDocument document;
    ElementSaveContext context;
    element.SaveToXml(document, context);
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    return printer.CStr();
}

// Hands over the whole document, not just its root, because tinyxml2 elements belong to their
// document and die with it. The parse result isn't checked here, so the caller must pass
// well-formed text with a root element.
std::unique_ptr<tinyxml2::XMLDocument> ParseDocument(const std::string& text)
{
    auto document = std::make_unique<tinyxml2::XMLDocument>();
    document->Parse(text.c_str(), text.size());
    return document;
}

// False means either that the text gave no root element or that the element refused it. The
// version argument is the layout of the surrounding document and is separate from the
// SampledReverbVersion attribute inside the text.
bool Load(Element& element, const std::string& text, int version = ElementLoadContext::currentLayout)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr)
        return false;
    ElementLoadContext context;
    return element.LoadAndResolve(*document.RootElement(), context, version);
}

TEST(SampledReverbXml, SavedParametersComeBack)
{
    const auto& ids = SampledReverb::Ids();
    SampledReverb saved;
    // One table drives both the setting and the comparison. Dry, wet and time differ from the 0.5,
    // 0.5 and 1.0 that a current document without them loads, so a value lost on the way shows.
    const std::pair<std::uint32_t, float> floats[] = { { ids.dry, 0.25f },      { ids.wet, 0.75f },
                                                       { ids.time, 0.6f },      { ids.dampingLow, -0.5f },
                                                       { ids.dampingHigh, 0.3f }, { ids.preDelay, 12.5f },
                                                       { ids.width, 0.4f } };
    for (const auto& [id, value] : floats)
        saved.SetFloatParameter(id, value);
    saved.SetNormalizePower(false);
    saved.SetUseWindowAtOriginalSize(true);
    saved.SetStringParameter(ids.samplePath, "$Rooms/Hall.wav");
    // 9 and false differ from the 7 and true expected of the loaded element below, so tuning that
    // slipped into the document would be noticed.
    saved.SetMinPartition(9);
    saved.SetUseThread(false);

    const std::string text = Save(saved);
    // The attribute decides how the rest is read: without it, NormalizePower="1" still loads as
    // off, as the OlderDocuments cases show.
    EXPECT_NE(text.find("SampledReverbVersion=\"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("SamplePath=\"$Rooms/Hall.wav\""), std::string::npos) << text;
    EXPECT_EQ(text.find("MinPartition"), std::string::npos) << "device tuning is not saved: " << text;
    EXPECT_EQ(text.find("UseThread"), std::string::npos) << text;

    SampledReverb loaded;
    ASSERT_TRUE(Load(loaded, text));
    // The floats have been through decimal text, so they are compared within a few units in the
    // last place instead of bit for bit.
    for (const auto& [id, value] : floats)
        EXPECT_FLOAT_EQ(loaded.GetFloatParameter(id), value) << id;
    EXPECT_FALSE(loaded.GetNormalizePower());
    EXPECT_TRUE(loaded.GetUseWindowAtOriginalSize());
    EXPECT_EQ(loaded.GetSamplePath(), String("$Rooms/Hall.wav"));
    EXPECT_EQ(loaded.GetMinPartition(), 7);
    EXPECT_TRUE(loaded.GetUseThread());
}

TEST(SampledReverbXml, OlderDocuments)
{
    const auto& ids = SampledReverb::Ids();
    struct Case
    {
        const char* text;
        int version;
        float dry, wet, time;
        bool normalise, windowAtFullLength;
    };
    // Only dry and wet are scaled in the legacy layout: "80" gives 0.8 and "35" gives 0.35, while
    // a time of "0.5" stays 0.5. An unreadable "x" counts as absent, so wet falls to 0. In the
    // current layout "0.2" is already a fraction, and a missing dry is 0.5, not 1.
    const Case cases[] = {
        // Legacy: dry and wet in percent, fully dry without them.
        { R"(<SampledReverb/>)", ElementLoadContext::legacyLayout, 1.0f, 0.0f, 1.0f, false, true },
        { R"(<SampledReverb SampledReverbWet="35" SampledReverbDry="80" SampledReverbTime="0.5"/>)",
          ElementLoadContext::legacyLayout, 0.8f, 0.35f, 0.5f, false, true },
        { R"(<SampledReverb SampledReverbWet="x"/>)", ElementLoadContext::legacyLayout, 1.0f, 0.0f, 1.0f, false, true },
        // No version attribute: the sound from before power normalisation.
        { R"(<SampledReverb NormalizePower="1" Wet="0.2"/>)", ElementLoadContext::currentLayout, 0.5f, 0.2f, 1.0f,
          false, true },
        // Version 1 keeps what it says.
        { R"(<SampledReverb SampledReverbVersion="1" NormalizePower="1" UseWindowAtOriginalSize="0"/>)",
          ElementLoadContext::currentLayout, 0.5f, 0.5f, 1.0f, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A fresh element for each case, so that attributes missing from the text show their
        // defaults and not the previous case's values.
        SampledReverb reverb;
        ASSERT_TRUE(Load(reverb, c.text, c.version));
        EXPECT_FLOAT_EQ(reverb.GetFloatParameter(ids.dry), c.dry);
        EXPECT_FLOAT_EQ(reverb.GetFloatParameter(ids.wet), c.wet);
        EXPECT_FLOAT_EQ(reverb.GetFloatParameter(ids.time), c.time);
        EXPECT_EQ(reverb.GetNormalizePower(), c.normalise);
        EXPECT_EQ(reverb.GetUseWindowAtOriginalSize(), c.windowAtFullLength);
    }
}

// Old documents named a volume as a device folder; a device path that really exists stays.
TEST(SampledReverbXml, OldDevicePathsThatDoNotExistNameVolumes)
{
    VFSHolder::GetInstance().MountNativeRoot();
    // The temporary folder serves as a device path that exists on whichever machine runs the test.
    const std::string existing = Path::GetTemporaryFolder().GetString().CStr();
    // A path gains the "$" only if the layout is legacy, it starts with a slash and nothing exists
    // there; each later case breaks one of these conditions. The first case relies on the machine
    // having no /Rooms/Hall.wav.
    const struct
    {
        std::string stored;
        int version;
        std::string expected;
    } cases[] = {
        { "/Rooms/Hall.wav", ElementLoadContext::legacyLayout, "$Rooms/Hall.wav" },
        { existing, ElementLoadContext::legacyLayout, existing },
        { "$Rooms/Hall.wav", ElementLoadContext::legacyLayout, "$Rooms/Hall.wav" },
        { "/Rooms/Hall.wav", ElementLoadContext::currentLayout, "/Rooms/Hall.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        SampledReverb reverb;
        // The temporary document lives until the end of this full expression, which keeps its root
        // valid during the call. Taking the root out into a variable first would leave it
        // dangling.
        ASSERT_TRUE(reverb.ReadProperties(*ParseDocument("<SampledReverb SamplePath=\"" + c.stored + "\"/>")->RootElement(),
                                          c.version));
        EXPECT_EQ(std::string(reverb.GetSamplePath().CStr()), c.expected);
    }
}

TEST(SampledReverbXml, PartitionTextsShowTheBlockSize)
{
    const auto& ids = SampledReverb::Ids();
    auto& registry = ParameterRegistry::GetInstance();
    // The parameter holds the exponent and the text shows the size: 7 reads as 2^7 = 128, and 128
    // parses back to 7.
    const struct
    {
        std::uint32_t id;
        int value;
        const char* text;
    } cases[] = { { ids.minPartition, 6, "64" }, { ids.minPartition, 7, "128" }, { ids.maxPartition, 16, "65536" },
                  { ids.threadPartition, 11, "2048" } };
    for (const auto& c : cases)
    {
        const auto* description = registry.FindInt(c.id);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(description->ValueToText(nullptr, c.value), String(c.text));
        // No case uses -1, so a conversion that reports success without writing a result fails the
        // comparison.
        int parsed = -1;
        EXPECT_TRUE(description->TextToValue(nullptr, c.text, parsed));
        EXPECT_EQ(parsed, c.value);
    }
    // A refused text must leave the output alone. "100" is no power of two, 0 and -64 have no
    // exponent, and the last two are not numbers. One variable runs through all of them, so a
    // write by any shows at the end.
    int unchanged = 3;
    for (const char* bad : { "100", "0", "-64", "x", "" })
        EXPECT_FALSE(registry.FindInt(ids.minPartition)->TextToValue(nullptr, bad, unchanged)) << bad;
    EXPECT_EQ(unchanged, 3);
}

TEST(SampledReverbXml, GenericIdsMapOntoTheFloats)
{
    const auto& ids = SampledReverb::Ids();
    SampledReverb reverb;
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // The order is the contract: base + 0 is the pre-delay and base + 6 the dry level, so
    // reordering the mapping would redirect generic ids to other parameters.
    const std::uint32_t expected[] = { ids.preDelay, ids.time, ids.dampingLow, ids.dampingHigh,
                                       ids.width,    ids.wet,  ids.dry };
    for (std::uint32_t k = 0; k < 7; ++k)
        EXPECT_EQ(reverb.MapParameterId(base + k), expected[k]) << k;
    // The first id past the seven mapped ones comes back unchanged.
    EXPECT_EQ(reverb.MapParameterId(base + 7), base + 7);
}

} // namespace qel::sampled_reverb_xml_tests
