/*
 * Tests that applying a preference store sets the process-wide import switch and the list of
 * sample folders. SetUp points XDG_CONFIG_HOME at a fresh temporary folder, Store writes a
 * preference file, and a test hands the store to ApplyProgramImportPreferences and looks at the
 * two settings. TearDown puts back the environment variable and resets both settings, since later
 * tests in the process would otherwise inherit them.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/Preferences.h"
#include "import/ProgramImport.h"
#include "import/ProgramImportPreferences.h"
#include "import/SfzImport.h"

namespace
{

// The app's preference file decides foreign import and the folders absolute sample paths may name.
class ProgramImportPreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* value = std::getenv("XDG_CONFIG_HOME"))
            savedConfig = value;
        root = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel-import-prefs-" + juce::Uuid().toString());
        ASSERT_TRUE(root.createDirectory());
        ::setenv("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // A variable that was not set has to be removed again rather than set to an empty string,
        // hence the optional.
        if (savedConfig)
            ::setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        qel::ForeignProgramImportEnabled = false;
        qel::SetSfzSampleFolders({});
        root.deleteRecursively();
    }

    // The values are ready-made XML elements. The file is replaced whole, so nothing from an
    // earlier case lingers in it.
    qel::Preferences Store(const juce::String& values)
    {
        qel::Preferences store("com.example.Import");
        const juce::File file = store.GetFile();
        EXPECT_TRUE(file.getParentDirectory().createDirectory());
        EXPECT_TRUE(file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preferences>\n" + values
                                         + "</Preferences>\n"));
        return store;
    }

    juce::File root;
    std::optional<std::string> savedConfig;
};

TEST_F(ProgramImportPreferencesTest, SwitchFollowsOnlyAnIntegerOne)
{
    struct Case
    {
        const char* values;
        bool enabled;
    };
    const Case cases[] = {
        { "", false },
        { "<integer key=\"ForeignProgramImport\">1</integer>\n", true },
        { "<integer key=\"ForeignProgramImport\">0</integer>\n", false },
        { "<integer key=\"ForeignProgramImport\">2</integer>\n", false },
        { "<string key=\"ForeignProgramImport\">1</string>\n", false },
    };
    for (const auto& c : cases)
    {
        // Starts from the opposite of the expected value, so a call that changes nothing fails.
        qel::ForeignProgramImportEnabled = !c.enabled;
        const qel::Preferences store = Store(c.values);
        qel::ApplyProgramImportPreferences(&store);
        EXPECT_EQ(qel::ForeignProgramImportEnabled.load(), c.enabled) << c.values;
    }
}

TEST_F(ProgramImportPreferencesTest, SoundBankFoldersBecomeTheSampleFolders)
{
    // The folder list is XML held inside a string element, so its angle brackets are escaped.
    const qel::Preferences store = Store(
        "<integer key=\"ForeignProgramImport\">1</integer>\n"
        "<string key=\"SoundBanksFolders\">&lt;SearchPaths&gt;&lt;folder path=\"/banks/one\"/&gt;"
        "&lt;folder path=\"/banks/two\" recursive=\"1\"/&gt;&lt;/SearchPaths&gt;</string>\n");
    qel::ApplyProgramImportPreferences(&store);
    const auto folders = qel::GetSfzSampleFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], qel::Path("/banks/one"));
    EXPECT_EQ(folders[1], qel::Path("/banks/two"));

    // A null store must switch import off and empty the list, undoing the values applied just
    // above.
    qel::ApplyProgramImportPreferences(nullptr);
    EXPECT_FALSE(qel::ForeignProgramImportEnabled.load());
    EXPECT_TRUE(qel::GetSfzSampleFolders().empty());
}

} // namespace
