// The colour scheme, the meter's scale function, the file popup menu, and the UI resources.

#include <gtest/gtest.h>

#include <cmath>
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

// Ties the table to the look: an entry that the look does not apply, or applies with another
// value, fails here. Because the count is fixed at 144, adding or removing an entry means changing
// this number too.
TEST(QelColourTableTest, EveryEntryIsSetOnTheLookAndFeel)
{
    const auto table = GetQelColourTable();
    EXPECT_EQ(table.size(), 144u);
    // A repeated id collapses to one element in the set, so the two sizes differ exactly when some
    // id occurs twice.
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
    // The rules are written in JUCE's colour arithmetic rather than as ARGB literals, so the
    // relation to the base colour stays readable. White darkened by 0.2 is scaled by 1 / 1.2,
    // giving channels of 212; black brightened by 1.0 moves halfway to white and keeps its alpha.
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
    // One short side is enough to bring the edge down from 3 to 1.
    EXPECT_FLOAT_EQ(QelLookAndFeel::ScaledEdgeSize(4, 100), 1.0f);
    juce::Slider slider;
    slider.setSize(9, 30);
    // On the 9 x 30 slider the radius is half the short side, 9 / 2 rounded down to 4. Half of 100
    // would be 50, so the second size shows the limit of 7.
    EXPECT_EQ(lf.getSliderThumbRadius(slider), 4);
    slider.setSize(100, 100);
    EXPECT_EQ(lf.getSliderThumbRadius(slider), 7);
    const juce::Colour grey(0xff808080);
    // The last flag on its own leaves the base colour as it was, while the third flag on its own
    // changes it.
    EXPECT_EQ(lf.createBaseColour(grey, false, false, true), lf.createBaseColour(grey, false, false, false));
    EXPECT_NE(lf.createBaseColour(grey, false, true, false), lf.createBaseColour(grey, false, false, false));
    EXPECT_EQ(lf.getColumnViewMaximumColumnWidth(12345), 300);
}

/** A component drawn in the engine look, with its own look set and cleared around the test. */
template <typename C>
struct InLook
{
    // The look is kept by reference, not copied, so it has to outlive this object. The tests
    // declare the look first; locals are destroyed in reverse order, so the component lets go of
    // it while it still exists.
    template <typename... Args>
    explicit InLook(QelLookAndFeel& lf, int w, int h, Args&&... args) : component(std::forward<Args>(args)...)
    {
        // The look goes in before the size because setSize triggers the component's layout, and
        // some JUCE components, such as ComboBox, ask their look where to place their parts.
        component.setLookAndFeel(&lf);
        component.setSize(w, h);
    }
    // A destructor's body runs before the members are destroyed, so the component is still whole
    // when its look is cleared.
    ~InLook() { component.setLookAndFeel(nullptr); }
    C component;
};

// Counts the pixels of an area that are both mostly opaque and dark. The alpha test is needed
// because an untouched transparent pixel is black too and would otherwise count as drawn. The
// right and bottom edges are exclusive, so { 10, 13, 14, 14 } covers columns 10 to 23 and rows 13
// to 26.
int DarkPixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const juce::Colour c = image.getPixelAt(x, y); c.getAlpha() > 128 && c.getBrightness() < 0.3f)
                ++n;
    return n;
}

TEST(QelLookAndFeelTest, ToggleTickBoxesSitWhereTheButtonSizeSays)
{
    QelLookAndFeel lf;
    // Without text a 40 x 40 toggle gets the 20-square area at (10, 10) and a 14-pixel box at (10, 13).
    InLook<juce::ToggleButton> plain(lf, 40, 40);
    const juce::Image off = Snapshot(plain.component);
    // The centre of the box. The points below lie a few pixels beyond each of its four sides;
    // three of them are still inside the 20-square area, so they fail if the box grows to fill
    // that area.
    EXPECT_GT(off.getPixelAt(17, 20).getAlpha(), 200);
    for (const auto& outside : { juce::Point<int>(17, 10), juce::Point<int>(17, 29), juce::Point<int>(7, 20),
                                 juce::Point<int>(27, 20) })
        EXPECT_EQ(off.getPixelAt(outside.x, outside.y).getAlpha(), 0) << outside.toString();
    // The empty box must hold no dark pixels, otherwise the count taken for the tick below would
    // prove nothing.
    EXPECT_EQ(DarkPixels(off, { 10, 13, 14, 14 }), 0);

    plain.component.setToggleState(true, juce::dontSendNotification);
    // The searched area is slightly larger than the box, so strokes of the tick that reach past
    // its edge count as well.
    EXPECT_GT(DarkPixels(Snapshot(plain.component), { 10, 10, 16, 18 }), 10) << "the tick";

    // With text, the box stays left of it: area (4, 2, 8, 8) on a 100 x 12 button.
    InLook<juce::ToggleButton> texted(lf, 100, 12, "Option");
    const juce::Image withText = Snapshot(texted.component);
    // The area covers columns 4 to 11 and rows 2 to 9, so (6, 6) falls inside the box and (1, 6)
    // in the empty margin to its left.
    EXPECT_GT(withText.getPixelAt(6, 6).getAlpha(), 200);
    EXPECT_EQ(withText.getPixelAt(1, 6).getAlpha(), 0);
    // On the taller button the search starts at column 25 and ends at column 96, looking for the
    // dark pixels of the label alone.
    texted.component.setSize(100, 30);
    EXPECT_GT(DarkPixels(Snapshot(texted.component), { 25, 4, 72, 22 }), 0) << "the text right of the box";
}

TEST(QelLookAndFeelTest, TooltipsOpenAwayFromTheNearestCornerAndStayInside)
{
    QelLookAndFeel lf;
    const juce::Rectangle<int> screen(0, 0, 800, 600);
    struct Case
    {
        juce::Point<int> pointer;
        bool left, above;
    };
    // One pointer position near each corner of the 800 x 600 screen. At (790, 10) there is room to
    // the left and below, so the tip has to end left of the pointer but not above it.
    for (const Case& c : { Case { { 100, 100 }, false, false }, Case { { 790, 590 }, true, true },
                           Case { { 790, 10 }, true, false }, Case { { 5, 595 }, false, true } })
    {
        const juce::Rectangle<int> r = lf.getTooltipBounds("A tip of a few words", c.pointer, screen);
        EXPECT_TRUE(screen.contains(r)) << c.pointer.toString();
        // The comparison is true only if the whole tip lies left of the pointer, and the test
        // demands that it match the flag both ways. The next line does the same vertically.
        EXPECT_EQ(r.getRight() <= c.pointer.x, c.left) << c.pointer.toString();
        EXPECT_EQ(r.getBottom() <= c.pointer.y, c.above) << c.pointer.toString();
    }
    // Two hundred words on one line would be far wider than the screen, so the text has to be
    // wrapped. The bound leaves 15 pixels on top of the text width.
    const juce::Rectangle<int> wide = lf.getTooltipBounds(juce::String::repeatedString("word ", 200), { 0, 0 }, screen);
    EXPECT_LE(wide.getWidth(), 400 + 15) << "lines are balanced within 400 pixels";
}

TEST(QelLookAndFeelTest, DisclosureTrianglesPointRightClosedAndDownOpen)
{
    const auto draw = [](QelLookAndFeel::Disclosure d) {
        // The last argument clears the new image, so an alpha of 0 later means that nothing was
        // drawn at that pixel.
        juce::Image image(juce::Image::ARGB, 20, 20, true);
        juce::Graphics g(image);
        QelLookAndFeel::drawDisclosureTriangle(g, 0, 0, 20, 20, d, juce::Colours::black);
        return image;
    };
    const juce::Image right = draw(QelLookAndFeel::Disclosure::right);
    // One pixel lies in the body of the triangle and one beside it. The probes for the open state
    // are the same two points with x and y swapped, as the shape is mirrored across the diagonal.
    EXPECT_GT(right.getPixelAt(9, 10).getAlpha(), 128);
    EXPECT_EQ(right.getPixelAt(10, 14).getAlpha(), 0);
    const juce::Image down = draw(QelLookAndFeel::Disclosure::down);
    EXPECT_GT(down.getPixelAt(10, 9).getAlpha(), 128);
    EXPECT_EQ(down.getPixelAt(14, 10).getAlpha(), 0);

    // Tree views and property sections draw the same triangle in their colour.
    QelLookAndFeel lf;
    juce::Image image(juce::Image::ARGB, 20, 20, true);
    juce::Graphics g(image);
    // The first flag is the open state, so this draws the closed, right-pointing shape and the
    // pixel known to be filled above can be probed again. With a transparent black background the
    // triangle comes out opaque black.
    lf.drawTreeviewPlusMinusBox(g, { 0, 0, 20, 20 }, juce::Colours::transparentBlack, false, false);
    EXPECT_EQ(image.getPixelAt(9, 10), juce::Colour(0xff000000));
}

TEST(QelLookAndFeelTest, SizesFontsAndCursors)
{
    QelLookAndFeel lf;
    InLook<juce::ToggleButton> toggle(lf, 10, 30, "Abc");
    lf.changeToggleButtonWidthToFitText(toggle.component);
    // The toggle starts 10 pixels wide, too narrow for its label, so the width must really be set:
    // the text measured at height 12 plus 32 pixels. The height is left at 30.
    EXPECT_EQ(toggle.component.getWidth(), juce::Font(12.0f).getStringWidth("Abc") + 24 + 8);
    EXPECT_EQ(toggle.component.getHeight(), 30);

    InLook<juce::ComboBox> box(lf, 100, 40);
    // The font is 0.85 of the box height with an upper limit of 15. A height of 40 would give 34
    // and is cut to 15, while a height of 10 gives 8.5.
    EXPECT_FLOAT_EQ(lf.getComboBoxFont(box.component).getHeight(), 15.0f);
    box.component.setSize(100, 10);
    EXPECT_FLOAT_EQ(lf.getComboBoxFont(box.component).getHeight(), 8.5f);
    EXPECT_FLOAT_EQ(lf.getTextFontForHeight(10).getHeight(), 7.0f);
    EXPECT_FLOAT_EQ(lf.getValueFontForHeight(40).getHeight(), 12.0f);
    EXPECT_EQ(lf.getTabButtonOverlap(20), 6);
    EXPECT_EQ(lf.getWidgetMouseCursor(1), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ(lf.getWidgetMouseCursor(2), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    // The look hands over a raw pointer that the caller owns, so it is wrapped at once to be
    // deleted at the end of the test.
    const std::unique_ptr<juce::Button> extras(lf.createTabBarExtrasButton());
    EXPECT_EQ(extras->getName(), "tabs");
}

TEST(QelLookAndFeelTest, ComboBoxArrowOnlyWhenEnabledAndTextEditorOutlineOnlyWhenEnabled)
{
    QelLookAndFeel lf;
    InLook<juce::ComboBox> box(lf, 120, 24);
    box.component.setColour(juce::ComboBox::arrowColourId, juce::Colours::red);
    // Reports whether any clearly red pixel was drawn. The limits are loose so that thin,
    // antialiased or translucent strokes still count. Each test part gives red to a single colour
    // id, so a hit points to the arrow or to the outline.
    const auto hasRed = [](const juce::Image& image) {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const juce::Colour c = image.getPixelAt(x, y); c.getAlpha() > 40 && c.getRed() > 120 && c.getGreen() < 60)
                    return true;
        return false;
    };
    EXPECT_TRUE(hasRed(Snapshot(box.component)));
    box.component.setEnabled(false);
    EXPECT_FALSE(hasRed(Snapshot(box.component)));

    InLook<juce::TextEditor> editor(lf, 120, 24);
    editor.component.setColour(juce::TextEditor::outlineColourId, juce::Colours::red);
    // A fully transparent background keeps the editor's fill out of the colour search.
    editor.component.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentWhite);
    EXPECT_TRUE(hasRed(Snapshot(editor.component)));
    editor.component.setEnabled(false);
    EXPECT_FALSE(hasRed(Snapshot(editor.component)));
}

TEST(SliderTest, DrawablesTurnThePointerWithTheValue)
{
    // A pointer from the centre straight up in a 100-square drawable space.
    auto pointer = std::make_unique<juce::DrawablePath>();
    juce::Path bar;
    // The bar spans x 45 to 55 and y 5 to 50, so its lower end sits at the centre (50, 50), the
    // point it turns about.
    bar.addRectangle(45.0f, 5.0f, 10.0f, 45.0f);
    bar.addRectangle(0.0f, 0.0f, 0.1f, 0.1f);
    bar.addRectangle(99.9f, 99.9f, 0.1f, 0.1f); // corner marks: the drawable spans the square
    pointer->setPath(bar);
    pointer->setFill(juce::Colours::black);
    auto background = std::make_unique<juce::DrawableRectangle>();
    background->setRectangle(juce::Parallelogram<float>(juce::Rectangle<float>(0.0f, 0.0f, 100.0f, 100.0f)));
    background->setFill(juce::Colours::white);

    Slider knob(juce::Slider::RotaryVerticalDrag, false);
    knob.setRange(0.0, 1.0);
    knob.setSize(100, 100);
    knob.setDrawables(std::move(background), std::move(pointer));
    EXPECT_EQ(knob.getImageMode(), Slider::ImageMode::Drawables);
    // The sweep starts at -135 degrees, measured from straight up. The cases below place the
    // middle value upright and the end value at +135 degrees.
    EXPECT_FLOAT_EQ(knob.GetRotationAngle(0.0f), -juce::MathConstants<float>::pi * 0.75f);

    const auto dark = [&knob](int x, int y) { return ProbePixel(knob, x, y).getBrightness() < 0.3f; };
    struct Case
    {
        double value;
        juce::Point<int> onPointer, offPointer;
    };
    // At 1.0 the bar points down and to the right, so (70, 70), about 28 pixels from the centre
    // along the diagonal, lies on its 45-pixel length. At 0.0 it is the mirror image and covers
    // (30, 70). The off-pointer spots must show the white background.
    for (const Case& c : { Case { 0.5, { 50, 15 }, { 80, 80 } }, Case { 1.0, { 70, 70 }, { 50, 15 } },
                           Case { 0.0, { 30, 70 }, { 50, 15 } } })
    {
        knob.setValue(c.value, juce::dontSendNotification);
        EXPECT_TRUE(dark(c.onPointer.x, c.onPointer.y)) << c.value;
        EXPECT_FALSE(dark(c.offPointer.x, c.offPointer.y)) << c.value;
    }
    // The last case left the value at 0.0, so the pointer still covers (30, 70). Enabled, that
    // pixel is opaque; at half opacity its alpha drops to about 128.
    knob.setEnabled(false);
    EXPECT_LT(ProbePixel(knob, 30, 70).getAlpha(), 200) << "half opacity when disabled";
}

TEST(AudioMeterTest, PositionFunctionAndLayout)
{
    struct Case
    {
        float level;
        float position;
    };
    // The levels are linear gains: 0.1 is -20 dB, 0.01 is -40 dB and 0.001 is -60 dB. Zero has no
    // logarithm and must still map to 0. A gain of 10, or +20 dB, reaches only 1.15.
    const Case cases[] = { { 0.0f, 0.0f }, { 1.0f, 1.0f }, { 0.1f, 0.5f }, { 0.01f, 0.15f }, { 0.001f, 0.025f }, { 10.0f, 1.15f } };
    for (const Case& c : cases)
        EXPECT_NEAR(MeterPosition(c.level), c.position, 1e-5f) << c.level;

    EngineProxy proxy(nullptr, nullptr, false);
    AudioMeter meter(proxy, "/Nothing", 0, 0, true);
    meter.setSize(40, 200);
    // The usable length is 10 pixels less than the height. Between -20 and 0 dB each decibel is
    // 0.025 of it, and positions are cut to whole pixels: -3 dB is 0.925 x 190 = 175.75, so 175,
    // and -10 dB is 0.75 x 190 = 142.5, so 142.
    EXPECT_FLOAT_EQ(meter.GetLength(), 190.0f);
    EXPECT_EQ(meter.GetZeroPos(), 190);
    EXPECT_EQ(meter.GetMinus3Pos(), 175);
    EXPECT_EQ(meter.GetMinus6Pos(), 161);
    EXPECT_EQ(meter.GetMinus10Pos(), 142);
    EXPECT_EQ(meter.GetBars().size(), 2u);
}

TEST(AudioMeterTest, FilmStripBarsShowTheFrameOfTheirLevel)
{
    struct Case
    {
        float level;
        int frame;
    };
    // With ten frames the result stays within 0 to 9. Negative levels and very small ones, such as
    // 1e-9 at -180 dB, fall to the first frame, levels above 1 stay on the last, and -35 dB gives
    // frame 4.
    for (const Case& c : { Case { 0.0f, 0 }, Case { -1.0f, 0 }, Case { 1.0f, 9 }, Case { 2.0f, 9 },
                           Case { std::pow(10.0f, -35.0f / 20.0f), 4 }, Case { 1e-9f, 0 } })
        EXPECT_EQ(FilmStripFrame(c.level, 10), c.frame) << c.level;
    // With no frames the last index would be -1, so the result has to be 0 instead.
    EXPECT_EQ(FilmStripFrame(1.0f, 0), 0);

    // Ten 8 x 6 frames, frame i filled with red level 20 x i.
    juce::Image strip(juce::Image::ARGB, 8, 60, true);
    {
        // The inner block ends the drawing context before the strip is handed to the meter, so the
        // drawing is finished by then.
        juce::Graphics g(strip);
        for (int i = 0; i < 10; ++i)
        {
            g.setColour(juce::Colour(static_cast<juce::uint8>(20 * i), 0, 0));
            g.fillRect(0, 6 * i, 8, 6);
        }
    }
    EngineProxy proxy(nullptr, nullptr, false);
    AudioMeter meter(proxy, "/Nothing", 0, 0, false);
    meter.setSize(30, 100);
    meter.SetImage(strip, 10);
    ASSERT_EQ(meter.GetBars().size(), 2u);
    meter.GetBars()[0]->SetLevel(1.0f);
    meter.GetBars()[1]->SetLevel(0.0f);
    AudioMeterVU& loud = *meter.GetBars()[0];
    AudioMeterVU& silent = *meter.GetBars()[1];
    // A frame is only 8 x 6 pixels and sits in the middle of its bar, so the centre is where the
    // frame's colour shows. Level 1.0 picks index 9, which was filled with red 20 x 9 = 180.
    const int cx = loud.getWidth() / 2, cy = loud.getHeight() / 2;
    EXPECT_EQ(ProbePixel(loud, cx, cy).getRed(), 180) << "0 dB is the ninth frame";
    EXPECT_EQ(ProbePixel(silent, cx, cy).getRed(), 0);
    EXPECT_EQ(ProbePixel(loud, cx, 2).getAlpha(), 0) << "a smaller frame is centred at its own size";

    // An invalid image wins over the frame count passed with it: the meter reports 0 frames, not
    // 10.
    meter.SetImage(juce::Image(), 10);
    EXPECT_EQ(meter.GetImageFrames(), 0) << "back to drawn bars";
}

TEST(AudioMeterTest, ABarFallsByTheSquareOfItsLastFactor)
{
    QelLookAndFeel lf;
    EngineProxy proxy(nullptr, nullptr, false);
    AudioMeter meter(proxy, "/Nothing", 0, 0, true);
    meter.setLookAndFeel(&lf);
    meter.setSize(40, 200);
    AudioMeterVU& bar = *meter.GetBars().front();
    // The bar moves when it is painted, one step for each snapshot, so the number and order of the
    // snapshots are part of the test. An extra one would move the bar on and break the positions
    // expected below.
    bar.SetLevel(1.0f);
    (void) Snapshot(meter);
    EXPECT_EQ(bar.GetBarPos(), meter.GetZeroPos());
    bar.SetLevel(0.0f);
    (void) Snapshot(meter);
    // The first falling step multiplies by 0.97: 190 becomes 184.3, cut to 184. The next
    // multiplies by 0.97 squared: 184 becomes about 173.1, cut to 173. The second step starts from
    // the whole-pixel position, which is why it is read back into first.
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
        // The holder is a shared instance, so any earlier one is dropped before the native root is
        // mounted. The destructor drops it again, so no later test inherits this mount.
        VFSHolder::DeleteInstance();
        VFSHolder::GetInstance().MountNativeRoot();
        // A random name keeps runs that share the temporary directory from seeing each other's
        // files.
        root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("qel-ui-menu-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
        // The names cover one rule each: a subfolder, numbers that plain text order would sort
        // wrongly (f10 before f2), a foreign extension, a hidden file and a folder with a dot in
        // its name.
        for (const char* f : { "S/s1.kszpreset", "S/s2.kszpreset", "f1.kszpreset", "f10.kszpreset", "f2.kszpreset",
                               "notes.txt", ".hidden.kszpreset", "Old.set/x.kszpreset" })
        {
            // The parent folder has to exist before the file can be written into it.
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
    // The path given here is the current one; it lies inside S, which is what puts the tick on
    // that submenu below.
    FilePopupMenu menu(Path(String(root.getChildFile("S/s2.kszpreset").getFullPathName())));
    // Ids start at 1 because a JUCE popup menu reports 0 when it is dismissed without a choice.
    // The counter is passed by reference and ends one past the last id used.
    int nextId = 1;
    menu.AddItems(menu, nextId, Folder(), ".kszpreset", FilePopupMenu::NonHiddenPaths);
    // Old.set: x (1); S: s1 (2), s2 (3); then f1 (4), f2 (5), f10 (6). notes.txt and .hidden are out.
    EXPECT_EQ(nextId, 7);
    const char* expected[] = { "x", "s1", "s2", "f1", "f2", "f10" };
    // Ids 1 to 3 belong to items in submenus, yet the top menu resolves them, so the caller needs
    // only the id that was chosen.
    for (int id = 1; id <= 6; ++id)
        EXPECT_EQ(juce::String(menu.GetPath(id).GetFileNameWithoutExtension().CStr()), expected[id - 1]) << id;
    EXPECT_TRUE(menu.GetPath(99).IsEmpty());

    // The iterator does not descend into submenus by default, so the list holds the top level
    // only. The folder Old.set appears there as Old.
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
    // The link is created inside S and points back to root, so following it would lead to
    // S/loop/S/loop and so on without end.
    ASSERT_TRUE(root.createSymbolicLink(link, true));
    FilePopupMenu menu(Path {});
    int nextId = 1;
    menu.AddItems(menu, nextId, Folder(), ".kszpreset", FilePopupMenu::AllPaths);
    // The bound is loose because the test is about the walk ending, not the count. Seven files
    // have the extension, so entering the loop again and again would soon pass 100.
    EXPECT_LT(nextId, 100) << "the walk ended";
}

//==================================================================================================

TEST(UiResourcesTest, DensityVariantsCarryTheirScale)
{
    MountNativeRootOnce();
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
    // No frame count is passed, so the slider works it out from the strip, and it takes its size
    // from the image without a call to setSize.
    EXPECT_EQ(slider.getNumFrames(), 20);
    EXPECT_EQ(slider.getWidth(), 32);
    EXPECT_EQ(slider.getHeight(), 32);
}

TEST(UiResourcesTest, DrawablesAndTheBundledFont)
{
    MountNativeRootOnce();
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
    // Press and release both fall inside the 80 x 24 button, so only the modifiers can be the
    // reason that no click arrives.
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
    // Only the normal image carries the scale property, and the button takes its size from that
    // image: 88 / 2 = 44 and 60 / 2 = 30.
    normal.getProperties()->set("__ScaleFactor", 2);
    Button button("", "");
    button.SetImages(normal, down);
    EXPECT_EQ(button.getWidth(), 44);
    EXPECT_EQ(button.getHeight(), 30);
    button.setToggleState(true, juce::dontSendNotification);
    // JUCE compares images by the pixel data they share, not by content. The two images are
    // equally large and equally blank, so this still tells which of them was returned.
    EXPECT_TRUE(button.GetImageForState(false, false) == down);
}

} // namespace
} // namespace qel::test
