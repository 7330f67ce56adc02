// One keyboard of the keyboard panel: zoom and position from the settings, scrolling with inertia
// while unlocked, and the lock writing the position and zoom back.

#include <gtest/gtest.h>

#include <map>

#include "app/ui/KeyboardView.h"
#include "app_ui/AppUiTestSupport.h"
#include "engine/element/Engine.h"
#include "plugin/framework/EngineProxy.h"

namespace qel
{
namespace
{

// Stands in for the stored settings with a plain map. The tests use id 1 as the zoom and id 3 as
// the scroll position of KB1, and id 2 as the zoom of KB2, so a value the view writes back can be
// read straight from the map.
struct MapSettings final : KeyboardViewSettings
{
    double GetValue(int id) const override
    {
        // Looked up with find because operator[] would insert the id and cannot be called in a
        // const method; an unknown id reads as 0.0.
        const auto it = values.find(id);
        return it != values.end() ? it->second : 0.0;
    }
    void SetValue(int id, double value) override { values[id] = value; }
    std::map<int, double> values { { 1, 1.0 }, { 2, 0.5 }, { 3, 500.0 }, { 4, 0.0 } };
};

struct KeyboardViewFixture : ::testing::Test
{
    juce::MouseEvent Event(juce::Component& target, float x, float downX)
    {
        // Each event is 20 ms later than the one before, so a row of drags has a speed. The y
        // stays at 40, and the last argument marks the event as dragged once x has left downX.
        clock += 20;
        const juce::Time now(clock);
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), { x, 40.0f },
                                juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &target,
                                &target, now, { downX, 40.0f }, now, 1, x != downX);
    }

    // Declared before the proxy, which takes its address; members go in reverse order, so the
    // proxy is destroyed first.
    Engine engine { "qel" };
    EngineProxy proxy { nullptr, &engine, true };
    MapSettings settings;
    juce::int64 clock = juce::Time::currentTimeMillis();
};

TEST_F(KeyboardViewFixture, ZoomAndPositionComeFromTheSettingsOfItsName)
{
    KeyboardView first(proxy, "KB1", settings);
    first.setSize(1024, 200);
    EXPECT_EQ(first.GetKeyboard().getWidth(), 2340); // 52 keys of 45 points
    EXPECT_EQ(first.GetViewport().getBounds(), juce::Rectangle<int>(0, 0, 1024, 200));
    EXPECT_EQ(first.GetViewport().getViewPositionX(), 500);

    KeyboardView second(proxy, "KB2", settings);
    second.setSize(1400, 200); // zoom 0.5: 1170 wide, centred
    EXPECT_EQ(second.GetKeyboard().getWidth(), 1170);
    // The margin is (1400 - 1170) / 2 = 115 on each side.
    EXPECT_EQ(second.GetViewport().getBounds(), juce::Rectangle<int>(115, 0, 1170, 200));
    // Black margins beside the centred keyboard, white keys inside it.
    const juce::Image shot = second.createComponentSnapshot(second.getLocalBounds());
    EXPECT_EQ(shot.getPixelAt(50, 190).getBrightness(), 0.0f);
    EXPECT_GT(shot.getPixelAt(689, 150).getBrightness(), 0.8f); // middle of a white key, below the black ones
    (void) test::SavePanelScreenshot(second, "keyboard_view_centred");
    (void) test::SavePanelScreenshot(first, "keyboard_view_zoom1");
}

TEST_F(KeyboardViewFixture, UnlockedOneFingerScrollsGlidesAndStoresThePosition)
{
    KeyboardView view(proxy, "KB1", settings);
    view.setSize(1024, 200);
    view.setKeyboardViewLock(false);

    view.mouseDown(Event(view, 600, 600));
    view.mouseDrag(Event(view, 590, 600)); // the scroll starts here
    // From 590 to 550 the finger moves 40 points left: 500 + 40 = 540. The first 10 points only
    // start the scroll and are not added.
    view.mouseDrag(Event(view, 550, 600));
    EXPECT_EQ(view.GetGesture(), KeyboardView::Gesture::scrolling);
    EXPECT_EQ(view.GetViewport().getViewPositionX(), 540); // the keyboard follows the finger
    view.mouseUp(Event(view, 550, 600));
    EXPECT_EQ(settings.values[3], 540.0);
    EXPECT_TRUE(view.IsGliding()); // last step 40 points

    // The glide advances only while messages are dispatched. The 5 s limit keeps an endless glide
    // from hanging the test; the check after the loop then fails.
    const juce::int64 until = juce::Time::currentTimeMillis() + 5000;
    while (view.IsGliding() && juce::Time::currentTimeMillis() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_FALSE(view.IsGliding());
    EXPECT_GT(view.GetViewport().getViewPositionX(), 540);

    view.setKeyboardViewLock(true);
    // Mouse up stored 540; the lock replaces that with the place where the glide came to rest.
    EXPECT_EQ(settings.values[3], view.GetViewport().getViewPositionX());
    EXPECT_EQ(settings.values[1], 1.0);
}

TEST_F(KeyboardViewFixture, ASlowScrollStopsAtOnce)
{
    KeyboardView view(proxy, "KB1", settings);
    view.setSize(1024, 200);
    view.setKeyboardViewLock(false);
    view.mouseDown(Event(view, 600, 600));
    view.mouseDrag(Event(view, 599, 600));
    // The last step is 2 points, against 40 in the test above, too little to start a glide.
    view.mouseDrag(Event(view, 597, 600));
    view.mouseUp(Event(view, 597, 600));
    EXPECT_FALSE(view.IsGliding());
}

} // namespace
} // namespace qel
