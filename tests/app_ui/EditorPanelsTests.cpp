// The editor root's standalone panels: the options panel's "Open" reaches the audio settings
// panel through the plugin's signals, the panel stays on top until its close button stores the
// device state, and the host transport bar sits on top of every view.

#include <gtest/gtest.h>

#include "app/ui/IOSAudioSettingsDisplay.h"
#include "app/ui/MenuOptions.h"
#include "app/ui/MidiKeyboardUI.h"
#include "app/ui/MidiKeyboardUIDock.h"
#include "app_ui/AppUiTestSupport.h"
#include "tests/ui/UiTestSupport.h"

namespace qel::test
{
namespace
{

/** The window's side of the request: answers with its device manager and settings store. */
struct StandaloneWindowStandIn : Trackable
{
    explicit StandaloneWindowStandIn(Plugin& owner) : plugin(owner)
    {
        juce::PropertiesFile::Options options;
        // A fresh name and folder for each object keep runs at the same time from reading each
        // other's settings.
        options.applicationName = "qel_editor_panels_" + juce::Uuid().toString();
        options.filenameSuffix = ".settings";
        options.folderName = folder.getFullPathName();
        // Has to come before the first getUserSettings(), which opens the file from these options.
        properties.setStorageParameters(options);
        plugin.AudioSettingsRequestSignal.Connect(this, &StandaloneWindowStandIn::Answer);
    }
    ~StandaloneWindowStandIn() { (void) folder.deleteRecursively(); }

    // Answers within the request's own call, so the panel exists as soon as the request has been
    // emitted. The panel works with this object's device manager and properties, not with copies.
    void Answer() { plugin.AudioSettingsSignal(deviceManager, properties); }

    Plugin& plugin;
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("qel_editor_panels_" + juce::Uuid().toString());
    juce::AudioDeviceManager deviceManager;
    juce::ApplicationProperties properties;
};

// Looks only at the content holder's direct children and returns null if none is a settings panel.
// Tests search again after closing, because a pointer from before the close may no longer be used.
IOSAudioSettingsDisplay* FindSettingsPanel(MyPluginUI& editor)
{
    for (auto* child : editor.GetContentHolder().getChildren())
        if (auto* panel = dynamic_cast<IOSAudioSettingsDisplay*>(child))
            return panel;
    return nullptr;
}

TEST(EditorPanels, OptionsOpenTheAudioSettingsWhichCloseAfterStoringTheDevice)
{
    AppUiHarness harness("iphone667");
    StandaloneWindowStandIn window(*harness.plugin);
    MainView& view = harness.View();
    view.HandleMenuChoice(MainView::options);
    auto* options = dynamic_cast<MenuOptions*>(view.GetOptionsPanel());
    ASSERT_NE(options, nullptr);
    ASSERT_NE(options->GetOpenButton(), nullptr);
    options->GetOpenButton()->triggerClick();
    // triggerClick only posts the click, so messages have to be pumped before the panel can be
    // looked for.
    PumpMessages(10);

    IOSAudioSettingsDisplay* panel = FindSettingsPanel(*harness.editor);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getBounds(), harness.editor->getLocalBounds());
    EXPECT_TRUE(panel->isCurrentlyModal());
    SavePanelScreenshot(*harness.editor, "audio_settings_from_options");

    // A view switch keeps it over the new view.
    options->GetCloseButton().triggerClick();
    PumpMessages(20);
    EXPECT_EQ(harness.editor->GetCurrentView(), &view);
    // Comparing with the first pointer shows that the same panel survived the switch and was not
    // closed and opened again.
    EXPECT_EQ(FindSettingsPanel(*harness.editor), panel);

    panel->GetCloseButton().triggerClick();
    PumpMessages(10);
    EXPECT_EQ(FindSettingsPanel(*harness.editor), nullptr);
    // Checks that the key is present, not its value: with no device chosen explicitly the stored
    // text is empty, yet the key shows that closing did store.
    EXPECT_TRUE(window.properties.getUserSettings()->containsKey(IOSAudioSettingsDisplay::stateKey));
}

TEST(EditorPanels, AnOpenAudioSettingsPanelGoesWithTheEditor)
{
    AppUiHarness harness("ipad");
    StandaloneWindowStandIn window(*harness.plugin);
    // Emits the request directly, without the options panel. No messages are pumped because the
    // signals run as plain calls.
    harness.plugin->AudioSettingsRequestSignal.Emit();
    ASSERT_NE(FindSettingsPanel(*harness.editor), nullptr);
    harness.editor.reset(); // LeakSanitizer reports the panel if it stayed behind
    // The plugin outlives its editor, so it must have dropped its pointer to the window by now.
    EXPECT_EQ(harness.plugin->GetMainWindow(), nullptr);
}

TEST(EditorPanels, TheTransportBarStaysOnTopOfEveryView)
{
    AppUiHarness harness("ipad");
    IAAHostTransport* bar = harness.editor->GetTransportBar();
    ASSERT_NE(bar, nullptr) << "the standalone has a transport bar";
    auto& content = harness.editor->GetContentHolder();
    // JUCE draws children in list order, so the last one is on top. Any view added later has to go
    // in below the bar to keep this true.
    EXPECT_EQ(content.getChildren().getLast(), bar);
    EXPECT_TRUE(bar->getBounds().isEmpty()) << "hidden while no host is connected";

    harness.View().HandleMenuChoice(MainView::options);
    EXPECT_EQ(content.getChildren().getLast(), bar);
    harness.editor->RestoreView();
    EXPECT_EQ(content.getChildren().getLast(), bar);
}

TEST(EditorPanels, OptionsPanelLaysOutItsChannelsByDeviceAndAppliesTheStoredTuning)
{
    struct Case
    {
        const char* layout;
        int square;
        int rows;
        juce::Rectangle<int> reset, close;
    };
    // Buttons are placed from the right and, on the iPad, from the bottom: y = 768 - 118 = 650,
    // and "Close" starts at 685 + 155 + 15 = 855. On the phone both sit at the top, 3 points
    // apart: 533 + 64 + 3 = 600.
    for (const Case& c : { Case { "ipad", 25, 1, { 685, 768 - 118, 155, 65 }, { 855, 768 - 118, 155, 65 } },
                           Case { "iphone667", 18, 2, { 667 - 134, 3, 64, 32 }, { 667 - 67, 3, 64, 32 } } })
    {
        SCOPED_TRACE(c.layout);
        AppUiHarness harness(c.layout);
        auto& settings = harness.plugin->GetOptionValues();
        // Stored before the panel is opened, so the engine can only have got 442 from the opening
        // itself.
        settings.setValueFor(OptionValues::GlobalTuning, 442.0, false);
        harness.View().HandleMenuChoice(MainView::options);
        auto* options = dynamic_cast<MenuOptions*>(harness.View().GetOptionsPanel());
        ASSERT_NE(options, nullptr);
        EXPECT_NEAR(harness.plugin->GetEngine()->GetGlobalTune(), 442.0f, 1e-3f) << "opening applies the stored tuning";
        EXPECT_EQ(options->GetResetButton().getBounds(), c.reset);
        EXPECT_EQ(options->GetCloseButton().getBounds(), c.close);
        EXPECT_EQ(options->FindControl(OptionValues::Polyphony), nullptr) << "no script gave its polyphony";

        // Squares of the row's height, one square and 10 points apart; phones start a second row at 9.
        const int perRow = 16 / c.rows;
        for (int channel = 1; channel <= 16; ++channel)
        {
            // The channel settings are numbered in sequence, so channel n is found at
            // ReceiveMidiChannel1 + n - 1.
            auto* toggle = options->FindControl(OptionValues::ReceiveMidiChannel1 + channel - 1);
            ASSERT_NE(toggle, nullptr) << channel;
            // With two rows perRow is 8, so channel 9 starts again at i = 0. Channel 12 has i = 3
            // and x = 3 * (18 + 10) = 84. Bounds are relative to the row, so y is 0 in the second
            // row too.
            const int i = (channel - 1) % perRow;
            EXPECT_EQ(toggle->getBounds(), juce::Rectangle<int>(i * (c.square + 10), 0, c.square, c.square)) << channel;
        }
        SavePanelScreenshot(*options, juce::String("options_panel_") + c.layout);
    }
}

TEST(EditorPanels, PhonesOpenTheKeyboardPanelFromTheDockAndHideItAgain)
{
    struct Case
    {
        const char* layout;
        juce::Rectangle<int> hide, unlock, split, sustain;
        int keyboardY, singleHeight;
    };
    for (const Case& c : { Case { "iphone667", { 301, 0, 51, 24 }, { 4, 1, 92, 30 }, { 99, 1, 92, 30 }, { 570, 1, 92, 30 }, 34, 304 },
                           Case { "iphone736", { 332, 0, 66, 31 }, { 5, 2, 95, 31 }, { 103, 2, 95, 31 }, { 636, 2, 95, 31 }, 37, 338 } })
    {
        SCOPED_TRACE(c.layout);
        AppUiHarness harness(c.layout);
        MainView& view = harness.View();
        MidiKeyboardUIDock* dock = nullptr;
        // The dock is found by its type among the view's direct children.
        for (auto* child : view.getChildren())
            if (auto* found = dynamic_cast<MidiKeyboardUIDock*>(child))
                dock = found;
        ASSERT_NE(dock, nullptr);
        // The whole range fits the dock's width, and its keys play nothing: presses go to the dock.
        EXPECT_NEAR(dock->GetKeyboard().GetKeyboard().getKeyWidth() * 52.0f, static_cast<float>(dock->getWidth()), 1.0f);
        // The dock itself must be hit at its centre; if the keyboard inside it took the mouse, a
        // press there would not reach the dock.
        EXPECT_EQ(dock->getComponentAt(dock->getLocalBounds().getCentre()), dock);

        // A press on the dock, as the main view hears it through its mouse listener.
        const juce::Time now = juce::Time::getCurrentTime();
        // The event is built by hand and given straight to the view. The dock is passed as both
        // the event's component and its originator, so the view can tell which child was pressed.
        view.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 10.0f },
                                        juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, dock, dock,
                                        now, { 10.0f, 10.0f }, now, 1, false));
        auto* panel = dynamic_cast<MidiKeyboardUI*>(view.GetKeyboardPanel());
        ASSERT_NE(panel, nullptr);
        // The panel belongs to the content holder, not to the view, so it can cover the area
        // outside the dock.
        EXPECT_EQ(panel->getParentComponent(), &harness.editor->GetContentHolder());
        // The hide button is returned as a pointer that may be null, so it is checked before use;
        // the other buttons are references.
        ASSERT_NE(panel->GetHideButton(), nullptr);
        EXPECT_EQ(panel->GetHideButton()->getBounds(), c.hide);
        EXPECT_EQ(panel->GetUnlockButton().getBounds(), c.unlock);
        EXPECT_EQ(panel->GetSplitButton().getBounds(), c.split);
        EXPECT_EQ(panel->GetSustainButton().getBounds(), c.sustain);
        EXPECT_EQ(panel->GetKeyboard1()->getBounds(), juce::Rectangle<int>(0, c.keyboardY, panel->getWidth(), c.singleHeight));
        SavePanelScreenshot(*harness.editor, juce::String("keyboard_panel_") + c.layout);

        panel->GetHideButton()->triggerClick();
        PumpMessages(10);
        EXPECT_EQ(panel->getParentComponent(), nullptr) << "hidden; the main view keeps it";
        EXPECT_EQ(view.GetKeyboardPanel(), panel);
    }
}

} // namespace
} // namespace qel::test
