// The colour scheme, the meter's scale function, the file popup menu, and the UI resources.

#include <gtest/gtest.h>

#include <set>

#include "ui/UiTestSupport.h"
#include "ui/views/AudioMeter.h"
#include "ui/views/FilePopupMenu.h"
#include "ui/widgets/Button.h"
#include "ui/widgets/QelColourTable.h"
#include "ui/widgets/QelLookAndFeel.h"
#include "ui/widgets/Slider.h"
#include "ui/widgets/UiResources.h"
#include "vfs/VFSHolder.h"

namespace qel::test
{
namespace
{

TEST(QelColourTableTest, EveryEntryIsSetOnTheLookAndFeel)
{
    const auto table = GetQelColourTable();
    EXPECT_EQ(table.size(), 143u);
    std::set<std::uint32_t> ids;
    for (const QelColourEntry& e : table)
        ids.insert(e.id);
    EXPECT_EQ(ids.size(), table.size()) << "an id listed twice";

    QelLookAndFeel lf;
    for (const QelColourEntry& e : table)
        EXPECT_EQ(lf.findColour(static_cast<int>(e.id)).getARGB(), e.argb) << std::hex << e.id;
}

TEST(QelColourTableTest, DerivedEntriesFollowTheirRule)
{
    QelLookAndFeel lf;
    struct Case
    {
        int id;
        juce::Colour rule;
    };
    const Case cases[] = {
        { 0x20002000, juce::Colours::black.withAlpha(0.2f) },
        { 0x20002002, juce::Colours::white.darker(0.2f).withAlpha(0.2f) },
        { 0x20002005, juce::Colours::black.withAlpha(0.5f).darker(1.0f) },
        { 0x20002006, juce::Colours::black.withAlpha(0.5f).brighter(1.0f) },
        { 0x20006005, juce::Colours::white.darker(1.0f).withAlpha(0.9f) },
        { 0x20020002, juce::Colours::white.withAlpha(0.039f) },
        { 0x20021000, juce::Colour::greyLevel(0.1f) },
        { 0x20022004, juce::Colour(40, 160, 40) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(lf.findColour(c.id), c.rule) << std::hex << c.id;
}

TEST(QelLookAndFeelTest, ShapesAndBaseColour)
{
    QelLookAndFeel lf;
    EXPECT_FLOAT_EQ(QelLookAndFeel::ScaledEdgeSize(100, 100), 3.0f);
    EXPECT_FLOAT_EQ(QelLookAndFeel::ScaledEdgeSize(4, 100), 1.0f);
    juce::Slider slider;
    slider.setSize(9, 30);
    EXPECT_EQ(lf.getSliderThumbRadius(slider), 4);
    slider.setSize(100, 100);
    EXPECT_EQ(lf.getSliderThumbRadius(slider), 7);
    const juce::Colour grey(0xff808080);
    EXPECT_EQ(lf.createBaseColour(grey, false, false, true), lf.createBaseColour(grey, false, false, false));
    EXPECT_NE(lf.createBaseColour(grey, false, true, false), lf.createBaseColour(grey, false, false, false));
    EXPECT_EQ(lf.getColumnViewMaximumColumnWidth(12345), 300);
}

TEST(AudioMeterTest, PositionFunctionAndLayout)
{
    struct Case
    {
        float level;
        float position;
    };
    const Case cases[] = { { 0.0f, 0.0f }, { 1.0f, 1.0f }, { 0.1f, 0.5f }, { 0.01f, 0.15f }, { 0.001f, 0.025f }, { 10.0f, 1.15f } };
    for (const Case& c : cases)
        EXPECT_NEAR(MeterPosition(c.level), c.position, 1e-5f) << c.level;

    EngineProxy proxy(nullptr, nullptr, false);
    AudioMeter meter(proxy, "/Nothing", 0, 0, true);
    meter.setSize(40, 200);
    EXPECT_FLOAT_EQ(meter.GetLength(), 190.0f);
    EXPECT_EQ(meter.GetZeroPos(), 190);
    EXPECT_EQ(meter.GetMinus3Pos(), 175);
    EXPECT_EQ(meter.GetMinus6Pos(), 161);
    EXPECT_EQ(meter.GetMinus10Pos(), 142);
    EXPECT_EQ(meter.GetBars().size(), 2u);
}

TEST(AudioMeterTest, ABarFallsByTheSquareOfItsLastFactor)
{
    QelLookAndFeel lf;
    EngineProxy proxy(nullptr, nullptr, false);
    AudioMeter meter(proxy, "/Nothing", 0, 0, true);
    meter.setLookAndFeel(&lf);
    meter.setSize(40, 200);
    AudioMeterVU& bar = *meter.GetBars().front();
    bar.SetLevel(1.0f);
    (void) Snapshot(meter);
    EXPECT_EQ(bar.GetBarPos(), meter.GetZeroPos());
    bar.SetLevel(0.0f);
    (void) Snapshot(meter);
    EXPECT_EQ(bar.GetBarPos(), static_cast<int>(190 * 0.97f));
    const int first = bar.GetBarPos();
    (void) Snapshot(meter);
    EXPECT_EQ(bar.GetBarPos(), static_cast<int>(static_cast<float>(first) * 0.97f * 0.97f));
    EXPECT_EQ(bar.GetPeakPos(), 190) << "the peak holds";
    meter.setLookAndFeel(nullptr);
}

//==================================================================================================

struct MenuFolder : ::testing::Test
{
    MenuFolder()
    {
        VFSHolder::DeleteInstance();
        VFSHolder::GetInstance().MountNativeRoot();
        root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("qel-ui-menu-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
        for (const char* f : { "S/s1.kszpreset", "S/s2.kszpreset", "f1.kszpreset", "f10.kszpreset", "f2.kszpreset",
                               "notes.txt", ".hidden.kszpreset", "Old.set/x.kszpreset" })
        {
            root.getChildFile(f).getParentDirectory().createDirectory();
            root.getChildFile(f).replaceWithText("x");
        }
    }
    ~MenuFolder() override
    {
        root.deleteRecursively();
        VFSHolder::DeleteInstance();
    }

    Path Folder() const { return Path(String(root.getFullPathName())); }

    juce::File root;
};

TEST_F(MenuFolder, IdsRunDepthFirstInNaturalOrder)
{
    FilePopupMenu menu(Path(String(root.getChildFile("S/s2.kszpreset").getFullPathName())));
    int nextId = 1;
    menu.AddItems(menu, nextId, Folder(), ".kszpreset", FilePopupMenu::NonHiddenPaths);
    // Old.set: x (1); S: s1 (2), s2 (3); then f1 (4), f2 (5), f10 (6). notes.txt and .hidden are out.
    EXPECT_EQ(nextId, 7);
    const char* expected[] = { "x", "s1", "s2", "f1", "f2", "f10" };
    for (int id = 1; id <= 6; ++id)
        EXPECT_EQ(juce::String(menu.GetPath(id).GetFileNameWithoutExtension().CStr()), expected[id - 1]) << id;
    EXPECT_TRUE(menu.GetPath(99).IsEmpty());

    juce::PopupMenu::MenuItemIterator items(menu);
    std::vector<std::pair<juce::String, bool>> top;
    while (items.next())
        top.emplace_back(items.getItem().text, items.getItem().isTicked);
    ASSERT_GE(top.size(), 2u);
    EXPECT_EQ(top[0].first, "Old");
    EXPECT_EQ(top[1], std::make_pair(juce::String("S"), true)) << "the way to the current path is ticked";
}

TEST_F(MenuFolder, ALinkBackToAnAncestorIsNotEnteredAgain)
{
    const juce::File link = root.getChildFile("S/loop");
    ASSERT_TRUE(root.createSymbolicLink(link, true));
    FilePopupMenu menu(Path {});
    int nextId = 1;
    menu.AddItems(menu, nextId, Folder(), ".kszpreset", FilePopupMenu::AllPaths);
    EXPECT_LT(nextId, 100) << "the walk ended";
}

//==================================================================================================

TEST(UiResourcesTest, DensityVariantsCarryTheirScale)
{
    const juce::Image plain = GetScaledResourceImage("images/knob.png", 1);
    const juce::Image doubled = GetScaledResourceImage("images/knob.png", 2);
    ASSERT_TRUE(plain.isValid());
    ASSERT_TRUE(doubled.isValid());
    EXPECT_EQ(GetImageScaleFactor(plain), 1);
    EXPECT_EQ(GetImageScaleFactor(doubled), 2);
    EXPECT_EQ(doubled.getWidth(), 2 * plain.getWidth());
    EXPECT_FALSE(GetScaledResourceImage("images/missing.png", 2).isValid());

    Slider slider(juce::Slider::RotaryVerticalDrag, false);
    slider.setFilmstripImage(doubled);
    EXPECT_EQ(slider.getNumFrames(), 20);
    EXPECT_EQ(slider.getWidth(), 32);
    EXPECT_EQ(slider.getHeight(), 32);
}

TEST(UiResourcesTest, DrawablesAndTheBundledFont)
{
    auto icon = DrawableCache::Get("icons/close.svg");
    ASSERT_NE(icon, nullptr);
    EXPECT_GT(icon->getDrawableBounds().getWidth(), 0.0f);
    EXPECT_EQ(DrawableCache::Get("icons/none.svg"), nullptr);

    juce::Typeface::Ptr face = TTFonts::Get("fonts/DejaVuSans.ttf");
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->getName(), "DejaVu Sans");
    const juce::Font font = TTFonts::GetFont("fonts/DejaVuSans.ttf", 20.0f);
    EXPECT_GT(font.getStringWidthFloat("Zell"), font.getStringWidthFloat("Ze"));
    juce::Path glyph;
    face->getOutlineForGlyph(static_cast<int>('A'), glyph);
    EXPECT_FALSE(glyph.isEmpty());
    EXPECT_EQ(TTFonts::Get("fonts/none.ttf"), nullptr);
}

TEST(ButtonTest, OnlyAPlainLeftClickClicks)
{
    Button button("Close", "Close");
    EXPECT_EQ(button.GetStyle(), Button::Text);
    button.setSize(80, 24);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    const juce::ModifierKeys chords[] = {
        juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier),
        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier),
        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::rightButtonModifier),
    };
    MouseDriver mouse(button);
    for (const auto& mods : chords)
    {
        mouse.Press({ 10.0f, 10.0f }, mods);
        mouse.Release({ 10.0f, 10.0f }, mods);
    }
    EXPECT_EQ(clicks, 0);
    Button empty("", "");
    EXPECT_EQ(empty.GetStyle(), Button::Toggle);
}

TEST(ButtonTest, ImagesAreSizedByTheirScale)
{
    juce::Image normal(juce::Image::ARGB, 88, 60, true);
    juce::Image down(juce::Image::ARGB, 88, 60, true);
    normal.getProperties()->set("__ScaleFactor", 2);
    Button button("", "");
    button.SetImages(normal, down);
    EXPECT_EQ(button.getWidth(), 44);
    EXPECT_EQ(button.getHeight(), 30);
    button.setToggleState(true, juce::dontSendNotification);
    EXPECT_TRUE(button.GetImageForState(false, false) == down);
}

} // namespace
} // namespace qel::test
