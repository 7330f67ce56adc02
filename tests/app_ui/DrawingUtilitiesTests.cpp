#include <gtest/gtest.h>

#include "app/ui/DrawingUtilities.h"
#include "tests/app_ui/AppUiTestSupport.h"

namespace qel::test
{
namespace
{

TEST(DrawingUtilities, ClassifiesScreensByLongerSideAndScale)
{
    struct Case
    {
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
    EXPECT_STREQ(DrawingUtilities::FolderFor(DrawingUtilities::iPhone667_3x), "/resource/iphone_667");
    EXPECT_STREQ(DrawingUtilities::FolderFor(DrawingUtilities::iPadLarge), "/resource/ipad");
    EXPECT_EQ(DrawingUtilities::ExtensionBoundsFor(DrawingUtilities::iPad), juce::Rectangle<int>(1024, 335));
    EXPECT_EQ(DrawingUtilities::ExtensionBoundsFor(DrawingUtilities::iPhone812), juce::Rectangle<int>(896, 339));
    EXPECT_EQ(DrawingUtilities::ExtensionBoundsFor(DrawingUtilities::iPhone736), juce::Rectangle<int>(736, 339));
}

TEST(DrawingUtilities, DesktopWindowIsTheLargestLayoutThatFits)
{
    EXPECT_EQ(DrawingUtilities::LargestWindowWithin({ 1920, 1050 }), juce::Rectangle<int>(1024, 768));
    EXPECT_EQ(DrawingUtilities::LargestWindowWithin({ 1000, 700 }), juce::Rectangle<int>(896, 414));
    EXPECT_EQ(DrawingUtilities::LargestWindowWithin({ 700, 400 }), juce::Rectangle<int>(667, 375));
    EXPECT_EQ(DrawingUtilities::LargestWindowWithin({ 300, 200 }), juce::Rectangle<int>(480, 320));
}

TEST(DrawingUtilities, LayoutOverrideReadsNamesAndSizes)
{
    EXPECT_EQ(DrawingUtilities::ParseLayout("iPhone667"), juce::Rectangle<int>(667, 375));
    EXPECT_EQ(DrawingUtilities::ParseLayout(" iphone_896 "), juce::Rectangle<int>(896, 414));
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
    const Case cases[] {
        { "ipad", DrawingUtilities::iPad, { 1024, 768 } },
        { "iphone667", DrawingUtilities::iPhone667, { 667, 375 } },
        { "iphone812", DrawingUtilities::iPhone812, { 812, 375 } },
        { "1366x900", DrawingUtilities::iPadLarge, { 1366, 900 } },
    };
    for (const auto& c : cases)
    {
        DrawingUtilities::SetLayoutOverride(c.layout);
        DrawingUtilities::Reset();
        const auto& drawing = DrawingUtilities::Instance();
        EXPECT_EQ(drawing.mDeviceType, c.type) << c.layout;
        EXPECT_EQ(drawing.getPluginBounds(), c.bounds) << c.layout;
        EXPECT_EQ(drawing.mResourceFolder.ToJuce(),
                  roots.locations->GetResourceFolder().getFullPathName() + DrawingUtilities::FolderFor(c.type) + "/");
    }
    DrawingUtilities::SetLayoutOverride({});
    DrawingUtilities::Reset();
}

TEST(DrawingUtilities, ExtensionFolderAndBounds)
{
    TemporaryAppRoots roots(true);
    DrawingUtilities::SetLayoutOverride("ipad");
    DrawingUtilities::Reset();
    const auto& drawing = DrawingUtilities::Instance();
    EXPECT_TRUE(drawing.mResourceFolder.ToJuce().endsWith("/resource/ipad_AU/"));
    EXPECT_EQ(drawing.getPluginBounds(), juce::Rectangle<int>(1024, 335));
    DrawingUtilities::SetLayoutOverride({});
    DrawingUtilities::Reset();
}

TEST(DrawingUtilities, ImagesFromTheDeviceFolderElseNothing)
{
    TemporaryAppRoots roots;
    (void) juce::File(QEL_APP_UI_RESOURCES).copyDirectoryTo(roots.root.getChildFile("resources/resource"));
    DrawingUtilities::SetLayoutOverride("iphone667");
    DrawingUtilities::Reset();
    const auto& drawing = DrawingUtilities::Instance();
    const juce::Image background = drawing.getImage("_bkg.png");
    ASSERT_TRUE(background.isValid());
    EXPECT_EQ(background.getWidth(), 667); // the device folder's own picture
    EXPECT_TRUE(drawing.getCommonImage("kestrova-logo.png").isValid());
    EXPECT_FALSE(drawing.getImage("no-such-picture.png").isValid());
    DrawingUtilities::SetLayoutOverride({});
    DrawingUtilities::Reset();
}

TEST(DrawingUtilities, EmptyTextDrawsNothing)
{
    juce::Image image(juce::Image::ARGB, 40, 20, true);
    juce::Graphics g(image);
    DrawingUtilities::drawTextLayout(g, {}, 0, 0, 40, 20, juce::Justification::left, juce::Colours::white, juce::Font(12.0f));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0);
}

} // namespace
} // namespace qel::test
