#include <gtest/gtest.h>

#include "foundation/OutsideXml.h"
#include "plugin/standalone/SettingsFileCheck.h"

namespace qel
{
namespace
{

// A settings document the toolkit would read as whole, with more attributes on one value than
// text from outside may hold.
juce::String SettingsWithAttributeFlood()
{
    juce::String text = "<PROPERTIES><VALUE name=\"a\" val=\"1\"";
    for (int i = 0; i < OutsideXmlLimits::attributesPerElement; ++i)
        text << " x" << i << "=\"\"";
    return text + "/></PROPERTIES>";
}

// A settings file that is not well-formed XML (the toolkit's reader never returns on some, as on
// a processing instruction opened inside a tag) or past the bounds of outside text is put aside
// before the settings open; a whole one stays.
TEST(SettingsFileCheck, ADamagedSettingsFileIsPutAsideAndAWholeOneKept)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    const juce::File file = folder.getFile().getChildFile("KestrovaZellZezud_StandAlone.properties");
    const juce::File aside = folder.getFile().getChildFile("KestrovaZellZezud_StandAlone.properties.damaged");

    const juce::String damaged[] = {
        "<PROPERTIES><VALUE name=\"a\" h<?<x y?>?\"/><p>><p><VALUE name=\"b/></PROPERTIES>",
        "<PROPERTIES><VALUE name=\"audioSetup\"",
        "",
        SettingsWithAttributeFlood(),
    };
    for (const juce::String& text : damaged)
    {
        SCOPED_TRACE(text.substring(0, 80));
        ASSERT_TRUE(file.replaceWithText(text));
        EXPECT_EQ(PutAsideDamagedSettingsFile(file), SettingsFileState::PutAside);
        EXPECT_FALSE(file.exists());
        EXPECT_EQ(aside.loadFileAsString(), text);
        aside.deleteFile();
    }

    const juce::String whole = "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"a\" val=\"1\"/></PROPERTIES>\n";
    ASSERT_TRUE(file.replaceWithText(whole));
    const juce::String written = file.loadFileAsString();
    EXPECT_EQ(PutAsideDamagedSettingsFile(file), SettingsFileState::Whole);
    EXPECT_EQ(file.loadFileAsString(), written);
    EXPECT_FALSE(aside.exists());

    EXPECT_EQ(PutAsideDamagedSettingsFile(folder.getFile().getChildFile("none.properties")), SettingsFileState::Whole);
}

// Each damaged file goes to a name nothing holds: a second one keeps the first copy, and a folder
// named like the copy stays as it is.
TEST(SettingsFileCheck, EveryDamagedCopyIsKept)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    const juce::File file = folder.getFile().getChildFile("KestrovaZellZezud_StandAlone.properties");
    const auto copy = [&](const char* suffix) { return folder.getFile().getChildFile(file.getFileName() + suffix); };

    ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name=\"first\""));
    EXPECT_EQ(PutAsideDamagedSettingsFile(file), SettingsFileState::PutAside);
    ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name=\"second\""));
    EXPECT_EQ(PutAsideDamagedSettingsFile(file), SettingsFileState::PutAside);

    ASSERT_TRUE(copy(".damaged-3").createDirectory());
    ASSERT_TRUE(copy(".damaged-3").getChildFile("note.txt").replaceWithText("kept"));
    ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name=\"third\""));
    EXPECT_EQ(PutAsideDamagedSettingsFile(file), SettingsFileState::PutAside);

    EXPECT_FALSE(file.exists());
    EXPECT_EQ(copy(".damaged").loadFileAsString(), "<PROPERTIES><VALUE name=\"first\"");
    EXPECT_EQ(copy(".damaged-2").loadFileAsString(), "<PROPERTIES><VALUE name=\"second\"");
    EXPECT_EQ(copy(".damaged-3").getChildFile("note.txt").loadFileAsString(), "kept");
    EXPECT_EQ(copy(".damaged-4").loadFileAsString(), "<PROPERTIES><VALUE name=\"third\"");
}

// A damaged file that cannot be renamed (here its copy's name is longer than a file name may be)
// stays, and the settings open on defaults from a file that is never read nor written: the
// toolkit would have read the value "a" from it.
TEST(SettingsFileCheck, ADamagedFileThatCannotBePutAsideIsNotOpened)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    juce::PropertiesFile::Options options;
    options.applicationName = juce::String::repeatedString("k", 255 - static_cast<int>(std::strlen(".properties")));
    options.filenameSuffix = "properties";
    options.folderName = folder.getFile().getFullPathName();
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    const juce::File file = options.getDefaultFile();
    // Written in place: the toolkit's replaceWithText writes a longer name first.
    const auto write = [&](const juce::String& text) {
        juce::FileOutputStream stream(file);
        return stream.openedOk() && stream.setPosition(0) && stream.truncate().wasOk() && stream.writeText(text, false, false, nullptr);
    };
    ASSERT_TRUE(write(SettingsWithAttributeFlood()));

    const juce::PropertiesFile::Options checked = CheckedSettingsOptions(options);
    EXPECT_EQ(file.loadFileAsString(), SettingsWithAttributeFlood());
    EXPECT_TRUE(checked.doNotSave);
    EXPECT_NE(checked.getDefaultFile(), file);
    EXPECT_FALSE(checked.getDefaultFile().exists());
    {
        juce::PropertiesFile settings(checked);
        EXPECT_TRUE(settings.isValidFile());
        EXPECT_EQ(settings.getAllProperties().size(), 0);
        settings.setValue("audioDeviceState", "changed");
    }
    EXPECT_EQ(file.loadFileAsString(), SettingsWithAttributeFlood());
    EXPECT_EQ(folder.getFile().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // A whole file opens as it is.
    ASSERT_TRUE(write("<PROPERTIES><VALUE name=\"a\" val=\"1\"/></PROPERTIES>"));
    EXPECT_EQ(CheckedSettingsOptions(options).getDefaultFile(), file);
    EXPECT_FALSE(CheckedSettingsOptions(options).doNotSave);
}

} // namespace
} // namespace qel
