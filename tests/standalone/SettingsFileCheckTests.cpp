#include <gtest/gtest.h>

#include "plugin/standalone/SettingsFileCheck.h"

namespace qel
{
namespace
{

// A settings file that is not well-formed XML (the toolkit's reader never returns on some, as on
// a processing instruction opened inside a tag) is put aside before the settings open; a whole
// one stays.
TEST(SettingsFileCheck, ADamagedSettingsFileIsPutAsideAndAWholeOneKept)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    const juce::File file = folder.getFile().getChildFile("KestrovaZellZezud_StandAlone.properties");
    const juce::File aside = folder.getFile().getChildFile("KestrovaZellZezud_StandAlone.properties.damaged");

    const char* const damaged[] = {
        "<PROPERTIES><VALUE name=\"a\" h<?<x y?>?\"/><p>><p><VALUE name=\"b/></PROPERTIES>",
        "<PROPERTIES><VALUE name=\"audioSetup\"",
        "",
    };
    for (const char* text : damaged)
    {
        SCOPED_TRACE(text);
        ASSERT_TRUE(file.replaceWithText(text));
        EXPECT_TRUE(PutAsideDamagedSettingsFile(file));
        EXPECT_FALSE(file.exists());
        EXPECT_EQ(aside.loadFileAsString(), juce::String(text));
        aside.deleteFile();
    }

    const juce::String whole = "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"a\" val=\"1\"/></PROPERTIES>\n";
    ASSERT_TRUE(file.replaceWithText(whole));
    const juce::String written = file.loadFileAsString();
    EXPECT_FALSE(PutAsideDamagedSettingsFile(file));
    EXPECT_EQ(file.loadFileAsString(), written);
    EXPECT_FALSE(aside.exists());

    EXPECT_FALSE(PutAsideDamagedSettingsFile(folder.getFile().getChildFile("none.properties")));
}

} // namespace
} // namespace qel
