// The options panel's sliders show their values at all times, in the settings' own terms: the
// global tuning in Hz, the pedal noise level in dB, the polyphony as a number of voices.

#include <gtest/gtest.h>

#include "app/ui/MenuOptions.h"
#include "tests/app_ui/AppUiTestSupport.h"
#include "tests/ui/UiTestSupport.h"

namespace qel::test
{
namespace
{

/** Pixels of the panel inside the component's bounds that are drawn dark (text on the light row). */
int DarkPixelsOver(MenuOptions& panel, juce::Component& component)
{
    const juce::Image shot = Snapshot(panel);
    const auto area = panel.getLocalArea(&component, component.getLocalBounds()).getIntersection(panel.getLocalBounds());
    int dark = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (shot.getPixelAt(x, y).getBrightness() < 0.4f)
                ++dark;
    return dark;
}

TEST(OptionSliderText, EachSliderShowsItsValueInItsUnitAndFollowsItsChanges)
{
    struct Change
    {
        int settingId;
        const char* shownAtStart;
        double moveTo; // in the setting's terms (Hz for the tuning)
        const char* shownAfter;
    };
    const Change changes[] {
        { OptionValues::GlobalTuning, "440", 445.0, "445" },
        { OptionValues::Polyphony, "60 voices", 80.0, "80 voices" },
        { OptionValues::PedalNoise, "-6.0 dB", -12.5, "-12.5 dB" },
    };
    for (const char* layout : { "ipad", "iphone667" })
    {
        SCOPED_TRACE(layout);
        AppUiHarness harness(layout);
        auto& settings = harness.plugin->GetOptionValues();
        settings.setValueFor(OptionValues::Polyphony, 60.0, false);
        settings.setValueFor(OptionValues::PedalNoise, -6.0, false);
        harness.View().HandleMenuChoice(MainView::options);
        auto* options = dynamic_cast<MenuOptions*>(harness.View().GetOptionsPanel());
        ASSERT_NE(options, nullptr);
        PumpMessages(20);

        for (const auto& c : changes)
        {
            SCOPED_TRACE(c.settingId);
            auto* slider = dynamic_cast<juce::Slider*>(options->FindControl(c.settingId));
            auto* text = options->GetValueText(c.settingId);
            ASSERT_NE(slider, nullptr);
            ASSERT_NE(text, nullptr);
            EXPECT_TRUE(text->getText().startsWith(c.shownAtStart)) << text->getText();
            EXPECT_TRUE(text->isVisible());
            // Beside the slider, inside its row, and drawn.
            EXPECT_GE(text->getX(), slider->getRight());
            EXPECT_LE(text->getRight(), text->getParentWidth());
            EXPECT_GT(DarkPixelsOver(*options, *text), 20);

            slider->setValue(c.settingId == OptionValues::GlobalTuning ? slider->getValueFromText(juce::String(c.moveTo))
                                                                       : c.moveTo,
                             juce::sendNotificationSync);
            PumpMessages(20);
            EXPECT_TRUE(text->getText().startsWith(c.shownAfter)) << text->getText();
            // The value bubble reads the same.
            EXPECT_EQ(slider->getTextFromValue(slider->getValue()), text->getText());
        }
        EXPECT_TRUE(options->GetValueText(OptionValues::GlobalTuning)->getText().endsWith("Hz"));
        SaveScreenshot(*options, std::string("options_panel_values_") + layout);
    }
}

} // namespace
} // namespace qel::test
