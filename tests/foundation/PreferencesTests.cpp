/*
 * Checks how preferences are found, parsed and converted, using real files in a temporary
 * configuration folder. SetUp redirects the environment variables that decide the path, the write
 * helpers put a file where the store will look, and TearDown restores the environment. The getters
 * are then asked for values with a default that tells a fallback from a real result. The last test
 * covers the slot that holds a shared store and needs no file.
 */
#include "foundation/Preferences.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
// Points XDG_CONFIG_HOME (and HOME) at a fresh temporary folder for the test, and puts them back.
class PreferencesTest : public ::testing::Test
{
protected:
    // The old values must be remembered before Set runs, or TearDown would restore the test's own
    // folder. The config folder itself is not created here, so a test starts without a preferences
    // file.
    void SetUp() override
    {
        root = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel-preferences-" + juce::Uuid().toString());
        ASSERT_TRUE(root.createDirectory());
        Remember("XDG_CONFIG_HOME", savedConfig);
        Remember("HOME", savedHome);
        Set("XDG_CONFIG_HOME", root.getChildFile("config").getFullPathName());
    }

    void TearDown() override
    {
        Restore("XDG_CONFIG_HOME", savedConfig);
        Restore("HOME", savedHome);
        root.deleteRecursively();
    }

    // The last argument 1 makes setenv replace a value that is already there.
    static void Set(const char* name, const juce::String& value) { ::setenv(name, value.toRawUTF8(), 1); }

    // Writes the domain's file under the configuration folder in use.
    void WriteFile(const juce::String& domain, const juce::String& text)
    {
        // A second store of the same domain works out the path, so the file lands where the
        // fixture's store reads it.
        const juce::File file = qel::Preferences(qel::String(domain)).GetFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText(text));
    }

    void WriteValues(const juce::String& values)
    {
        WriteFile(domain, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preferences>\n" + values + "</Preferences>\n");
    }

    juce::File root;
    // Has to stay above store, whose initializer reads it: members are initialized in the order of
    // their declaration.
    const char* domain = "com.example.Product";
    // Built before SetUp changes the environment, so the tests rely on the path being worked out
    // when it is asked for, not at construction.
    qel::Preferences store{domain};

private:
    static void Remember(const char* name, std::optional<std::string>& saved)
    {
        // getenv gives null for an unset variable. saved then stays empty, and Restore removes the
        // variable instead of setting it to an empty text.
        if (const char* value = std::getenv(name))
            saved = value;
    }
    static void Restore(const char* name, const std::optional<std::string>& saved)
    {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::optional<std::string> savedConfig, savedHome;
};
} // namespace

TEST_F(PreferencesTest, FileLivesInTheProductFolderOfTheConfigFolder)
{
    EXPECT_EQ(store.GetFile(), root.getChildFile("config/KestrovaZellZezud/com.example.Product.xml"));
    // Both kinds of slash become underscores, so a domain cannot name a subfolder.
    EXPECT_EQ(qel::Preferences("a/b\\c").GetFile().getFileName(), "a_b_c.xml");

    // Without XDG_CONFIG_HOME (or with a relative one) the folder is ~/.config.
    Set("HOME", root.getFullPathName());
    Set("XDG_CONFIG_HOME", "relative/path");
    EXPECT_EQ(store.GetFile(), root.getChildFile(".config/KestrovaZellZezud/com.example.Product.xml"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(store.GetFile(), root.getChildFile(".config/KestrovaZellZezud/com.example.Product.xml"));
}

TEST_F(PreferencesTest, MissingOrBrokenFilesGiveTheDefaults)
{
    auto expectDefaults = [this](const char* what)
    {
        // None of these defaults is empty or zero, so a getter that returned a blank value instead
        // of the default would fail.
        EXPECT_EQ(store.GetString("SoundBanksFolders", "none"), "none") << what;
        EXPECT_EQ(store.GetFloat("Streaming.cacheSize", 1.5f), 1.5f) << what;
        EXPECT_EQ(store.GetInt("Streaming.preset", -3), -3) << what;
    };
    expectDefaults("no file");

    // The entry itself is complete, but the root is never closed; one such error discards the
    // whole file.
    WriteFile(domain, "<Preferences><string key=\"SoundBanksFolders\">x</string>");
    expectDefaults("unterminated");
    WriteFile(domain, "<Settings><string key=\"SoundBanksFolders\">x</string></Settings>");
    expectDefaults("other root");
    WriteFile(domain, "");
    expectDefaults("empty file");
    WriteValues("<string>no key</string>\n<integer key=\"Other\">5</integer>\n");
    expectDefaults("other keys");
}

TEST_F(PreferencesTest, ReadsEachKindOfValue)
{
    WriteValues(
        juce::String::fromUTF8("<string key=\"SoundBanksFolders\">&lt;SearchPaths&gt;&lt;folder "
                               "path=\"/b\"/&gt;&lt;/SearchPaths&gt;</string>\n"
                               "<string key=\"Folders\"><![CDATA[<Folders><folder path=\"/f\"/></Folders>]]></string>\n"
                               "<integer key=\"Streaming.preset\"> 2 </integer>\n"
                               "<data key=\"Streaming.cacheSize\">0000C842</data>\n"
                               "<data key=\"Wide\">00 00 20 41\n 01 02 03 04</data>\n"
                               "<real key=\"Whole\">7.0</real>\n"
                               "<integer key=\"Streaming.preset\">3</integer>\n"
                               "<string key=\"Accents\">Caf\xc3\xa9</string>\n"));

    // Escaped markup and CDATA both come back as plain text with the inner tags intact.
    EXPECT_EQ(store.GetString("SoundBanksFolders", ""), "<SearchPaths><folder path=\"/b\"/></SearchPaths>");
    EXPECT_EQ(store.GetString("Folders", ""), "<Folders><folder path=\"/f\"/></Folders>");
    EXPECT_EQ(store.GetString("Accents", ""), "Caf\xc3\xa9");
    EXPECT_EQ(store.GetInt("Streaming.preset", 0), 2); // the first value of a key counts
    // The hex digits are the bytes of a little-endian float: 00 00 C8 42 is 0x42C80000, which is
    // 100. In "Wide", the space and the line break between digits are skipped.
    EXPECT_EQ(store.GetFloat("Streaming.cacheSize", 0.0f), 100.0f);
    EXPECT_EQ(store.GetFloat("Wide", 0.0f), 10.0f); // the first four of eight bytes
    // A real counts as an integer when it has no fraction; 2.5 in the next test of such values
    // gives the default.
    EXPECT_EQ(store.GetInt("Whole", 0), 7);
}

// The form the README gives users: the whole file on one line, without an XML declaration.
TEST_F(PreferencesTest, AOneLineFileIsRead)
{
    WriteFile(domain, "<Preferences><integer key=\"ForeignProgramImport\">1</integer></Preferences>\n");
    EXPECT_EQ(store.GetInt("ForeignProgramImport", 0), 1);
}

TEST_F(PreferencesTest, UnusableValuesGiveTheDefault)
{
    WriteValues("<integer key=\"Number\">5</integer>\n"
                "<string key=\"Text\">5</string>\n"
                "<data key=\"Short\">0000C8</data>\n"
                "<data key=\"Empty\"></data>\n"
                "<data key=\"OddDigits\">0000C842F</data>\n"
                "<data key=\"NotHex\">0000C8XY</data>\n"
                "<real key=\"Fraction\">2.5</real>\n"
                "<integer key=\"Huge\">4294967296</integer>\n"
                "<integer key=\"Words\">five</integer>\n"
                "<boolean key=\"Flag\">true</boolean>\n");

    // The element's type decides, not its text: an integer 5 is no string, and a string "5" is no
    // integer.
    EXPECT_EQ(store.GetString("Number", "default"), "default");
    EXPECT_EQ(store.GetString("Flag", "default"), "default");
    EXPECT_EQ(store.GetInt("Text", -1), -1);
    // A float comes from data of at least four whole bytes. Three bytes, an odd number of digits
    // or a non-hex digit spoil it, and integer or real elements are not converted.
    for (const char* key : {"Number", "Text", "Short", "Empty", "OddDigits", "NotHex", "Fraction"})
        EXPECT_EQ(store.GetFloat(key, -2.0f), -2.0f) << key;
    // 4294967296 is 2^32 and would wrap to 0 in 32 bits, so it is refused instead of being cut
    // down.
    for (const char* key : {"Fraction", "Huge", "Words", "Flag", "Short"})
        EXPECT_EQ(store.GetInt(key, -1), -1) << key;
}

TEST_F(PreferencesTest, PresentStringsNeverGiveTheDefault)
{
    const juce::String tooLong = juce::String::repeatedString("x", 1000001);
    // The limit of 1000000 counts characters, not bytes: this text sits exactly on it with 2000000
    // bytes, while tooLong is one character past it.
    const juce::String longest = juce::String::repeatedString("\xc3\xa9", 1000000); // two bytes a character
    WriteValues("<string key=\"Empty\"></string>\n<string key=\"TooLong\">" + tooLong +
                "</string>\n<string key=\"Longest\">" + longest + "</string>\n");

    const qel::String empty = store.GetString("Empty", "default");
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(empty.IsNull());
    // A text past the limit is neither shortened nor replaced by the default; it reads as empty.
    EXPECT_TRUE(store.GetString("TooLong", "default").IsEmpty());
    EXPECT_EQ(store.GetString("Longest", "").GetLength(), 2000000u);
}

TEST_F(PreferencesTest, CreateKeepsTheFirstStore)
{
    // A local slot keeps this test away from the one InstanceSlot returns, so no store is left
    // behind for other tests.
    qel::Preferences::Slot slot;
    EXPECT_EQ(qel::Preferences::Instance(slot), nullptr);
    qel::Preferences::Create(slot, "com.maker", "Piano");
    ASSERT_NE(qel::Preferences::Instance(slot), nullptr);
    EXPECT_EQ(qel::Preferences::Instance(slot)->GetDomain(), "com.maker.Piano");

    const qel::Preferences* first = qel::Preferences::Instance(slot);
    // Create does nothing on a filled slot, so pointers handed out earlier keep pointing at the
    // store in use.
    qel::Preferences::Create(slot, "org.other", "Organ");
    EXPECT_EQ(qel::Preferences::Instance(slot), first);
    EXPECT_EQ(first->GetDomain(), "com.maker.Piano");

    EXPECT_EQ(&qel::Preferences::InstanceSlot(), &qel::Preferences::InstanceSlot());
}
