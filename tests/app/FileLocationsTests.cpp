#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

#include "app/FileLocations.h"
#include "tests/app/AppTestSupport.h"

namespace
{

class MigrationTest : public ::testing::Test
{
protected:
    qel::test::TemporaryAppRoots roots;
    juce::File own = roots.locations->GetDocumentsFolder();
    juce::File shared = roots.locations->GetSharedDocumentsFolder();
    juce::File marker = roots.locations->GetSharedLibraryFolder().getChildFile(qel::FileLocationsManager::migrationMarkerName);

    static void Write(const juce::File& file, const char* text) { ASSERT_TRUE(file.replaceWithText(text)); }
};

} // namespace

TEST_F(MigrationTest, LocationsAreCreatedBelowTheApplicationFolder)
{
    EXPECT_TRUE(own.isDirectory());
    EXPECT_EQ(own, roots.root.getChildFile("app/Documents"));
    EXPECT_EQ(juce::File(qel::FileLocationsManager::LibraryPath().ToJuce()), roots.root.getChildFile("app/Library"));
    EXPECT_TRUE(roots.root.getChildFile("app/Library").isDirectory());
    EXPECT_EQ(shared, roots.root.getChildFile("app/Shared/Documents"));
    EXPECT_EQ(qel::FileLocationsManager::ResourcePath().GetString(),
              qel::String(roots.root.getChildFile("resources").getFullPathName().toRawUTF8()));

    qel::XdgFileLocations extension(roots.root.getChildFile("app"), {}, true);
    EXPECT_EQ(extension.GetDocumentsFolder(), shared);
}

TEST_F(MigrationTest, FirstStartTakesEverySharedPresetOver)
{
    for (const char* name : { "A.kszpreset", "B.kszpreset", "C.kszpreset" })
        Write(shared.getChildFile(name), name);
    qel::FileLocationsManager::modifiedFileSystem();
    for (const char* name : { "A.kszpreset", "B.kszpreset", "C.kszpreset" })
    {
        EXPECT_EQ(own.getChildFile(name).loadFileAsString(), name);
        EXPECT_TRUE(shared.getChildFile(name).existsAsFile());
    }
    EXPECT_TRUE(marker.existsAsFile());
}

TEST_F(MigrationTest, LaterStartsTakeMarkedPresetsAndKeepUnmarkedOnesWithoutACopy)
{
    Write(marker, "");
    Write(shared.getChildFile("A.kszpreset"), "new A");
    Write(shared.getChildFile("A.kszpreset.add"), "");
    Write(own.getChildFile("A.kszpreset"), "old A");
    Write(shared.getChildFile("B.kszpreset"), "B");
    Write(own.getChildFile("B.kszpreset"), "B"); // identical copy: the shared one is a mirror
    Write(shared.getChildFile("U.kszpreset"), "U"); // unmarked, no copy: may be a save in flight
    Write(own.getChildFile("C.kszpreset"), "C");
    Write(shared.getChildFile("Gone.kszpreset.add"), "");

    qel::FileLocationsManager::modifiedFileSystem();

    EXPECT_EQ(own.getChildFile("A.kszpreset").loadFileAsString(), "new A");
    EXPECT_FALSE(shared.getChildFile("A.kszpreset.add").exists());
    EXPECT_EQ(shared.getChildFile("C.kszpreset").loadFileAsString(), "C");
    EXPECT_EQ(shared.getChildFile("B.kszpreset").loadFileAsString(), "B");
    EXPECT_EQ(shared.getChildFile("U.kszpreset").loadFileAsString(), "U");
    EXPECT_TRUE(shared.getChildFile("Gone.kszpreset.add").exists()); // not a preset: ignored
}

TEST_F(MigrationTest, AFailedCopyKeepsTheMark)
{
    Write(marker, "");
    Write(shared.getChildFile("A.kszpreset"), "A");
    Write(shared.getChildFile("A.kszpreset.add"), "");
    // A non-empty folder in the way: the copy cannot be written.
    ASSERT_TRUE(own.getChildFile("A.kszpreset").createDirectory());
    Write(own.getChildFile("A.kszpreset/blocker"), "");

    qel::FileLocationsManager::modifiedFileSystem();
    EXPECT_TRUE(shared.getChildFile("A.kszpreset.add").existsAsFile());
    EXPECT_EQ(shared.getChildFile("A.kszpreset").loadFileAsString(), "A");

    ASSERT_TRUE(own.getChildFile("A.kszpreset").deleteRecursively());
    qel::FileLocationsManager::modifiedFileSystem();
    EXPECT_FALSE(shared.getChildFile("A.kszpreset.add").exists());
    EXPECT_EQ(own.getChildFile("A.kszpreset").loadFileAsString(), "A");
}

TEST(FileLocationsExtension, ThePlugInMarksWhatItWrites)
{
    qel::test::TemporaryAppRoots roots(true);
    const juce::File preset = roots.locations->GetDocumentsFolder().getChildFile("Mine.kszpreset");
    ASSERT_TRUE(preset.replaceWithText("x"));
    qel::FileLocationsManager::createdNewFile(preset);
    EXPECT_TRUE(juce::File(preset.getFullPathName() + ".add").existsAsFile());
    qel::FileLocationsManager::modifiedFileSystem(); // nothing in the plug-in
    EXPECT_TRUE(preset.existsAsFile());
}

// The data home the environment names is UTF-8 like every other path: a folder name with letters
// outside ASCII is the folder itself, not its bytes read as Latin-1.
TEST(FileLocationsDefault, TheDataHomeKeepsTheLettersOfItsName)
{
    qel::test::TemporaryAppRoots roots;
    const juce::File home = roots.root.getChildFile(juce::String::fromUTF8("J\xC3\xBCrgen's data"));
    const char* before = std::getenv("XDG_DATA_HOME");
    const std::string kept = before != nullptr ? before : "";
    ASSERT_EQ(::setenv("XDG_DATA_HOME", home.getFullPathName().toRawUTF8(), 1), 0);
    const auto locations = qel::XdgFileLocations::CreateDefault(false, {});
    if (before != nullptr)
        ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(locations->GetDocumentsFolder(), home.getChildFile(qel::XdgFileLocations::applicationFolderName).getChildFile("Documents"));
    EXPECT_TRUE(locations->GetDocumentsFolder().isDirectory());
}
