// What the engine look draws for the multi-slider (pixel probes), the image display's sizing,
// drawing and click transparency, and one screenshot of the parameter widgets bound to a tree.

#include <gtest/gtest.h>

#include <memory>

#include "ui/WidgetKit.h"
#include "ui/widgets/ImageDisplay.h"
#include "ui/widgets/MultiSlider.h"
#include "ui/widgets/MultiStateButton.h"
#include "ui/widgets/ParamButton.h"
#include "ui/widgets/ParamComboBox.h"
#include "ui/widgets/ParamXY.h"
#include "ui/widgets/UiResources.h"

namespace qel::test
{
namespace
{

const juce::Colour background(0xff000000), bar(0xffffffff);

/** A 100 x 50 multi-slider in the engine look with black background and white bars. */
struct MultiSliderLookTest : ::testing::Test
{
    MultiSliderLookTest()
    {
        slider.setLookAndFeel(&look);
        slider.setSize(100, 50);
        slider.setColour(MultiSlider::backgroundColourId, background);
        slider.setColour(MultiSlider::barColourId, bar);
    }
    ~MultiSliderLookTest() override { slider.setLookAndFeel(nullptr); }

    QelLookAndFeel look;
    MultiSlider slider;
};

TEST_F(MultiSliderLookTest, BarsRiseFromZeroInCellsOfEqualFloatingWidth)
{
    slider.setNumValues(3); // 33.33-pixel cells
    slider.setRange({ 0.0, 1.0 }, false, 0.0);
    slider.setValue(0, 1.0, false);
    slider.setValue(1, 0.5, false);
    const juce::Image shot = Snapshot(slider);
    EXPECT_EQ(shot.getPixelAt(16, 5), bar) << "a full bar";
    EXPECT_EQ(shot.getPixelAt(50, 10), background) << "above the half bar";
    EXPECT_EQ(shot.getPixelAt(50, 40), bar) << "the half bar";
    EXPECT_EQ(shot.getPixelAt(83, 45), background) << "a bar at 0 has no height";
    // The cell edges sit at 33.33 and 66.67: the outline darkens the columns around them.
    EXPECT_LT(shot.getPixelAt(33, 25).getBrightness(), 0.9f);
    EXPECT_EQ(shot.getPixelAt(31, 25), bar);
    EXPECT_EQ(shot.getPixelAt(35, 25), bar);
}

TEST_F(MultiSliderLookTest, ABipolarRangeDrawsAroundTheZeroLine)
{
    slider.setNumValues(2);
    slider.setRange({ -1.0, 1.0 }, false, 0.0);
    slider.setValue(1, -0.5, false);
    const juce::Image shot = Snapshot(slider);
    EXPECT_GT(shot.getPixelAt(25, 25).getBrightness(), 0.3f) << "a value at zero is a line at the zero row";
    EXPECT_EQ(shot.getPixelAt(25, 10), background);
    EXPECT_EQ(shot.getPixelAt(75, 30), bar) << "a negative bar hangs below the zero row";
    EXPECT_EQ(shot.getPixelAt(75, 20), background);

    slider.setRange({ 0.0, 1.0 }, false, 0.0);
    slider.setValue(0, 0.0, false);
    EXPECT_EQ(Snapshot(slider).getPixelAt(25, 49), background) << "no zero line when 0 is the minimum";
}

TEST_F(MultiSliderLookTest, HighlightDisabledAndThePopUpOfTheHoveredBar)
{
    slider.setNumValues(2);
    slider.setValue(0, 0.5, false);
    slider.highlightedIndex = 1;
    const juce::Image shot = Snapshot(slider);
    EXPECT_EQ(shot.getPixelAt(75, 10), background) << "black veil over black";
    slider.setColour(MultiSlider::backgroundColourId, juce::Colours::white);
    EXPECT_TRUE(Near(Snapshot(slider).getPixelAt(75, 10), juce::Colours::white.overlaidWith(juce::Colours::black.withAlpha(0.3f))));
    slider.highlightedIndex = -1;
    slider.setColour(MultiSlider::backgroundColourId, background);

    slider.setEnabled(false);
    const juce::Colour dimmed = Snapshot(slider).getPixelAt(25, 40);
    EXPECT_NEAR(dimmed.getBrightness(), 0.5f, 0.02f) << "bars at half alpha when disabled";
    slider.setEnabled(true);

    // The pop-up needs the pointer over the slider: real events through a window.
    juce::Component window;
    window.setSize(100, 50);
    window.addAndMakeVisible(slider);
    slider.showPopupDisplay = true;
    slider.setRange({ 0.0, 10.0 }, true, 0.0);
    slider.setValue(1, 7.0, false);
    slider.setColour(MultiSlider::popupBackgroundColourId, juce::Colours::red);
    PeerMouse mouse(window);
    mouse.Move(slider, { 80.0f, 45.0f });
    ASSERT_TRUE(slider.isMouseOver());
    ASSERT_EQ(slider.getCurrentIndex(), std::optional<unsigned>(1u));
    const juce::Image hovered = Snapshot(slider);
    EXPECT_EQ(hovered.getPixelAt(3, 3), juce::Colours::red) << "\"#2 - 7\" in its box at the top left";
    const int textWidth = look.getDefaultFont().getStringWidth("#2 - 7");
    EXPECT_EQ(hovered.getPixelAt(textWidth + 5, 3), juce::Colours::red);
    EXPECT_NE(hovered.getPixelAt(textWidth + 7, 3), juce::Colours::red);
    mouse.Move(slider, { 200.0f, 200.0f });
    EXPECT_NE(Snapshot(slider).getPixelAt(3, 3), juce::Colours::red);
    window.removeFromDesktop();
}

TEST(ImageDisplayTest, SizesToTheImageDividedByItsScaleAndNeverEnlargesIt)
{
    MountNativeRootOnce();
    ImageDisplay missing("images/none.png", true);
    EXPECT_FALSE(missing.GetImage().isValid());
    EXPECT_EQ(missing.getBounds(), juce::Rectangle<int>()) << "an image that does not load leaves it unsized";
    EXPECT_TRUE(RecordPaint(missing).empty()) << "and draws nothing";

    ImageDisplay knob("images/knob.png", true);
    const juce::Image loaded = GetResourceImage("images/knob.png", true);
    ASSERT_TRUE(loaded.isValid());
    EXPECT_EQ(knob.getWidth(), loaded.getWidth() / GetImageScaleFactor(loaded));
    EXPECT_EQ(knob.getName(), "ImageDisplay");

    juce::Image picture(juce::Image::ARGB, 120, 80, true);
    picture.clear(picture.getBounds(), juce::Colours::green);
    picture.getProperties()->set("__ScaleFactor", 2);
    knob.SetImage(picture);
    EXPECT_EQ(knob.getWidth(), 60);
    EXPECT_EQ(knob.getHeight(), 40);
    EXPECT_EQ(ProbePixel(knob, 58, 38), juce::Colours::green) << "drawn reduced into 60 x 40";

    knob.setSize(100, 100);
    const juce::Image shot = Snapshot(knob);
    EXPECT_EQ(shot.getPixelAt(50, 50), juce::Colours::green);
    EXPECT_EQ(shot.getPixelAt(21, 31), juce::Colours::green) << "centred at its natural size";
    EXPECT_EQ(shot.getPixelAt(19, 50).getAlpha(), 0);
    EXPECT_EQ(shot.getPixelAt(50, 29).getAlpha(), 0);

    knob.opacity = 0.5f;
    EXPECT_NEAR(ProbePixel(knob, 50, 50).getFloatAlpha(), 0.5f, 0.01f);
}

TEST(ImageDisplayTest, AClickReachesTheComponentBehind)
{
    juce::Component window, behind;
    window.setSize(100, 100);
    window.setVisible(true);
    behind.setBounds(0, 0, 100, 100);
    window.addAndMakeVisible(behind);
    ImageDisplay picture("images/knob.png", true);
    window.addAndMakeVisible(picture);
    picture.setTopLeftPosition(10, 10);
    EXPECT_EQ(window.getComponentAt(15, 15), &behind);
}

TEST_F(WidgetKitFixture, ScreenshotOfTheParameterWidgets)
{
    window.setSize(360, 170);
    ParamButton off(&proxy, "/Kit", ids.local), on(&proxy, "/Kit", ids.on), unbound(&proxy, "/Missing", ids.on);
    SetFromElsewhere(ids.on, true);
    ParamComboBox combo(&proxy, "/Kit", ids.choice);
    ParamMultiStateButton states(&proxy, "/Kit", ids.range);
    ParamXY xy(proxy, "/Kit", ids.x, ids.y);
    MultiSlider table;
    table.setNumValues(8);
    table.setRange({ -1.0, 1.0 }, false, 0.0);
    for (unsigned i = 0; i < 8; ++i)
        table.setValue(i, std::sin(i * 0.8), false);
    table.highlightedIndex = 2;
    ImageDisplay knob("images/knob.png", true);

    off.setBounds(10, 10, 60, 24);
    on.setBounds(80, 10, 60, 24);
    unbound.setBounds(150, 10, 60, 24);
    combo.setBounds(10, 44, 130, 24);
    states.setBounds(150, 44, 60, 24);
    xy.setBounds(220, 10, 130, 100);
    table.setBounds(10, 78, 200, 80);
    knob.setTopLeftPosition(220, 115);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &off, &on, &unbound, &combo, &states, &xy,
                                                                          &table, &knob })
        window.addAndMakeVisible(c);
    PumpMessages();
    const juce::File file = SaveScreenshot(window, "param-widgets");
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(ProbePixel(window, 220 + 3 + static_cast<int>(0.25f * 124), 60), juce::Colour(0xff4169e1))
        << "the pad's handle at x = 0.25, y = 0.5";
}

} // namespace
} // namespace qel::test
