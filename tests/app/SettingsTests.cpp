#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <limits>
#include <thread>
#include <vector>

#include "app/OptionValues.h"
#include "tests/app/AppTestSupport.h"

namespace
{

using qel::OptionValues;

std::vector<char> Bytes(const char* text)
{
    return std::vector<char>(text, text + std::strlen(text));
}

class SettingsTest : public ::testing::Test
{
protected:
    qel::test::TemporaryAppRoots roots;
    juce::File file = roots.root.getChildFile("Library/settings_SA.xml");
};

} // namespace

TEST_F(SettingsTest, FirstStartWritesEveryDefaultInIdOrder)
{
    OptionValues settings(file);
    ASSERT_TRUE(file.existsAsFile());
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "SettingsKestrovaZell");
    ASSERT_EQ(xml->getNumChildElements(), 29);
    for (int id = 0; id < 29; ++id)
        EXPECT_EQ(xml->getChildElement(id)->getStringAttribute("name"), settings.getNameForId(id)) << id;
    EXPECT_EQ(xml->getChildElement(11)->getStringAttribute("name"), "REceive Midi from channel 3");
    EXPECT_EQ(settings.getIntValueFor(OptionValues::Rate), 10);
    EXPECT_TRUE(OptionValues::IsPedalNoiseUnset(settings.getDoubleValueFor(OptionValues::PedalNoise)));
    EXPECT_TRUE(OptionValues::IsPolyphonyUnset(settings.getDoubleValueFor(OptionValues::Polyphony)));
    EXPECT_FALSE(OptionValues::IsPedalNoiseUnset(-24.0));
    EXPECT_TRUE(file.getFileName().endsWith("settings_SA.xml"));
}

TEST_F(SettingsTest, MissingKeysTakeTheirDefaultsAtLoadAndReadsNeverWrite)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText("<?xml version=\"1.0\"?><SettingsKestrovaZell>"
                         "<VALUE name=\"REceive Midi from channel 3\" val=\"0\"/>"
                         "<VALUE name=\"Some Future Key\" val=\"7\"/></SettingsKestrovaZell>");
    OptionValues settings(file);
    const auto written = file.getLastModificationTime();
    const juce::String text = file.loadFileAsString();
    EXPECT_TRUE(text.contains("REceive Midi from channel 1"));
    EXPECT_TRUE(text.contains("Some Future Key"));

    EXPECT_FALSE(settings.getBoolValueFor(OptionValues::ReceiveMidiChannel1 + 2));
    EXPECT_TRUE(settings.getBoolValueFor(OptionValues::ReceiveMidiChannel1));
    EXPECT_FALSE(settings.ReceivesChannel(2));
    EXPECT_TRUE(settings.ReceivesChannel(0));
    EXPECT_FALSE(settings.ReceivesChannel(16));
    EXPECT_EQ(file.loadFileAsString(), text);
    EXPECT_EQ(file.getLastModificationTime(), written);
}

TEST_F(SettingsTest, StoredTextReadsAsDoubleLeadingIntegerAndBool)
{
    OptionValues settings(file);
    struct Case
    {
        double stored;
        double asDouble;
        int asInt;
        bool asBool;
    };
    for (const Case& c : { Case { 440.0, 440.0, 440, true }, Case { 0.8, 0.8, 0, false }, Case { -1.0, -1.0, -1, true } })
    {
        settings.setValueFor(OptionValues::GlobalTuning, c.stored, false);
        EXPECT_EQ(settings.getDoubleValueFor(OptionValues::GlobalTuning), c.asDouble);
        EXPECT_EQ(settings.getIntValueFor(OptionValues::GlobalTuning), c.asInt);
        EXPECT_EQ(settings.getBoolValueFor(OptionValues::GlobalTuning), c.asBool);
    }
}

TEST_F(SettingsTest, WritesReachTheFileBeforeTheSignal)
{
    OptionValues settings(file);
    std::vector<std::pair<int, int>> received;
    juce::String fileAtSignal;
    settings.valueChanged.Connect(&received, [&](OptionValues::OptionValuesId id, juce::var value) {
        received.emplace_back(id, static_cast<int>(value));
        fileAtSignal = file.loadFileAsString();
    });
    settings.setValueFor(OptionValues::Rate, 9, false);
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(file.loadFileAsString().contains("name=\"Rate\" val=\"9\""));

    settings.setValueFor(OptionValues::Rate, 3, true);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], std::make_pair(static_cast<int>(OptionValues::Rate), 3));
    EXPECT_TRUE(fileAtSignal.contains("name=\"Rate\" val=\"3\""));

    settings.setValueFor(OptionValues::ReceiveMidiChannel1 + 4, false, true);
    EXPECT_FALSE(settings.ReceivesChannel(4));
    settings.setValueFor(99, 1, true); // unknown id: ignored
    EXPECT_EQ(received.size(), 2u);

    OptionValues reloaded(file);
    EXPECT_EQ(reloaded.getIntValueFor(OptionValues::Rate), 3);
    EXPECT_FALSE(reloaded.ReceivesChannel(4));
}

TEST_F(SettingsTest, RestoredDataKeepsCompleteValuesAndMalformedDataKeepsTheWorkingOnes)
{
    OptionValues settings(file);
    settings.setDefaultValueFor(OptionValues::Polyphony, 60);
    settings.setSettingsData(Bytes("<Other><VALUE name=\"Rate\" val=\"4\"/><VALUE name=\"Global Tuning\"/>"
                                   "<VALUE name=\"Unknown\" val=\"x\"/></Other>"));
    EXPECT_EQ(settings.getIntValueFor(OptionValues::Rate), 4);
    EXPECT_EQ(settings.getDoubleValueFor(OptionValues::GlobalTuning), 440.0); // no "val": default
    EXPECT_EQ(settings.getIntValueFor(OptionValues::Polyphony), 60);

    for (const char* bad : { "", "<", "not xml at all", "<SettingsKestrovaZell><VALUE", "\xff\xfe<a/>",
                             "<S><VALUE name=\"Rate\" val=\"\xe2\x82\"/></S>" /* cut UTF-8 */,
                             "<?xml version=\"1.0\"?><SettingsKl><VAL<?xml version=\"2.0\"?><xSe?<ml //2ve<?xml "
                             "ion=\"1.0\"?2ve<?xml ion=\"1.0\"?>0\"? <SetSet" /* unterminated instructions */ })
    {
        settings.setSettingsData(Bytes(bad));
        EXPECT_EQ(settings.getIntValueFor(OptionValues::Rate), 4) << bad;
    }

    ASSERT_TRUE(settings.saveToFile());
    EXPECT_TRUE(file.loadFileAsString().contains("Unknown"));

    std::vector<char> data { 'x' };
    ASSERT_TRUE(settings.getSettingsData(data));
    EXPECT_EQ(data.front(), 'x');
    EXPECT_EQ(std::string(data.begin() + 1, data.end()), file.loadFileAsString().toStdString());
}

TEST_F(SettingsTest, ReadsRefuseWhatIsNoFiniteNumberAndHoldValuesInTheirRange)
{
    OptionValues settings(file);
    struct Case
    {
        int id;
        const char* stored;
        double asDouble;
        int asInt;
    };
    const int channel2 = OptionValues::ReceiveMidiChannel1 + 1;
    const Case cases[] = {
        { OptionValues::Polyphony, "1e999", -1.0, -1 }, // not finite: the default
        { OptionValues::Polyphony, "1e9999999999", -1.0, -1 }, // overflows the toolkit's exponent
        { OptionValues::Rate, "-inf", 10.0, 10 },
        { OptionValues::Rate, "nan", 10.0, 10 },
        { channel2, "inf", 1.0, 1 },
        { OptionValues::Polyphony, "500", 100.0, 100 },
        { OptionValues::Polyphony, "-1e300", -1.0e6, -1 }, // still unset, and fits an int
        { OptionValues::PedalNoise, "40.5", 12.0, 12 },
        { OptionValues::Keyboard1Zoom, "1e300", 16.0, 1 },
        { OptionValues::Keyboard2Zoom, "0", 0.01, 1 },
        { OptionValues::Keyboard1PosX, "99999999999", 1.0e6, 1000000 },
        { OptionValues::Keyboard1PosX, "-2147483648", -1.0e6, -1000000 },
        { OptionValues::GlobalTuning, "4.4e2", 440.0, 4 }, // the leading integer, as ever
        { OptionValues::GlobalTuning, "tuned", 0.0, 0 },
    };
    for (const Case& c : cases)
    {
        const juce::String xml = "<SettingsKestrovaZell><VALUE name=\"" + settings.getNameForId(c.id) + "\" val=\"" +
                                 c.stored + "\"/></SettingsKestrovaZell>";
        settings.setSettingsData(Bytes(xml.toRawUTF8()));
        EXPECT_EQ(settings.getDoubleValueFor(c.id), c.asDouble) << c.stored;
        EXPECT_EQ(settings.getIntValueFor(c.id), c.asInt) << c.stored;
    }

    settings.setDefaultValueFor(OptionValues::Polyphony, std::numeric_limits<double>::infinity());
    EXPECT_EQ(settings.getDefaultValueForId(OptionValues::Polyphony), -1.0);
}

TEST_F(SettingsTest, ALoadKeepsTheTableAndAFewShortUnknownNames)
{
    constexpr int unknownNames = 50000;
    juce::String xml = "<SettingsKestrovaZell><VALUE name=\"Rate\" val=\"4\"/>"
                       "<VALUE name=\"Long\" val=\"" + juce::String::repeatedString("7", 100000) + "\"/>"
                       "<VALUE name=\"Global Tuning\" val=\"" + juce::String::repeatedString("4", 300) + "\"/>";
    juce::MemoryOutputStream names;
    for (int i = 0; i < unknownNames; ++i)
        names << "<VALUE name=\"Name " << i << "\" val=\"" << i << "\"/>";
    xml << names.toString() << "<VALUE name=\"Polyphony\" val=\"60\"/></SettingsKestrovaZell>";
    file.getParentDirectory().createDirectory();
    file.replaceWithText(xml);

    OptionValues settings(file);
    EXPECT_EQ(settings.getIntValueFor(OptionValues::Rate), 4);
    EXPECT_EQ(settings.getIntValueFor(OptionValues::Polyphony), 60); // after every unknown name
    EXPECT_EQ(settings.getDoubleValueFor(OptionValues::GlobalTuning), 440.0); // over-long: the default

    const auto saved = juce::parseXML(file);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getNumChildElements(), 29 + 32);
    const juce::String text = file.loadFileAsString();
    EXPECT_TRUE(text.contains("name=\"Name 0\" val=\"0\""));
    EXPECT_TRUE(text.contains("name=\"Name 31\""));
    EXPECT_FALSE(text.contains("name=\"Name 32\""));
    EXPECT_FALSE(text.contains("Long"));
    EXPECT_LT(text.length(), 4096);
}

TEST_F(SettingsTest, ConcurrentWritesLeaveOneWholeFile)
{
    OptionValues settings(file);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&settings, t] {
            for (int i = 0; i < 50; ++i)
                settings.setValueFor(OptionValues::Keyboard1PosX + (t % 2), t * 1000 + i, false);
        });
    for (auto& writer : writers)
        writer.join();

    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumChildElements(), 29);
    OptionValues reloaded(file);
    EXPECT_EQ(reloaded.getIntValueFor(OptionValues::Keyboard1PosX), settings.getIntValueFor(OptionValues::Keyboard1PosX));
    EXPECT_EQ(reloaded.getIntValueFor(OptionValues::Keyboard2PosX), settings.getIntValueFor(OptionValues::Keyboard2PosX));
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles), 1);
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles), 1); // no temporary left
}
