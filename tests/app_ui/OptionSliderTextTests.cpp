// The options panel's sliders show their values at all times, in the settings' own terms: the
// global tuning in Hz, the pedal noise level in dB, the polyphony as a number of voices.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/ui/MenuOptions.h"
#include "tests/app_ui/AppUiTestSupport.h"
#include "tests/ui/UiTestSupport.h"

namespace qel::test
{
namespace
{

/** The ink of an area of the panel: how far its text pixels stand out from its background (the
    area's most common brightness), 0 to 1, and how many pixels stand out by half of that. */
struct Ink
{
    float contrast = 0.0f;
    int pixels = 0;
};

Ink InkIn(const juce::Image& shot, juce::Rectangle<int> area)
{
    area = area.getIntersection(shot.getBounds());
    std::array<int, 32> histogram {};
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ++histogram[static_cast<std::size_t>(std::min(31.0f, shot.getPixelAt(x, y).getPerceivedBrightness() * 32.0f))];
    const auto background = static_cast<float>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin()) / 32.0f;
    Ink ink;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink.contrast = std::max(ink.contrast, std::abs(shot.getPixelAt(x, y).getPerceivedBrightness() - background));
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink.pixels += std::abs(shot.getPixelAt(x, y).getPerceivedBrightness() - background) > ink.contrast / 2 ? 1 : 0;
    return ink;
}

int InkPixelsOver(MenuOptions& panel, juce::Component& component)
{
    return InkIn(Snapshot(panel), panel.getLocalArea(&component, component.getLocalBounds())).pixels;
}

// The options panel opened over 60 voices and a pedal noise of -6 dB; null when it does not open.
MenuOptions* OpenOptionsAtTheirDefaults(AppUiHarness& harness)
{
    auto& settings = harness.plugin->GetOptionValues();
    settings.setValueFor(OptionValues::Polyphony, 60.0, false);
    settings.setValueFor(OptionValues::PedalNoise, -6.0, false);
    harness.View().HandleMenuChoice(MainView::options);
    auto* options = dynamic_cast<MenuOptions*>(harness.View().GetOptionsPanel());
    PumpMessages(20);
    return options;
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
        MenuOptions* options = OpenOptionsAtTheirDefaults(harness);
        ASSERT_NE(options, nullptr);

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
            EXPECT_GT(InkPixelsOver(*options, *text), 20);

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

// Each value shows whole, at its font's own width, with room left before its row's right end, at
// either end of its range (the rows' sliders give up the width the texts need).
TEST(OptionSliderText, TheValuesShowWholeWithRoomBeforeTheRightEdge)
{
    for (const char* layout : { "ipad", "iphone667" })
    {
        SCOPED_TRACE(layout);
        AppUiHarness harness(layout);
        MenuOptions* options = OpenOptionsAtTheirDefaults(harness);
        ASSERT_NE(options, nullptr);

        for (const int id : { int(OptionValues::GlobalTuning), int(OptionValues::Polyphony), int(OptionValues::PedalNoise) })
        {
            auto* slider = dynamic_cast<juce::Slider*>(options->FindControl(id));
            auto* text = options->GetValueText(id);
            ASSERT_NE(slider, nullptr);
            ASSERT_NE(text, nullptr);
            juce::Component* row = slider;
            while (row != nullptr && dynamic_cast<juce::PropertyComponent*>(row) == nullptr)
                row = row->getParentComponent();
            ASSERT_NE(row, nullptr);
            const int rowRight = row->getWidth();
            for (const double value : { slider->getMinimum(), slider->getMaximum() })
            {
                slider->setValue(value, juce::sendNotificationSync);
                PumpMessages(5);
                SCOPED_TRACE(text->getText());
                EXPECT_LE(text->getFont().getStringWidthFloat(text->getText()), static_cast<float>(text->getWidth()))
                    << "squeezed into " << text->getWidth();
                EXPECT_GE(text->getX(), slider->getRight());
                // Drawn: the last column of ink in the row, to the text's right, keeps off the end.
                const juce::Image shot = Snapshot(*row);
                const auto area = row->getLocalArea(text, text->getLocalBounds());
                const float behind = shot.getPixelAt(rowRight - 2, area.getCentreY()).getPerceivedBrightness();
                int lastInk = -1;
                for (int x = area.getX(); x < rowRight; ++x)
                    for (int y = area.getY() + 2; y < area.getBottom() - 2; ++y)
                        if (std::abs(shot.getPixelAt(x, y).getPerceivedBrightness() - behind) > 0.3f)
                            lastInk = x;
                EXPECT_GT(lastInk, area.getX()) << "the value is drawn";
                EXPECT_LT(lastInk, rowRight - 8) << "the row ends at " << rowRight;
            }
        }
        SaveScreenshot(*options, std::string("options_panel_value_room_") + layout);
    }
}

// Every text of the panel stands out from what it is drawn on: the section headers, the rows'
// labels, the values, the version; and a channel that is off looks unlike one that is on.
TEST(OptionSliderText, TheTextsAreLegibleAndTheTogglesShowOnAndOff)
{
    AppUiHarness harness("ipad");
    auto& settings = harness.plugin->GetOptionValues();
    settings.setValueFor(OptionValues::Polyphony, 60.0, false);
    settings.setValueFor(OptionValues::PedalNoise, -6.0, false);
    settings.setValueFor(OptionValues::ReceiveMidiChannel1 + 2, false, false);
    harness.View().HandleMenuChoice(MainView::options);
    auto* options = dynamic_cast<MenuOptions*>(harness.View().GetOptionsPanel());
    ASSERT_NE(options, nullptr);
    PumpMessages(20);
    const juce::Image shot = Snapshot(*options);

    // The first section header sits at the top of the panel, above its first row.
    const auto panelTop = options->getLocalArea(&options->GetGlobalPanel(), options->GetGlobalPanel().getLocalBounds());
    const Ink header = InkIn(shot, { panelTop.getX(), panelTop.getY(), 200, 22 });
    EXPECT_GT(header.contrast, 0.5f) << "the section header \"Global\"";
    EXPECT_GT(header.pixels, 20);

    for (const int id : { int(OptionValues::Polyphony), int(OptionValues::PedalNoise), int(OptionValues::GlobalTuning) })
    {
        SCOPED_TRACE(id);
        juce::Component* control = options->FindControl(id);
        ASSERT_NE(control, nullptr);
        // The row's label: left of its content, on the row.
        juce::Component* row = control;
        while (row != nullptr && dynamic_cast<juce::PropertyComponent*>(row) == nullptr)
            row = row->getParentComponent();
        ASSERT_NE(row, nullptr);
        const auto rowArea = options->getLocalArea(row, row->getLocalBounds());
        const Ink label = InkIn(shot, rowArea.withWidth(rowArea.getWidth() / 3));
        EXPECT_GT(label.contrast, 0.5f) << "the row's label";
        EXPECT_GT(label.pixels, 20);
        if (auto* text = options->GetValueText(id))
        {
            EXPECT_GT(InkIn(shot, options->getLocalArea(text, text->getLocalBounds())).contrast, 0.5f) << "the value";
        }
    }
    const Ink version = InkIn(shot, options->getLocalArea(options->GetVersionLabel(), options->GetVersionLabel()->getLocalBounds()));
    EXPECT_GT(version.contrast, 0.5f) << "the version";

    // Channels: 1 on, 3 off.
    options->GetTabs().setCurrentTabIndex(1);
    PumpMessages(5);
    const juce::Image midi = Snapshot(*options);
    const auto fill = [&](int channel) {
        auto* toggle = options->FindControl(OptionValues::ReceiveMidiChannel1 + channel - 1);
        const auto area = options->getLocalArea(toggle, toggle->getLocalBounds());
        return midi.getPixelAt(area.getX() + 2, area.getY() + 2);
    };
    const juce::Colour on = fill(1), off = fill(3);
    EXPECT_GT(std::abs(on.getPerceivedBrightness() - off.getPerceivedBrightness()), 0.3f)
        << on.toDisplayString(false) << " / " << off.toDisplayString(false);
    const juce::Colour rowBehind = midi.getPixelAt(options->getLocalArea(options->FindControl(OptionValues::ReceiveMidiChannel1),
                                                                        options->FindControl(OptionValues::ReceiveMidiChannel1)->getLocalBounds())
                                                       .getX() - 4,
                                                   options->getLocalArea(options->FindControl(OptionValues::ReceiveMidiChannel1),
                                                                        options->FindControl(OptionValues::ReceiveMidiChannel1)->getLocalBounds())
                                                       .getCentreY());
    EXPECT_GT(std::abs(on.getPerceivedBrightness() - rowBehind.getPerceivedBrightness()), 0.2f) << "a lit channel shows on its row";
    SaveReviewImage(shot, "options_panel_legible_global");
    SaveReviewImage(midi, "options_panel_legible_midi");
}

} // namespace
} // namespace qel::test
