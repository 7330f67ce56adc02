/*
 * Pins down how a screen's longer side and scale pick a device type, and how that type picks the
 * picture folder and the editor size, for the standalone and for the extension. The static
 * functions are checked with tables of plain values; the remaining tests go through the shared
 * object that Instance() returns. That object keeps its layout until Reset(), so a test sets the
 * override, resets, and only then asks for the instance. Override, environment and temporary roots
 * are process-wide or on disk, so tests put back what they change.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/DrawingUtilities.h"
#include "tests/app_ui/AppUiTestSupport.h"
#include "tests/support/ScopedTrace.h"
#include "ui/UiTestSupport.h"

namespace qel::test
{
namespace
{

// A phone is recognised only by a listed pair of side and scale. 667 at 3.0 is iPhone667_3x, but
// 667 at 2.5 matches nothing and falls back to iPadLarge in the standalone and to iPad in the
// extension. The same fallback makes 812 at 2.0 an iPadLarge, while 812 at 3.0 is a phone.
TEST(DrawingUtilities, ClassifiesScreensByLongerSideAndScale)
{
    struct Case
    {
        // The longer side in points; Classify takes no shorter side, so orientation has to be
        // settled by the caller.
        int side;
        double scale;
        bool extension;
        int expected;
    };
    const Case cases[] {
        { 667, 3.0, false, DrawingUtilities::iPhone667_3x },
        { 667, 2.5, false, DrawingUtilities::iPadLarge },
        { 667, 2.5, true, DrawingUtilities::iPad },
        { 1024, 1.5, false, DrawingUtilities::iPad },
        { 1024, 2.0, false, DrawingUtilities::iPadRetina },
        { 1366, 2.0, false, DrawingUtilities::iPadLarge },
        { 1366, 2.0, true, DrawingUtilities::iPad },
        { 480, 1.0, false, DrawingUtilities::iPhone480 },
        { 480, 3.0, true, DrawingUtilities::iPhone480 },
        { 736, 2.0, false, DrawingUtilities::iPhone736 },
        { 812, 2.0, false, DrawingUtilities::iPadLarge },
        { 812, 3.0, false, DrawingUtilities::iPhone812 },
        { 896, 2.0, false, DrawingUtilities::iPhone896 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DrawingUtilities::Classify(c.side, c.scale, c.extension), c.expected)
            << c.side << " at " << c.scale << (c.extension ? " (extension)" : "");
}

TEST(DrawingUtilities, FoldersAndExtensionBounds)
{
    // The 3x type has no folder of its own: it shares the pictures of the 2x type.
    EXPECT_STREQ(DrawingUtilities::FolderFor(DrawingUtilities::iPhone667_3x), "/resource/iphone_667");
    EXPECT_STREQ(DrawingUtilities::FolderFor(DrawingUtilities::iPadLarge), "/resource/ipad");
    EXPECT_EQ(DrawingUtilities::ExtensionBoundsFor(DrawingUtilities::iPad), juce::Rectangle<int>(1024, 335));
    // The extension's width follows the type and need not equal the screen's longer side: the 812
    // type gets the 896 width.
    EXPECT_EQ(DrawingUtilities::ExtensionBoundsFor(DrawingUtilities::iPhone812), juce::Rectangle<int>(896, 339));
    EXPECT_EQ(DrawingUtilities::ExtensionBoundsFor(DrawingUtilities::iPhone736), juce::Rectangle<int>(736, 339));
}

TEST(DrawingUtilities, DesktopWindowIsTheLargestLayoutThatFits)
{
    // Both sides must fit. 1000 x 700 is too narrow for 1024 x 768, so 896 x 414 is next; 700 x
    // 400 rules out the 736 layout as well and leaves 667 x 375. In 300 x 200 nothing fits and the
    // smallest layout comes back, so the result can be larger than the space given.
    EXPECT_EQ(DrawingUtilities::LargestWindowWithin({ 1920, 1050 }), juce::Rectangle<int>(1024, 768));
    EXPECT_EQ(DrawingUtilities::LargestWindowWithin({ 1000, 700 }), juce::Rectangle<int>(896, 414));
    EXPECT_EQ(DrawingUtilities::LargestWindowWithin({ 700, 400 }), juce::Rectangle<int>(667, 375));
    EXPECT_EQ(DrawingUtilities::LargestWindowWithin({ 300, 200 }), juce::Rectangle<int>(480, 320));
}

TEST(DrawingUtilities, LayoutOverrideReadsNamesAndSizes)
{
    // Names are matched without regard to case, underscores or surrounding spaces; a custom size
    // is taken as width x height, even if no device has it.
    EXPECT_EQ(DrawingUtilities::ParseLayout("iPhone667"), juce::Rectangle<int>(667, 375));
    EXPECT_EQ(DrawingUtilities::ParseLayout(" iphone_896 "), juce::Rectangle<int>(896, 414));
    // A rejected text gives an empty optional and no default size. Covered are a missing side, a
    // negative one, a size too small to use (12x12) and a number too large for an int.
    EXPECT_EQ(DrawingUtilities::ParseLayout("1366x900"), juce::Rectangle<int>(1366, 900));
    for (const char* bad : { "", "phone", "x400", "800x", "12x12", "800x-4", "99999999999x1" })
        EXPECT_FALSE(DrawingUtilities::ParseLayout(bad).has_value()) << bad;
}

TEST(DrawingUtilities, InstanceFollowsTheOverride)
{
    TemporaryAppRoots roots;
    struct Case
    {
        const char* layout;
        int type;
        juce::Rectangle<int> bounds;
    };
    // A custom size keeps its own bounds but still needs a type for its pictures: 1366x900 is
    // drawn as iPadLarge.
    const Case cases[] {
        { "ipad", DrawingUtilities::iPad, { 1024, 768 } },
        { "iphone667", DrawingUtilities::iPhone667, { 667, 375 } },
        { "iphone812", DrawingUtilities::iPhone812, { 812, 375 } },
        { "1366x900", DrawingUtilities::iPadLarge, { 1366, 900 } },
    };
    for (const auto& c : cases)
    {
        DrawingUtilities::SetLayoutOverride(c.layout);
        // Without the reset, Instance() would go on returning the object built for the previous
        // case's layout.
        DrawingUtilities::Reset();
        const auto& drawing = DrawingUtilities::Instance();
        EXPECT_EQ(drawing.mDeviceType, c.type) << c.layout;
        EXPECT_EQ(drawing.getPluginBounds(), c.bounds) << c.layout;
        EXPECT_EQ(drawing.mResourceFolder.ToJuce(),
                  roots.locations->GetResourceFolder().getFullPathName() + DrawingUtilities::FolderFor(c.type) + "/");
    }
    // Clears the last case's layout and drops the object built from it; otherwise a later test
    // would start with the 1366 x 900 layout.
    DrawingUtilities::SetLayoutOverride({});
    DrawingUtilities::Reset();
}

TEST(DrawingUtilities, ExtensionDeviceTableByDisplay)
{
    // The display's longer side (either orientation) and exact scale pick the type; the type the
    // picture folder and the fixed editor size.
    struct Case
    {
        int width, height;
        double scale;
        int type;
        const char* folder;
        juce::Rectangle<int> bounds;
    };
    // Portrait and landscape must agree: 320 x 568 is classified by 568. The 736 size gives one
    // type for both scales, while 568, 667 and 896 have a separate 3x type with the same folder
    // and bounds as their 2x type.
    const Case cases[] {
        { 480, 320, 2.0, DrawingUtilities::iPhone480, "iphone_480", { 480, 175 } },
        { 320, 568, 2.0, DrawingUtilities::iPhone568, "iphone_568", { 568, 175 } },
        { 568, 320, 3.0, DrawingUtilities::iPhone568_3x, "iphone_568", { 568, 175 } },
        { 667, 375, 2.0, DrawingUtilities::iPhone667, "iphone_667", { 667, 205 } },
        { 667, 375, 3.0, DrawingUtilities::iPhone667_3x, "iphone_667", { 667, 205 } },
        { 736, 414, 2.0, DrawingUtilities::iPhone736, "iphone_736", { 736, 339 } },
        { 414, 736, 3.0, DrawingUtilities::iPhone736, "iphone_736", { 736, 339 } },
        { 812, 375, 3.0, DrawingUtilities::iPhone812, "iphone_812", { 896, 339 } },
        { 896, 414, 2.0, DrawingUtilities::iPhone896, "iphone_896", { 896, 339 } },
        { 896, 414, 3.0, DrawingUtilities::iPhone896_3x, "iphone_896", { 896, 339 } },
        { 1024, 768, 1.0, DrawingUtilities::iPad, "ipad", { 1024, 335 } },
        { 768, 1024, 2.0, DrawingUtilities::iPadRetina, "ipad", { 1024, 335 } },
        { 1024, 768, 3.0, DrawingUtilities::iPad3x, "ipad", { 1024, 335 } },
        { 1024, 768, 1.5, DrawingUtilities::iPad, "ipad", { 1024, 335 } },
        // A scale the table does not list for the size, or a size it does not list: the iPad.
        { 812, 375, 2.0, DrawingUtilities::iPad, "ipad", { 1024, 335 } },
        { 667, 375, 1.0, DrawingUtilities::iPad, "ipad", { 1024, 335 } },
        { 1920, 1080, 1.0, DrawingUtilities::iPad, "ipad", { 1024, 335 } },
    };
    for (const auto& c : cases)
    {
        // The display is filled in by hand, so the table can be checked on a machine with any
        // screen, or with none.
        juce::Displays::Display display;
        display.totalArea = display.userArea = { c.width, c.height };
        display.scale = c.scale;
        const int type = DrawingUtilities::ExtensionTypeFor(&display);
        EXPECT_EQ(type, c.type) << c.width << "x" << c.height << " at " << c.scale;
        // The last argument selects the extension's pictures, which adds "_AU" to the folder name;
        // with false the plain device folder is expected, as the last check of this test shows.
        EXPECT_EQ(DrawingUtilities::ResourceFolderFor(String("/app"), type, true).ToJuce(),
                  juce::String("/app/resource/") + c.folder + "_AU/") << c.width << " at " << c.scale;
        EXPECT_EQ(DrawingUtilities::ExtensionBoundsFor(type), c.bounds) << c.width << " at " << c.scale;
    }
    // A headless host has no display: the default layout.
    EXPECT_EQ(DrawingUtilities::ExtensionTypeFor(nullptr), DrawingUtilities::iPad);
    EXPECT_EQ(DrawingUtilities::ResourceFolderFor(String("/app"), DrawingUtilities::iPhone667, false).ToJuce(),
              "/app/resource/iphone_667/");
}

TEST(DrawingUtilities, ExtensionInstanceClassifiesThePrimaryDisplay)
{
    TemporaryAppRoots roots(true);
    // The empty layout means no override, so the real display decides. Its size differs between
    // machines, which is why the expectations below are computed from the display and are not
    // fixed numbers.
    ScopedUiForm form(UiVariant::Form::extension, {});
    const auto& drawing = DrawingUtilities::Instance();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr) << "the tests run on a (virtual) display";
    EXPECT_TRUE(drawing.IsExtension());
    EXPECT_EQ(drawing.mDisplayArea, display->totalArea);
    EXPECT_EQ(drawing.mDeviceType, DrawingUtilities::ExtensionTypeFor(display));
    EXPECT_EQ(drawing.getPluginBounds(), DrawingUtilities::ExtensionBoundsFor(drawing.mDeviceType));
    EXPECT_TRUE(drawing.mResourceFolder.ToJuce().startsWith(roots.locations->GetResourceFolder().getFullPathName()));
    EXPECT_TRUE(drawing.mResourceFolder.ToJuce().endsWith("_AU/"));
}

TEST(DrawingUtilities, ExtensionLayoutOverrideStandsForTheDisplay)
{
    TemporaryAppRoots roots(true);
    struct Case
    {
        const char* layout;
        int type;
        juce::Rectangle<int> bounds;
        const char* folderEnd;
    };
    // Unlike in the standalone, a custom size does not become the editor's size: 1366x1024 only
    // picks the iPad type, and the bounds stay at that type's 1024 x 335.
    const Case cases[] {
        { "iphone667", DrawingUtilities::iPhone667, { 667, 205 }, "/resource/iphone_667_AU/" },
        { "iphone736", DrawingUtilities::iPhone736, { 736, 339 }, "/resource/iphone_736_AU/" },
        { "ipad", DrawingUtilities::iPad, { 1024, 335 }, "/resource/ipad_AU/" },
        { "1366x1024", DrawingUtilities::iPad, { 1024, 335 }, "/resource/ipad_AU/" },
    };
    for (const auto& c : cases)
    {
        // The form must be in place before Instance() is called, and it ends with each pass so
        // that the next layout starts afresh.
        ScopedUiForm form(UiVariant::Form::extension, c.layout);
        const auto& drawing = DrawingUtilities::Instance();
        EXPECT_EQ(drawing.mDeviceType, c.type) << c.layout;
        EXPECT_EQ(drawing.getPluginBounds(), c.bounds) << c.layout;
        EXPECT_TRUE(drawing.mResourceFolder.ToJuce().endsWith(c.folderEnd)) << drawing.mResourceFolder.ToJuce();
    }
}

TEST(DrawingUtilities, StoreLanguageFromThePreferredLanguage)
{
    // Only the two leading letters count, in either case, and the region is ignored. Japanese
    // turns from "ja" into the store's own "jp"; a language without a store (pt), a locale that is
    // no language (C.UTF-8, POSIX) and a text that is too short all give "en".
    const std::pair<const char*, const char*> cases[] {
        { "ja-JP", "jp" }, { "ja_JP.UTF-8", "jp" }, { "pt-BR", "en" }, { "de_DE", "de" }, { "FR", "fr" },
        { "es", "es" }, { "en_GB", "en" }, { "C.UTF-8", "en" }, { "POSIX", "en" }, { "j", "en" }, { "", "en" },
    };
    for (const auto& [preferred, store] : cases)
        EXPECT_EQ(DrawingUtilities::StoreLanguageFor(preferred).ToJuce(), store) << preferred;
}

TEST(DrawingUtilities, PreferredLanguageIsTheUsersFirstAndIsReported)
{
    // The process's own environment, put back afterwards.
    const char* names[] { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" };
    // The values are copied into strings because a later setenv may invalidate the pointers getenv
    // returned. The optional keeps an unset variable apart from one set to an empty text.
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names)
        saved.push_back(std::getenv(name) != nullptr ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    // All four names are cleared first, so the locale of the machine running the test cannot
    // decide the result.
    for (const char* name : names)
        unsetenv(name);

    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(DrawingUtilities::PreferredLanguage(), "de_DE.UTF-8");
    // LANGUAGE wins over LANG. It is a list separated by colons, and empty entries are skipped, so
    // ":ja_JP:en" gives "ja_JP".
    setenv("LANGUAGE", ":ja_JP:en", 1);
    EXPECT_EQ(DrawingUtilities::PreferredLanguage(), "ja_JP");
    {
        TemporaryAppRoots roots(true);
        ScopedUiForm form(UiVariant::Form::extension, "ipad");
        const ScopedTrace trace;
        // The line is printed while the instance is built, so the capture has to start before
        // Instance(). It names the language "ja", while mStoreLanguage holds the converted "jp".
        testing::internal::CaptureStdout();
        const auto& drawing = DrawingUtilities::Instance();
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("Store will be displayed in ja\n"), std::string::npos) << output;
        EXPECT_EQ(drawing.mStoreLanguage.ToJuce(), "jp");
    }

    // The checks above are EXPECTs, which carry on after a failure; an ASSERT would return early
    // and leave the changed environment to the tests that follow.
    for (std::size_t i = 0; i < saved.size(); ++i)
    {
        if (saved[i])
            setenv(names[i], saved[i]->c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

TEST(DrawingUtilities, ImagesFromTheDeviceFolderElseNothing)
{
    MountNativeRootOnce(); // device pictures are read through the native root, as in the program
    TemporaryAppRoots roots;
    (void) juce::File(QEL_APP_UI_RESOURCES).copyDirectoryTo(roots.root.getChildFile("resources/resource"));
    // The pictures are copied into the temporary roots before this, so the instance finds its
    // device folder already filled.
    DrawingUtilities::SetLayoutOverride("iphone667");
    DrawingUtilities::Reset();
    const auto& drawing = DrawingUtilities::Instance();
    const juce::Image background = drawing.getImage("_bkg.png");
    ASSERT_TRUE(background.isValid());
    EXPECT_EQ(background.getWidth(), 667); // the device folder's own picture
    EXPECT_TRUE(drawing.getCommonImage("kestrova-logo.png").isValid());
    // A missing picture is no error: the caller gets an invalid image and has to test isValid()
    // before relying on it.
    EXPECT_FALSE(drawing.getImage("no-such-picture.png").isValid());
    DrawingUtilities::SetLayoutOverride({});
    DrawingUtilities::Reset();
}

TEST(DrawingUtilities, EmptyTextDrawsNothing)
{
    // The image starts out fully transparent and the text colour is opaque white, so anything
    // drawn would leave a pixel with alpha above 0.
    juce::Image image(juce::Image::ARGB, 40, 20, true);
    juce::Graphics g(image);
    DrawingUtilities::drawTextLayout(g, {}, 0, 0, 40, 20, juce::Justification::left, juce::Colours::white, juce::Font(12.0f));
    // ASSERT ends the test at the first painted pixel instead of reporting up to 800 of them.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0);
}

} // namespace
} // namespace qel::test
