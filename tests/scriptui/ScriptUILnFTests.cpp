// The script look-and-feel through real toolkit components: colours, combo-box text and font,
// knob and slider fills, scroll bars and table bars, probed in pixels.

#include <cmath>

#include <gtest/gtest.h>

#include "scriptui/ScriptUILnF.h"
#include "scriptui/TableEditor.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/UiResources.h"

namespace
{

using qel::ScriptUI::TableEditor;

/** A component hosting one control in the script look, drawn into an image for probing. */
struct LnFFixture : ::testing::Test
{
    ScriptUILnF lnf;
    juce::Component host;

    void SetUp() override
    {
        host.setLookAndFeel(&lnf);
        host.setSize(300, 200);
    }
    void TearDown() override { host.setLookAndFeel(nullptr); }

    template <typename C> C& Add(C& c, juce::Rectangle<int> bounds)
    {
        host.addAndMakeVisible(c);
        c.setBounds(bounds);
        return c;
    }
};

/** Rough colour comparison for probes of antialiased, gradient-filled shapes. */
bool Near(juce::Colour a, juce::Colour b, int tolerance = 40)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

TEST_F(LnFFixture, AppliesTheScriptColourScheme)
{
    const struct
    {
        int id;
        juce::uint32 argb;
    } cases[] = {
        { 0x01001800, juce::Colour(0xff4169e1).darker(0.4f).getARGB() },
        { 0x01000900, 0xff4169e1 }, { 0x01000700, 0xff1e1e1e }, { 0x01000601, 0xff57cdff },
        { 0x20015000, 0xff191e25 }, { 0x20015001, 0xff4295b1 }, { 0x20015002, 0x3f000000 },
        { 0x01000c00, 0x80000000 }, { 0x01000e00, 0xffd3d3d3 }, { 0x01001312, 0xffb0d1f0 },
        { 0x01000101, 0xff4169e1 }, { 0x01000300, 0xff262626 }, { 0x20006005, 0xff262626 },
        { 0x20006008, 0xffeaeaea }, { 0x04000001, 0x3f000000 },
        { 0x20022006, juce::Colour::greyLevel(0.16f).getARGB() }, { 0x20022000, 0xffff0000 },
        { 0x20022004, 0xff95c7fc },
    };
    for (const auto& c : cases)
        EXPECT_EQ(lnf.findColour(c.id).getARGB(), c.argb) << std::hex << c.id;

    // Ids outside the script table keep the engine's defaults.
    qel::QelLookAndFeel engine;
    EXPECT_EQ(lnf.findColour(0x20015003), engine.findColour(0x20015003));
}

TEST_F(LnFFixture, MissingFontResourceFallsBackToBoldSans)
{
    // The source tree ships no serialised face: the page must still get a usable bold font.
    if (lnf.HasResourceFont())
        GTEST_SKIP() << "a face resource is installed";
    const juce::Font font = lnf.getDefaultFont();
    EXPECT_FLOAT_EQ(font.getHeight(), 14.0f);
    EXPECT_TRUE(font.isBold());
    EXPECT_GT(font.getStringWidthFloat("Polyphony"), 0.0f);
}

TEST_F(LnFFixture, ComboBoxTextAreaFontAndScaleFollowTheBoxProperties)
{
    juce::ComboBox box;
    Add(box, { 0, 0, 120, 30 });
    juce::Label label;

    lnf.positionComboBoxText(box, label);
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(1, 1, 120 + 3 - 30, 28));
    EXPECT_FLOAT_EQ(label.getMinimumHorizontalScale(), 0.7f);
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), 21.0f);

    box.getProperties().set("DisplayArrow", false);
    box.getProperties().set("MinimumHorizontalScale", 0.5);
    lnf.positionComboBoxText(box, label);
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(0, 0, 120, 30));
    EXPECT_FLOAT_EQ(label.getMinimumHorizontalScale(), 0.5f);

    const struct
    {
        int boxHeight;
        juce::var customSize;
        float expected;
    } fonts[] = { { 10, {}, 13.0f }, { 30, {}, 21.0f }, { 10, 20, 20.0f }, { 60, 20, 20.0f } };
    for (const auto& f : fonts)
    {
        juce::ComboBox b;
        b.setSize(100, f.boxHeight);
        if (! f.customSize.isVoid())
            b.getProperties().set("CustomFontSize", f.customSize);
        EXPECT_FLOAT_EQ(lnf.getComboBoxFont(b).getHeight(), f.expected) << f.boxHeight;
    }

    // "UseCustomFont" false ignores the custom face.
    juce::ComboBox custom;
    custom.setSize(100, 30);
    juce::Typeface::Ptr face = juce::Font("Serif", 12.0f, juce::Font::plain).getTypefacePtr();
    custom.getProperties().set("CustomFont", juce::var(face.get()));
    EXPECT_EQ(lnf.getComboBoxFont(custom).getTypefaceName(), lnf.getDefaultFont().getTypefaceName());
    custom.getProperties().set("UseCustomFont", true);
    EXPECT_EQ(lnf.getComboBoxFont(custom).getTypefacePtr().get(), face.get());
}

TEST_F(LnFFixture, ComboBoxArrowOnlyWhenEnabledAndWanted)
{
    juce::ComboBox box;
    Add(box, { 10, 10, 120, 30 });
    box.addItem("One", 1);
    // The arrow button sits at the right end; probe the centre of the arrow triangle.
    const juce::Colour arrow(0xffd3d3d3);
    const auto probe = [&] { return qel::test::ProbePixel(box, 120 - 15, 15 - 2); };

    EXPECT_TRUE(Near(probe(), arrow, 20));
    qel::test::SaveScreenshot(box, "scriptui_lnf_combo");

    box.getProperties().set("DisplayArrow", false);
    box.repaint();
    EXPECT_FALSE(Near(probe(), arrow, 20));

    box.getProperties().set("DisplayArrow", true);
    box.setEnabled(false);
    EXPECT_FALSE(Near(probe(), arrow, 20));
}

TEST_F(LnFFixture, SliderThumbRadiusAndPopupItemHeight)
{
    juce::Slider narrow, wide;
    narrow.setSize(9, 30);
    wide.setSize(100, 40);
    EXPECT_EQ(lnf.getSliderThumbRadius(narrow), 4);
    EXPECT_EQ(lnf.getSliderThumbRadius(wide), 7);

    int w = 0, h = 0;
    lnf.getIdealPopupMenuItemSize("Item", false, 12, w, h);
    EXPECT_EQ(h, 18);
    lnf.getIdealPopupMenuItemSize("Item", false, 24, w, h);
    EXPECT_EQ(h, 24);
    lnf.getIdealPopupMenuItemSize({}, true, 12, w, h);
    EXPECT_EQ(h, 6); // separators keep the toolkit's size: half the standard height
    EXPECT_FLOAT_EQ(lnf.getPopupMenuFont().getHeight(), 14.0f);
}

/** Where on a rotary knob's ring the arc lies, for value v of range [lo, hi]. */
TEST_F(LnFFixture, RotaryArcRunsFromTheOriginToTheValue)
{
    const juce::Colour arcColour(0xffb0d1f0);
    const struct
    {
        double lo, hi, value;
        double onArc, offArc; // values whose ring positions are, and are not, covered by the arc
    } cases[] = {
        { -1.0, 1.0, 0.6, 0.3, -0.3 },  // bipolar: from the centre up
        { -1.0, 1.0, -0.6, -0.3, 0.3 }, // bipolar: from the centre down
        { 2.0, 10.0, 6.0, 3.0, 8.0 },   // all positive: from the minimum
        { -10.0, -2.0, -6.0, -3.0, -8.0 }, // all negative: from the maximum
    };
    for (const auto& c : cases)
    {
        juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        Add(knob, { 0, 0, 100, 100 });
        knob.setRange(c.lo, c.hi);
        knob.setValue(c.value);
        const auto params = knob.getRotaryParameters();
        const auto ringPoint = [&](double v) {
            const double p = knob.valueToProportionOfLength(v);
            const double angle = params.startAngleRadians + p * (params.endAngleRadians - params.startAngleRadians);
            const double r = 50.0 - 0.15 * 50.0 / 2.0; // the middle of the ring
            return juce::Point<int>(static_cast<int>(50.0 + r * std::sin(angle)),
                                    static_cast<int>(50.0 - r * std::cos(angle)));
        };
        const auto on = ringPoint(c.onArc), off = ringPoint(c.offArc);
        EXPECT_TRUE(Near(qel::test::ProbePixel(knob, on.x, on.y), arcColour)) << c.lo << ".." << c.hi;
        EXPECT_FALSE(Near(qel::test::ProbePixel(knob, off.x, off.y), arcColour)) << c.lo << ".." << c.hi;
        if (c.lo < 0.0 && c.value > 0.0)
            qel::test::SaveScreenshot(knob, "scriptui_lnf_knob");
        host.removeChildComponent(&knob);
    }
}

TEST_F(LnFFixture, LinearSliderFillsFromZero)
{
    const juce::Colour fill = juce::Colour(0xff4169e1).darker(0.4f);
    const struct
    {
        double lo, hi, value;
        float filledAt, emptyAt; // proportions along the track
    } cases[] = { { -1.0, 1.0, -0.5, 0.4f, 0.15f }, { -1.0, 1.0, 0.5, 0.6f, 0.85f }, { 0.0, 1.0, 0.5, 0.1f, 0.9f } };
    for (const auto& c : cases)
    {
        juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        Add(slider, { 0, 0, 200, 30 });
        slider.setRange(c.lo, c.hi);
        slider.setValue(c.value);
        const auto at = [&](float p) {
            return qel::test::ProbePixel(slider, static_cast<int>(slider.getPositionOfValue(c.lo + p * (c.hi - c.lo))),
                                         15);
        };
        EXPECT_TRUE(Near(at(c.filledAt), fill, 45)) << c.lo << " " << c.value;
        EXPECT_FALSE(Near(at(c.emptyAt), fill, 45)) << c.lo << " " << c.value;
        if (c.lo < 0.0 && c.value < 0.0)
            qel::test::SaveScreenshot(slider, "scriptui_lnf_slider");
        host.removeChildComponent(&slider);
    }
}

TEST_F(LnFFixture, ScrollBarIsFlatInsideASolidFillAncestor)
{
    juce::Component frame;
    Add(frame, { 0, 0, 40, 200 });
    juce::ScrollBar bar(true);
    frame.addAndMakeVisible(bar);
    bar.setBounds(0, 0, 12, 200);
    bar.setRangeLimits(0.0, 100.0);
    bar.setCurrentRange(0.0, 10.0);
    bar.setAutoHide(false);

    // Gradient across the bar: the two edges of the track differ; flat: they are equal.
    const auto edges = [&] {
        return std::pair{ qel::test::ProbePixel(bar, 2, 150), qel::test::ProbePixel(bar, 9, 150) };
    };
    auto [left, right] = edges();
    EXPECT_NE(left, right);
    frame.getProperties().set("solidFill", true);
    std::tie(left, right) = edges();
    EXPECT_EQ(left, right);
    EXPECT_TRUE(Near(left, juce::Colour(0xff262626), 4));

    // A thumb of size 0 draws the track only.
    bar.setCurrentRange(0.0, 100.0);
    EXPECT_FALSE(lnf.areScrollbarButtonsVisible());
}

TEST_F(LnFFixture, TableBarsZeroLineEdgesAndPopupText)
{
    TableEditor table;
    Add(table, { 0, 0, 200, 100 });
    table.setRange(-1.0, 1.0, false, 0.0);
    table.setNumValues(4);
    table.setValue(0, false, 1.0);
    table.setValue(1, false, 0.0);
    table.setValue(2, false, -1.0);
    table.getProperties().set("fillStyle", 1);
    const juce::Colour bars(0xff4295b1), background(0xff191e25);

    // Bipolar: a zero value draws a one-pixel line on the zero row; the others fill from it.
    EXPECT_TRUE(Near(qel::test::ProbePixel(table, 75, 50), bars, 4));
    EXPECT_TRUE(Near(qel::test::ProbePixel(table, 75, 40), background, 4));
    EXPECT_TRUE(Near(qel::test::ProbePixel(table, 25, 25), bars, 4));
    EXPECT_TRUE(Near(qel::test::ProbePixel(table, 125, 75), bars, 4));
    // Separators between bars, drawn darker.
    EXPECT_FALSE(Near(qel::test::ProbePixel(table, 49, 25), bars, 4));
    table.getProperties().set("drawInnerEdge", false);
    table.repaint();
    EXPECT_TRUE(Near(qel::test::ProbePixel(table, 49, 25), bars, 4));
    qel::test::SaveScreenshot(table, "scriptui_lnf_table");

    // Unipolar: zero draws nothing.
    table.setRange(0.0, 1.0, false, 0.0);
    EXPECT_TRUE(Near(qel::test::ProbePixel(table, 75, 99), background, 4));

    // Disabled: bars at half alpha whatever their own alpha.
    table.setColour(0x20015001, bars.withAlpha(0.2f));
    table.setEnabled(false);
    const auto dim = lnf.getMultiSliderFill(table, 100, false);
    EXPECT_NEAR(dim.colour.getFloatAlpha(), 0.5f, 0.01f);

    EXPECT_EQ(ScriptUILnF::TablePopupText(2, 0.25, false), "#3 - 0.25");
    EXPECT_EQ(ScriptUILnF::TablePopupText(2, 7.0, true), "#3 - 7");
}

TEST(ScriptUILnFGloss, ShadeOfGreyTakesYellowAndAlphaIsAllOrNothing)
{
    const juce::Colour shade = ScriptUILnF::getGlossShadeColour(juce::Colour(0xff808080));
    EXPECT_NEAR(shade.getHue(), juce::Colour(0xffffff00).getHue(), 0.01f);
    EXPECT_NEAR(shade.getSaturation(), 0.2f, 0.01f);
    EXPECT_EQ(ScriptUILnF::getGlossShadeColour(juce::Colour(0x00ff0000)).getAlpha(), 0);
    EXPECT_EQ(ScriptUILnF::getGlossShadeColour(juce::Colour(0x01ff0000)).getAlpha(), 255);

    // The gloss is lighter above the middle than the colour, and the colour itself at the middle.
    const juce::Colour c(0xff4295b1);
    const auto g = ScriptUILnF::createGlossGradient(c, { 0, 0 }, { 0, 100 });
    EXPECT_GT(g.getColourAtPosition(0.0).getBrightness(), c.getBrightness());
    EXPECT_EQ(g.getColourAtPosition(0.501), c);
}

} // namespace
