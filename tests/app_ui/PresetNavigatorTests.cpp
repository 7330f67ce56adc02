// The preset bar's walk through the preset folders and its save targets.

#include <gtest/gtest.h>

#include "app/ui/PresetNavigator.h"
#include "vfs/VFSHolder.h"
#include "vfs/VfsTestSupport.h"

namespace qel
{
namespace
{

class PresetFolders : public vfstest::RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        Registry().MountNativeRoot();
        for (const char* name : { "factory/1-Classic.kszpreset", "factory/2-Bright.kszpreset", "factory/readme.txt",
                                  "factory/3-Soft/a.kszpreset", "factory/3-Soft/b.kszpreset", "factory/4-Dark.kszpreset",
                                  "user/Mine.kszpreset" })
        {
            const juce::File file = temp.File().getChildFile(name);
            ASSERT_TRUE(file.getParentDirectory().createDirectory());
            ASSERT_TRUE(file.replaceWithText("<ModulePreset/>"));
        }
    }

    [[nodiscard]] Path At(const char* relative) const { return vfstest::PathOf(temp.File()) / Path(relative); }
    [[nodiscard]] PresetNavigator Navigator() const { return { At("factory"), At("user"), ".kszpreset" }; }

    vfstest::TempFolder temp;
};

TEST(PresetExtensions, EachListedExtensionMatchesExactly)
{
    EXPECT_TRUE(PresetNavigator::MatchesExtension(".kszpreset", ".kszpreset"));
    EXPECT_TRUE(PresetNavigator::MatchesExtension(".a;.kszpreset", ".kszpreset"));
    EXPECT_FALSE(PresetNavigator::MatchesExtension(".kszpreset", ".KSZPRESET"));
    EXPECT_FALSE(PresetNavigator::MatchesExtension(".kszpreset", ".txt"));
    EXPECT_FALSE(PresetNavigator::MatchesExtension(".kszpreset", ""));
}

TEST(PresetLabel, ShowsTheFileNameOrDefault)
{
    EXPECT_EQ(PresetNavigator::LabelText("$Resource/resource/presets/1-Classic.kszpreset"), "PRESET: 1-Classic");
    EXPECT_EQ(PresetNavigator::LabelText(""), "PRESET: Default");
}

TEST_F(PresetFolders, PrevAndNextWalkTheWholeTreeDepthFirstAndSkipOtherFiles)
{
    const PresetNavigator navigator = Navigator();
    EXPECT_EQ(navigator.FindFirstPreset(At("factory")), At("factory/1-Classic.kszpreset"));

    struct Case
    {
        const char* from;
        bool previous;
        const char* expected; // nullptr: nothing loads
    };
    const Case cases[] = {
        { "factory/1-Classic.kszpreset", false, "factory/2-Bright.kszpreset" },
        { "factory/2-Bright.kszpreset", false, "factory/3-Soft/a.kszpreset" }, // into the sub-folder
        { "factory/3-Soft/b.kszpreset", false, "factory/4-Dark.kszpreset" },   // and out of it
        { "factory/3-Soft/a.kszpreset", true, "factory/2-Bright.kszpreset" },
        { "factory/4-Dark.kszpreset", false, nullptr },                        // past the last
        { "factory/1-Classic.kszpreset", true, nullptr },                      // before the first
        { "user/Mine.kszpreset", false, nullptr },
    };
    for (const Case& c : cases)
    {
        const auto step = navigator.Step(At(c.from), c.previous);
        if (c.expected == nullptr)
            EXPECT_FALSE(step.has_value()) << c.from;
        else
            EXPECT_EQ(step, At(c.expected)) << c.from;
    }

    // Nothing loaded yet: "Next" loads the first factory preset, "Prev" nothing.
    EXPECT_EQ(navigator.Step(Path(), false), At("factory/1-Classic.kszpreset"));
    EXPECT_FALSE(navigator.Step(Path(), true).has_value());
    // A preset from elsewhere carries on after the first factory preset.
    EXPECT_EQ(navigator.Step(At("elsewhere.kszpreset"), true), At("factory/2-Bright.kszpreset"));
}

TEST_F(PresetFolders, SavingStaysInTheUserFolderAndNeedsTheOverrideStep)
{
    const PresetNavigator navigator = Navigator();
    const juce::String folder = temp.File().getChildFile("user").getFullPathName();
    EXPECT_EQ(navigator.SaveTarget(folder + "/Bright"), At("user/Bright.kszpreset"));
    EXPECT_EQ(navigator.SaveTarget(folder + "/Bright.KSZPRESET"), At("user/Bright.KSZPRESET"));

    for (const juce::String& text : { folder + "/../factory/1-Classic", folder + "/sub/x", juce::String("/etc/passwd"),
                                      folder + "/", folder + "/..", juce::String() })
        EXPECT_FALSE(navigator.SaveTarget(text).has_value()) << text;

    EXPECT_TRUE(PresetNavigator::MayWrite(At("user/New.kszpreset"), false));
    EXPECT_FALSE(PresetNavigator::MayWrite(At("user/Mine.kszpreset"), false));
    EXPECT_TRUE(PresetNavigator::MayWrite(At("user/Mine.kszpreset"), true));
    EXPECT_FALSE(PresetNavigator::MayWrite(At("user"), true));
}

} // namespace
} // namespace qel
