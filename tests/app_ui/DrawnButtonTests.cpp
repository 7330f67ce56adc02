#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "app/ui/DrawnButton.h"
#include "app/ui/MidiKeyboardUI.h"
#include "app/ui/ScriptDisplay.h"
#include "tests/app_ui/AppUiTestSupport.h"
#include "tests/ui/UiTestSupport.h"

namespace qel::test
{
namespace
{

TEST(DrawnButton, BackgroundsAreSharedByKeyAndEvictedOnColourChange)
{
    DrawnButtonCache::Clear();
    DrawnButton a("One", 9), b("Two", 9);
    a.setSize(60, 20);
    b.setSize(60, 20);
    (void) Snapshot(a);
    (void) Snapshot(b);
    EXPECT_EQ(DrawnButtonCache::Size(), 1u);
    EXPECT_TRUE(DrawnButtonCache::Contains(a.CacheKey()));
    EXPECT_EQ(a.CacheKey(), String("20:60:9:0:0:1079892629:543021717"));

    a.EvictBackground();
    a.mColours[3] = juce::Colour(0xff102030);
    EXPECT_EQ(DrawnButtonCache::Size(), 0u);
    (void) Snapshot(a);
    (void) Snapshot(b);
    EXPECT_EQ(DrawnButtonCache::Size(), 2u);

    b.setSize(80, 20); // a new size is a new entry; the old one stays
    (void) Snapshot(b);
    EXPECT_EQ(DrawnButtonCache::Size(), 3u);
}

TEST(DrawnButton, StylesPaintTheirColoursAndUpperCaseText)
{
    DrawnButton dark("save", 6);
    dark.setSize(80, 24);
    EXPECT_EQ(ProbePixel(dark, 3, 12), juce::Colour(0xff474747));
    dark.setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(ProbePixel(dark, 3, 12), juce::Colour(0xffc1c1c1));

    // Style 12 pressed but not toggled: the pressed background, the text stays in the off colour.
    DrawnButton entry("later", 12);
    entry.setSize(120, 40);
    const juce::Image pressed = [&] {
        juce::Image image(juce::Image::ARGB, 120, 40, true);
        juce::Graphics g(image);
        entry.paintButton(g, false, true);
        return image;
    }();
    EXPECT_EQ(pressed.getPixelAt(2, 0), juce::Colour(0xff8f8f8f));
    EXPECT_EQ(pressed.getPixelAt(2, 20), juce::Colour(0xff636363));
    EXPECT_TRUE(entry.mUpperCase);
}

// The keyboard panel's "UnLock" shows the keyboards' lock: a closed padlock while they play (off),
// an open one, lit, once a click lets them scroll (on): the shackle's right leg reaches the body
// only when closed.
TEST(DrawnButton, TheUnlockButtonShowsAClosedPadlockWhileTheKeyboardsPlay)
{
    AppUiHarness harness("ipad");
    auto* panel = dynamic_cast<MidiKeyboardUI*>(harness.View().GetKeyboardPanel());
    ASSERT_NE(panel, nullptr);
    DrawnButton& unlock = panel->GetUnlockButton();
    // The button is its drawing's size (160 by 52): the drawing's points are the button's.
    ASSERT_EQ(unlock.getLocalBounds(), juce::Rectangle<int>(160, 52));
    const auto legs = [&] {
        const juce::Image shot = Snapshot(unlock);
        const float behind = shot.getPixelAt(40, 26).getPerceivedBrightness();
        const auto inked = [&](int fromX) {
            int count = 0;
            for (int y = 19; y <= 23; ++y)
                for (int x = fromX; x < fromX + 3; ++x)
                    count += std::abs(shot.getPixelAt(x, y).getPerceivedBrightness() - behind) > 0.3f ? 1 : 0;
            return count;
        };
        return std::pair { inked(69), inked(89) };
    };

    ASSERT_FALSE(unlock.getToggleState());
    const auto [leftLocked, rightLocked] = legs();
    EXPECT_GT(leftLocked, 5);
    EXPECT_GT(rightLocked, 5) << "closed while the keyboards play";

    unlock.triggerClick();
    PumpMessages(10);
    ASSERT_TRUE(unlock.getToggleState());
    const auto [leftOpen, rightOpen] = legs();
    EXPECT_GT(leftOpen, 5);
    EXPECT_EQ(rightOpen, 0) << "open while they scroll";
}

TEST(ScriptDisplay, SettingsMapOntoTheScriptParameters)
{
    const std::pair<int, int> polyphony[] { { 0, 1 }, { 19, 1 }, { 20, 1 }, { 60, 3 }, { 140, 5 }, { 1000, 5 } };
    for (const auto& [setting, parameter] : polyphony)
        EXPECT_EQ(ScriptDisplay::PolyphonyParameterFor(setting), parameter) << setting;
    const std::pair<float, float> pedal[] { { -30.0f, -24.0f }, { -24.0f, -24.0f }, { -6.0f, -6.0f }, { 20.0f, 12.0f } };
    for (const auto& [setting, parameter] : pedal)
        EXPECT_EQ(ScriptDisplay::PedalNoiseParameterFor(setting), parameter) << setting;
}

TEST(ScriptDisplay, AProgramWithoutAPageKeepsTheDisplayEmpty)
{
    AppUiHarness harness("ipad", true);
    ASSERT_TRUE(PumpUntil([&] { return harness.plugin->IsReady(); }));
    ScriptDisplay& display = harness.View().GetScriptDisplay();
    display.onScriptLoaded("/qel/Part/Program"); // the tone program's script declares no page
    EXPECT_EQ(display.GetPage(), nullptr);
    display.onScriptLoaded("/no/such/program");
    EXPECT_EQ(display.GetPage(), nullptr);
}

} // namespace
} // namespace qel::test
