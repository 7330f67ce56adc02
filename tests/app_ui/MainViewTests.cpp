/*
 * Builds a whole editor for a named layout with AppUiHarness, drives it by mouse events, menu
 * choices or direct calls, and reads back bounds, the view stack and painted pixels. Messages are
 * pumped wherever the result arrives later, as with program loads and bubbles. The main view is
 * the bottom of the editor's view stack: About, the options panel and test components are put over
 * it and RestoreView leads back. Some state outlives a harness, such as the reported device and
 * the rating prompt switch, so a test that changes the switch has to put it back.
 */
#include <gtest/gtest.h>

#include "app/MyPluginPluginDefinition.h"
#include "app/ui/AboutView.h"
#include "app/ui/MainViewIpad.h"
#include "app/ui/MainViewIphone.h"
#include "app/ui/MenuOptions.h"
#include "app/ui/MyLookAndFeel.h"
#include "tests/app_ui/AppUiTestSupport.h"
#include "tests/ui/PeerMouse.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::test
{
namespace
{

TEST(MainView, OpensInTheLayoutOfItsWindow)
{
    struct Case
    {
        const char* layout;
        bool iPad;
        juce::Rectangle<int> editor;
        juce::Rectangle<int> script;
    };
    const Case cases[] {
        { "ipad", true, { 1024, 768 }, { 0, 0, 1024, 335 } },
        { "iphone667", false, { 667, 375 }, { 0, 0, 667, 329 } },
        { "iphone896", false, { 896, 414 }, { 80, 1, 736, 364 } }, // centred: O = (896 - 736) / 2
    };
    for (const auto& c : cases)
    {
        AppUiHarness harness(c.layout);
        ASSERT_NE(harness.editor, nullptr) << c.layout;
        MainView& view = harness.View();
        // The phone cases pass when the view is anything but the iPad view.
        EXPECT_EQ(dynamic_cast<MainViewIpad*>(&view) != nullptr, c.iPad) << c.layout;
        EXPECT_EQ(harness.editor->getBounds(), c.editor) << c.layout;
        EXPECT_EQ(harness.editor->GetCurrentView(), &view);
        EXPECT_EQ(view.GetScriptDisplay().getBounds(), c.script) << c.layout;
        EXPECT_EQ(view.GetHeader().getY(), 0);

        // The background picture is drawn below the header, the black header strip above it.
        harness.editor->resized();
        const juce::Image shot = Snapshot(*harness.editor);
        // Opaque black at this point would mean that no picture was painted there.
        EXPECT_NE(shot.getPixelAt(c.editor.getWidth() / 2, 200).getARGB(), 0xff000000u) << c.layout;
        EXPECT_TRUE(SaveScreenshot(*harness.editor, std::string("main_view_") + c.layout).existsAsFile());
    }
}

/** Visible value bubbles anywhere in the window. */
int VisibleBubbles(juce::Component& window)
{
    // Counts only bubbles that are showing, which in JUCE requires every parent to be visible and
    // the top one to be in a desktop window. The editor must therefore be on the desktop, or the
    // count is 0 whatever happens.
    int count = 0;
    // A std::function, because the lambda has to call itself by name for the children.
    std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
        if (dynamic_cast<QelSliderPopupDisplayComponent*>(&c) != nullptr && c.isShowing())
            ++count;
        for (auto* child : c.getChildren())
            walk(*child);
    };
    walk(window);
    return count;
}

TEST(MainView, TheVolumeShowsItsNameAndValueAndItsBubbleGoesWhenTheDragEnds)
{
    for (const char* layout : { "ipad", "iphone667" })
    {
        AppUiHarness harness(layout);
        PutOnDesktop(*harness.editor);
        PumpMessages(10);
        VolumeControl& volume = harness.View().GetVolumeControl();
        CustomParamSlider& slider = volume.GetSlider();
        ASSERT_TRUE(slider.isEnabled()) << layout << ": bound to the part's gain";

        // Its name and its value, in the look's font, on their own beside the slider.
        auto* look = dynamic_cast<QelLookAndFeel*>(&volume.getLookAndFeel());
        ASSERT_NE(look, nullptr);
        EXPECT_EQ(volume.GetCaption().getText(), "Volume");
        EXPECT_EQ(volume.GetValueLabel().getText(), slider.getTextFromValue(slider.getValue())) << layout;
        EXPECT_TRUE(volume.GetValueLabel().getText().isNotEmpty());
        for (juce::Label* text : { &volume.GetCaption(), static_cast<juce::Label*>(&volume.GetValueLabel()) })
        {
            EXPECT_EQ(text->getFont().getTypefaceName(), look->getDefaultFont().getTypefaceName()) << layout;
            EXPECT_GE(text->getFont().getHeight(), 9.0f) << layout;
            EXPECT_FALSE(text->getBounds().intersects(slider.getBounds())) << layout;
            EXPECT_GE(text->getWidth(), text->getFont().getStringWidth(text->getText())) << layout << ": " << text->getText();
        }
        // Every value the slider reaches fits its label.
        for (double proportion = 0.0; proportion <= 1.0; proportion += 0.05)
        {
            const juce::String shown = slider.getTextFromValue(slider.proportionOfLengthToValue(proportion));
            EXPECT_GE(volume.GetValueLabel().getWidth(), volume.GetValueLabel().getFont().getStringWidth(shown))
                << layout << ": " << shown;
        }
        // Drawn bright on the dark header: the caption's area holds light pixels.
        const juce::Image header = Snapshot(harness.View().GetHeader());
        // The caption's bounds are relative to the volume control, while the picture is of the
        // header, so they are converted to the header's coordinates before pixels are read.
        const auto captionArea = harness.View().GetHeader().getLocalArea(&volume, volume.GetCaption().getBounds());
        // The brightest single pixel decides, since thin glyphs are mostly blended with the dark
        // background.
        float brightest = 0.0f;
        for (int y = captionArea.getY(); y < captionArea.getBottom(); ++y)
            for (int x = captionArea.getX(); x < captionArea.getRight(); ++x)
                brightest = std::max(brightest, header.getPixelAt(x, y).getBrightness());
        EXPECT_GT(brightest, 0.6f) << layout;

        // A drag shows the value in its bubble while it lasts; releasing the button takes the
        // bubble away, wherever the pointer ended.
        PeerMouse mouse(*harness.editor);
        const auto centre = mouse.CentreOf(slider);
        // Two ends, both 48 points to the left: one at the slider's own height, one 60 points
        // lower.
        for (const auto end : { centre.translated(-48.0f, 0.0f), centre.translated(-48.0f, 60.0f) })
        {
            mouse.Move(centre);
            mouse.Press(centre);
            // Six steps of 8 points make 48, so the last step lands exactly on the end point where
            // the button is released.
            for (int step = 1; step <= 6; ++step)
                mouse.Press(centre.translated(-8.0f * static_cast<float>(step), end.y - centre.y));
            EXPECT_EQ(VisibleBubbles(*harness.editor), 1) << layout << ": shown while dragging";
            mouse.Release(end);
            PumpMessages(10);
            // Checked twice: the slider must have let go of its bubble, and no bubble may be left
            // showing anywhere in the window.
            EXPECT_EQ(slider.getBubble(), nullptr) << layout;
            EXPECT_EQ(VisibleBubbles(*harness.editor), 0) << layout << ": the bubble stayed after the drag";
            // A small move after the release must not bring the bubble back through hovering.
            mouse.Move(end.translated(0.0f, 1.0f));
            PumpMessages(10);
            EXPECT_EQ(VisibleBubbles(*harness.editor), 0) << layout;
        }
        SavePanelScreenshot(harness.View().GetHeader(), juce::String("header_volume_") + layout);
    }
}

TEST(MainView, ResizingReportsTheDeviceButNeverReloadsTheScript)
{
    AppUiHarness harness("iphone667");
    MainView& view = harness.View();
    // The one request comes from opening the editor and is the baseline for the resizes.
    EXPECT_EQ(view.GetScriptLoadRequests(), 1);
    // JUCE calls resized only when the size really changes, so the view goes to another size and
    // back. The width of 667 read below shows that the second change was reported too.
    view.setSize(700, 380);
    view.setSize(667, 375);
    EXPECT_EQ(view.GetScriptLoadRequests(), 1);
    EXPECT_EQ(ScriptProcessor::GetGlobalDeviceInfo().width, 667);
    EXPECT_EQ(ScriptProcessor::GetGlobalDeviceInfo().device, "iPhone");
}

TEST(MainView, LoaderViewCoversTheViewWhileAProgramLoads)
{
    AppUiHarness harness("ipad", true);
    ASSERT_TRUE(harness.startup.soundbankWritten) << harness.startup.soundbankError;
    MainView& view = harness.View();
    // Sampled before pumping and again at each poll, and kept once true, because the loader may be
    // attached already or be gone by the time the plug-in is ready.
    bool sawLoader = view.GetLoaderView().getParentComponent() == &view;
    ASSERT_TRUE(PumpUntil([&] {
        sawLoader = sawLoader || view.GetLoaderView().getParentComponent() == &view;
        return harness.plugin->IsReady();
    }));
    // Being ready does not mean that the view has handled the news yet; the extra 50 ms lets
    // waiting messages take the loader away.
    PumpFor(50);
    EXPECT_TRUE(sawLoader);
    EXPECT_EQ(view.GetLoaderView().getParentComponent(), nullptr);
    EXPECT_FALSE(view.GetLoaderView().isTimerRunning());

    // A second load request re-attaches the same view.
    view.OnProgramWillChange();
    EXPECT_EQ(view.GetLoaderView().getParentComponent(), &view);
    EXPECT_TRUE(view.GetLoaderView().isTimerRunning());
    SaveScreenshot(view.GetLoaderView(), "program_loader");
    // Called directly and checked without pumping, so attaching and detaching must both happen
    // within the call.
    view.OnProgramChanged(true);
    EXPECT_EQ(view.GetLoaderView().getParentComponent(), nullptr);
}

// The About view, the options panel and the product's own description (the standalone's
// application version) show the one version and build number the build was made with.
TEST(MainView, AboutViewAndOptionsPanelShowTheBuildsVersion)
{
    // Taken from the build's own macros, so the three places are compared with the build and not
    // with a number that has to be edited here.
    const juce::String version(QEL_BUILD_VERSION), build(QEL_BUILD_NUMBER_TEXT);
    AppUiHarness harness("ipad");
    EXPECT_EQ(AboutView::VersionText(), "Version " + version + " (" + build + ")");
    EXPECT_EQ(juce::String(MyPluginPluginDefinition::Instance().GetVersionString()), version);

    harness.View().HandleMenuChoice(MainView::options);
    auto* options = dynamic_cast<MenuOptions*>(harness.View().GetOptionsPanel());
    ASSERT_NE(options, nullptr);
    ASSERT_NE(options->GetVersionLabel(), nullptr);
    // The label's text ends with a space, and the comparison includes it.
    EXPECT_EQ(options->GetVersionLabel()->getText(), version + " (" + build + ") ");
}

TEST(MainView, PreferencesMenuOpensAboutWithTheCreditAndAPressClosesIt)
{
    AppUiHarness harness("ipad");
    MainView& view = harness.View();
    {
        // The script answers the menu, so it must exist before the button is clicked. The 5 is the
        // item's id and not its position: the menu has three items, and this id opens About.
        ScopedMenuScript script({ 5 });
        view.buttonClicked(&view.GetPreferencesButton());
        ASSERT_EQ(script.itemCounts.size(), 1u);
        EXPECT_EQ(script.itemCounts[0], 3); // Options..., Audio/MIDI Preferences..., About...
    }
    auto* about = dynamic_cast<AboutView*>(harness.editor->GetCurrentView());
    ASSERT_NE(about, nullptr);
    // One entry on the stack is the main view, kept for the way back.
    EXPECT_EQ(harness.editor->GetViewStackSize(), 1u);

    // The version and the credit are drawn in the About colour, the credit below the version.
    const juce::Image shot = Snapshot(*about);
    SaveScreenshot(*about, "about_view");
    // Counts rows and not pixels: the first amber pixel (red above 200, blue below 120) counts its
    // row and ends the search in it. White fails the blue limit, so other bright drawing is not
    // counted.
    const auto amberRows = [&](int top, int bottom) {
        int rows = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 214; x < 700; ++x)
                if (shot.getPixelAt(x, y).getRed() > 200 && shot.getPixelAt(x, y).getBlue() < 120)
                {
                    ++rows;
                    break;
                }
        return rows;
    };
    // The two bands, 171 to 222 and 223 to 274, do not overlap, so the version cannot pass for the
    // credit.
    EXPECT_GT(amberRows(171, 223), 3);
    EXPECT_GT(amberRows(223, 275), 3);
    // The product's name stands above the picture's rule (at y 153), as wide as its text.
    EXPECT_GT(amberRows(99, 151), 8);
    // Starts with the ends crossed so that the first amber pixel sets both. If none is found,
    // right - left + 1 is negative and the width check fails as well.
    int left = shot.getWidth(), right = 0;
    for (int y = 99; y < 151; ++y)
        for (int x = 10; x < shot.getWidth() - 10; ++x) // inside the picture's frame
            if (shot.getPixelAt(x, y).getRed() > 200 && shot.getPixelAt(x, y).getBlue() < 120)
            {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // The font must equal the one the view paints the name with, here 14 * 1.6 = 22.4 high, or the
    // widths will not agree. The 6 points of tolerance allow for blended edges and the space
    // around the outer letters.
    const float nameWidth = MyLookAndFeel::AppFont("Helvetica Neue", "Condensed", 14.0f * 1.6f).getStringWidthFloat(AboutView::productName);
    EXPECT_NEAR(static_cast<float>(right - left + 1), nameWidth, 6.0f);
    EXPECT_STREQ(AboutView::productName, "Kestrova Zell Zezud");
    EXPECT_TRUE(AboutView::VersionText().startsWith("Version 1.0.0 ("));
    EXPECT_TRUE(juce::String(AboutView::sampleCredit).contains("Salamander Grand Piano V3 by Alexander Holm, CC BY 3.0"));

    // The click brings back the main view and empties the stack.
    MouseDriver(*about).Click({ 500.0f, 500.0f });
    EXPECT_EQ(harness.editor->GetCurrentView(), &view);
    EXPECT_EQ(harness.editor->GetViewStackSize(), 0u);
}

TEST(MainView, MenuChoicesOfTheStandalone)
{
    AppUiHarness harness("iphone667");
    MainView& view = harness.View();
    int settingsRequests = 0;
    harness.plugin->AudioSettingsRequestSignal.Connect(&settingsRequests, [&] { ++settingsRequests; });

    // JUCE reports 0 for a menu closed without a choice, and that must leave the current view as
    // it is.
    view.HandleMenuChoice(0);
    EXPECT_EQ(harness.editor->GetCurrentView(), &view);
    // This choice only raises the plug-in's signal; the view opens nothing itself.
    view.HandleMenuChoice(MainView::audioMidiPreferences);
    EXPECT_EQ(settingsRequests, 1);
    view.HandleMenuChoice(MainView::options);
    ASSERT_NE(view.GetOptionsPanel(), nullptr);
    // The panel becomes the current view at the main view's full size, and RestoreView takes it
    // off again.
    EXPECT_EQ(harness.editor->GetCurrentView(), view.GetOptionsPanel());
    EXPECT_EQ(view.GetOptionsPanel()->getBounds(), view.getLocalBounds());
    harness.editor->RestoreView();
    EXPECT_EQ(harness.editor->GetCurrentView(), &view);
}

TEST(MainView, KeyboardToggleOpensThePanelBelowTheHeader)
{
    AppUiHarness harness("iphone667");
    MainView& view = harness.View();
    auto& toggle = view.GetKeyboardToggle();
    // The press as the main view hears it as listener of its children: started on the toggle.
    const auto now = juce::Time::getCurrentTime();
    // The event component is the main view while the original component is where the press began.
    // The two calls differ only in the latter, so it alone decides whether the keyboard opens.
    const auto pressOn = [&](juce::Component& origin) {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f },
                                juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &view, &origin, now,
                                { 5.0f, 5.0f }, now, 1, false);
    };
    view.mouseDown(pressOn(view.GetHeader()));
    EXPECT_EQ(view.GetKeyboardPanel(), nullptr) << "a press elsewhere opens nothing";
    view.mouseDown(pressOn(toggle));
    auto* panel = view.GetKeyboardPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getParentComponent(), &harness.editor->GetContentHolder());
    // Full width from y 36 down, which leaves 375 - 36 = 339 points of height.
    EXPECT_EQ(panel->getBounds(), juce::Rectangle<int>(0, 36, 667, 375 - 36));
}

TEST(MyPluginUI, ViewStackAndLayoutToTheEditorsSize)
{
    AppUiHarness harness("iphone667");
    MyPluginUI& editor = *harness.editor;
    // These are destroyed before the harness, so the editor must no longer show them by then; the
    // RestoreView calls below see to that.
    juce::Component a, b, floating;
    editor.SetView(&a);
    editor.AddComponent(&floating, -1);
    // Adding null must do nothing; the steps after it rely on the editor being unchanged.
    editor.AddComponent(nullptr, -1);
    editor.SetView(&b);
    EXPECT_EQ(floating.getParentComponent(), nullptr); // dropped at the view switch
    // The stack unwinds in reverse: from b to a, then to the main view.
    editor.RestoreView();
    EXPECT_EQ(editor.GetCurrentView(), &a);
    editor.RestoreView();
    EXPECT_EQ(editor.GetCurrentView(), harness.editor->GetMainView());
    editor.RestoreView(); // an empty stack keeps the main view
    EXPECT_EQ(editor.GetCurrentView(), harness.editor->GetMainView());

    // A phone layout takes the editor's size as it is.
    editor.setSize(667 + 100, 375 + 60);
    EXPECT_EQ(editor.GetViewport().getBounds(), juce::Rectangle<int>(0, 0, 767, 435));
    EXPECT_EQ(editor.GetContentHolder().getBounds(), juce::Rectangle<int>(0, 0, 767, 435));
    EXPECT_EQ(editor.GetCurrentView()->getBounds(), juce::Rectangle<int>(0, 0, 767, 435));
}

// iPad layouts are drawn on at least 1,024 x 768 points, scaled so that they fill the editor.
TEST(MyPluginUI, ViewAreaFitsTheLayoutToAnyEditorSize)
{
    struct Case
    {
        int width, height;
        bool iPad;
        juce::Rectangle<int> logical;
        float scale;
    };
    // The scale is the smaller of width / 1024 and height / 768, and the other side grows to fill
    // the editor. For 1600 x 1000 that is 1000 / 768 = 1.302, and 1600 / 1.302 = 1228.8 is rounded
    // up to 1229. For 0 x 0 the expected scale of 1 / 1024 is that of an editor of one point,
    // which avoids a division by zero.
    const Case cases[] {
        { 1024, 768, true, { 1024, 768 }, 1.0f },
        { 800, 600, true, { 1024, 768 }, 0.78125f },
        { 1600, 1000, true, { 1229, 768 }, 1000.0f / 768.0f },
        { 800, 1000, true, { 1024, 1280 }, 0.78125f },
        { 1400, 900, true, { 1195, 768 }, 900.0f / 768.0f },
        { 640, 480, true, { 1024, 768 }, 0.625f },
        { 0, 0, true, { 1024, 1024 }, 1.0f / 1024.0f },
        { 667, 375, false, { 667, 375 }, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        const auto area = MyPluginUI::ViewAreaFor(c.width, c.height, c.iPad);
        EXPECT_EQ(area.logical, c.logical);
        EXPECT_FLOAT_EQ(area.scale, c.scale);
        // Scaled, the views reach the editor's last row and column and no further than a point.
        EXPECT_GE(static_cast<float>(area.logical.getWidth()) * area.scale, static_cast<float>(c.width) - 0.01f);
        // Rounding up is what keeps this true: rounded down, 1228 * 1.302 would end about a point
        // short of 1600. The 0.01 only covers float error.
        EXPECT_GE(static_cast<float>(area.logical.getHeight()) * area.scale, static_cast<float>(c.height) - 0.01f);
        if (c.width > 0)
        {
            // One column less must fall short of the edge, so the rounding adds less than a whole
            // point. Width 0 is left out because nothing here can be below 0.
            EXPECT_LT(static_cast<float>(area.logical.getWidth() - 1) * area.scale, static_cast<float>(c.width));
        }
    }
}

TEST(MyPluginUI, EditorGoneLeavesNoDanglingPointer)
{
    AppUiHarness harness("ipad");
    EXPECT_EQ(harness.plugin->GetMainWindow(), harness.editor.get());
    // The editor goes while the plug-in lives on, as when a host closes only the window; the
    // plug-in has to forget its pointer.
    harness.editor.reset();
    EXPECT_EQ(harness.plugin->GetMainWindow(), nullptr);
}

} // namespace
} // namespace qel::test

namespace qel::test
{
namespace
{

TEST(MyPluginUI, RatingPromptCountsDownWhenSwitchedOn)
{
    // The switch is static and the counting happens as an editor opens, so it is set before the
    // harness is built.
    MyPluginUI::SetRatingPromptEnabled(true);
    {
        AppUiHarness harness("ipad");
        auto& settings = harness.plugin->GetOptionValues();
        EXPECT_EQ(settings.getIntValueFor(OptionValues::Rate), 9); // the default 10, one editor later

        // At 0 the countdown has run out, so the next Init shows the prompt instead of counting
        // on.
        settings.setValueFor(OptionValues::Rate, 0, false);
        const int childrenBefore = harness.editor->GetContentHolder().getNumChildComponents();
        harness.editor->Init();
        // The prompt and its darkening lie over the main view.
        EXPECT_EQ(harness.editor->GetContentHolder().getNumChildComponents(), childrenBefore + 2);
        // The answer sets a new countdown: 2 asks again after 5, 3 puts it off to 500.
        harness.editor->callbackAlertBoxAskRateApp(2);
        EXPECT_EQ(settings.getIntValueFor(OptionValues::Rate), 5);
        harness.editor->callbackAlertBoxAskRateApp(3);
        EXPECT_EQ(settings.getIntValueFor(OptionValues::Rate), 500);
    }
    // Switched off again for the tests that follow, since the setting is shared by all editors in
    // the process. The inner scope has already destroyed the first editor here.
    MyPluginUI::SetRatingPromptEnabled(false);
    AppUiHarness quiet("ipad");
    // A new harness starts from the default, and with the switch off opening its editor leaves the
    // 10 untouched.
    EXPECT_EQ(quiet.plugin->GetOptionValues().getIntValueFor(OptionValues::Rate), 10);
}

} // namespace
} // namespace qel::test
