// The multi-slider driven by synthetic mouse events: strokes, fine drags, wheel, reset menu and
// what it draws with no values.

#include <gtest/gtest.h>

#include <vector>

#include "foundation/Trackable.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/MultiSlider.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::test
{
namespace
{

using Mods = juce::ModifierKeys;

// Keeps the reported indexes in order of arrival, so a test can check how often and in which order
// bars were announced.
struct ChangeLog : Trackable
{
    void Changed(MultiSlider*, unsigned index) { indexes.push_back(index); }
    std::vector<unsigned> indexes;
};

struct MultiSliderFixture : ::testing::Test
{
    MultiSliderFixture()
    {
        slider.setSize(200, 100);
        slider.setNumValues(10); // 20-pixel bars
        slider.valueChangedSignal.Connect(&log, &ChangeLog::Changed);
    }

    MultiSlider slider;
    ChangeLog log;
};

TEST_F(MultiSliderFixture, ValuesAreClampedRoundedAndNotifiedOnlyWhenTheyChange)
{
    // With rounding on, 3.5 is stored as 4, so setting 4.0 later changes nothing. The -2.0 is
    // clamped to 0, which bar 2 already held, and index 99 does not exist. That leaves a single
    // notification, for bar 1.
    slider.setRange({ 0.0, 10.0 }, true, 0.0);
    slider.setValue(1, 3.5, true);
    slider.setValue(2, -2.0, true);
    slider.setValue(1, 4.0, true); // unchanged
    slider.setValue(99, 1.0, true);
    EXPECT_EQ(slider.getValue(1), 4.0);
    EXPECT_EQ(slider.getValue(2), 0.0);
    EXPECT_EQ(log.indexes, std::vector<unsigned>({ 1 }));
    EXPECT_EQ(slider.getValue(99), 0.0);

    slider.setRange({ 0.0, 1.0 }, false, 0.5);
    slider.setNumValues(12);
    EXPECT_EQ(slider.getValue(11), 0.0) << "new bars start at 0, not at the reset value";
}

TEST_F(MultiSliderFixture, AStrokeInterpolatesSkippedBarsAndAltResetsThem)
{
    MouseDriver mouse(slider);
    // The bar is x / 20 and the value 1 - y / 100. A single drag event jumps from bar 2 to bar 6,
    // so bars 3 to 5 must be filled in along the straight line between the two points.
    mouse.Press({ 50.0f, 80.0f });  // bar 2 at 0.2
    mouse.Drag({ 130.0f, 40.0f }); // bar 6 at 0.6
    mouse.Release({ 130.0f, 40.0f });
    const double expected[] = { 0.2, 0.3, 0.4, 0.5, 0.6 };
    for (unsigned i = 2; i <= 6; ++i)
        EXPECT_NEAR(slider.getValue(i), expected[i - 2], 1e-9) << i;
    EXPECT_EQ(slider.getValue(7), 0.0);

    slider.setRange({ 0.0, 1.0 }, false, 0.9);
    // The height of 50 would mean 0.5, so reading 0.9 shows that Alt ignores the vertical
    // position. The drag ends in bar 4 and skips bar 3, which must be reset too.
    mouse.Press({ 50.0f, 50.0f }, Mods(Mods::leftButtonModifier | Mods::altModifier));
    mouse.Drag({ 90.0f, 50.0f }, Mods(Mods::leftButtonModifier | Mods::altModifier));
    mouse.Release({ 90.0f, 50.0f });
    for (unsigned i = 2; i <= 4; ++i)
        EXPECT_DOUBLE_EQ(slider.getValue(i), 0.9) << i;
}

TEST_F(MultiSliderFixture, FineDragWheelAndResetMenu)
{
    slider.setValue(3, 0.5, false);
    MouseDriver mouse(slider);
    const Mods fine(Mods::leftButtonModifier | Mods::commandModifier);
    mouse.Press({ 70.0f, 50.0f }, fine);
    mouse.Drag({ 70.0f, 60.0f }, fine); // 10 pixels down on a 200-pixel slider
    mouse.Release({ 70.0f, 60.0f });
    // Ten pixels move the value by only 0.005, whereas a plain drag to y = 60 would have set 0.4.
    EXPECT_NEAR(slider.getValue(3), 0.495, 1e-9);

    mouse.Wheel({ 70.0f, 50.0f }, 1.0f);
    // One wheel unit adds 0.15. Five more would reach 1.395, so the value stops at the top of the
    // range.
    EXPECT_NEAR(slider.getValue(3), 0.645, 1e-9);
    for (int i = 0; i < 5; ++i)
        mouse.Wheel({ 70.0f, 50.0f }, 1.0f);
    EXPECT_DOUBLE_EQ(slider.getValue(3), 1.0);

    slider.setRange({ 0.0, 1.0 }, false, 0.25);
    // Drops the indexes logged by the drag and the wheel, so the counts below belong to the reset
    // alone.
    log.indexes.clear();
    {
        // The scripted choice of item 1 must be in place before the right click opens the menu.
        // The reset then reaches all ten bars, not just the one clicked, and announces them from
        // first to last.
        ScopedMenuScript script({ 1 });
        mouse.Click({ 10.0f, 10.0f }, Mods(Mods::rightButtonModifier));
    }
    for (unsigned i = 0; i < 10; ++i)
        EXPECT_DOUBLE_EQ(slider.getValue(i), 0.25);
    EXPECT_EQ(log.indexes.size(), 10u);
    EXPECT_EQ(log.indexes.front(), 0u);
    EXPECT_EQ(log.indexes.back(), 9u);
}

TEST(MultiSliderTest, WithoutValuesDrawsOnlyItsBackground)
{
    MultiSlider slider;
    slider.setSize(100, 50);
    slider.setColour(MultiSlider::backgroundColourId, juce::Colours::navy);
    const auto colours = RecordPaint(slider);
    // The loop below would pass without checking anything if no colour had been recorded.
    ASSERT_FALSE(colours.empty());
    for (const auto& colour : colours)
        EXPECT_EQ(colour, juce::Colours::navy);
    MouseDriver mouse(slider);
    // Without bars there is no bar width to divide by, so clicks and wheel moves must return
    // without creating a value.
    mouse.Click({ 50.0f, 25.0f });
    mouse.Wheel({ 50.0f, 25.0f }, 1.0f);
    EXPECT_EQ(slider.getNumValues(), 0u);
}

} // namespace
} // namespace qel::test
