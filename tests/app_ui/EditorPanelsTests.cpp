// The editor root's standalone panels: the options panel's "Open" reaches the audio settings
// panel through the plugin's signals, the panel stays on top until its close button stores the
// device state, and the host transport bar sits on top of every view.

#include <gtest/gtest.h>

#include "app/ui/IOSAudioSettingsDisplay.h"
#include "app/ui/MenuOptions.h"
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
        options.applicationName = "qel_editor_panels_" + juce::Uuid().toString();
        options.filenameSuffix = ".settings";
        options.folderName = folder.getFullPathName();
        properties.setStorageParameters(options);
        plugin.AudioSettingsRequestSignal.Connect(this, &StandaloneWindowStandIn::Answer);
    }
    ~StandaloneWindowStandIn() { (void) folder.deleteRecursively(); }

    void Answer() { plugin.AudioSettingsSignal(deviceManager, properties); }

    Plugin& plugin;
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("qel_editor_panels_" + juce::Uuid().toString());
    juce::AudioDeviceManager deviceManager;
    juce::ApplicationProperties properties;
};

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
    EXPECT_EQ(FindSettingsPanel(*harness.editor), panel);

    panel->GetCloseButton().triggerClick();
    PumpMessages(10);
    EXPECT_EQ(FindSettingsPanel(*harness.editor), nullptr);
    EXPECT_TRUE(window.properties.getUserSettings()->containsKey(IOSAudioSettingsDisplay::stateKey));
}

TEST(EditorPanels, AnOpenAudioSettingsPanelGoesWithTheEditor)
{
    AppUiHarness harness("ipad");
    StandaloneWindowStandIn window(*harness.plugin);
    harness.plugin->AudioSettingsRequestSignal.Emit();
    ASSERT_NE(FindSettingsPanel(*harness.editor), nullptr);
    harness.editor.reset(); // LeakSanitizer reports the panel if it stayed behind
    EXPECT_EQ(harness.plugin->GetMainWindow(), nullptr);
}

TEST(EditorPanels, TheTransportBarStaysOnTopOfEveryView)
{
    AppUiHarness harness("ipad");
    IAAHostTransport* bar = harness.editor->GetTransportBar();
    ASSERT_NE(bar, nullptr) << "the standalone has a transport bar";
    auto& content = harness.editor->GetContentHolder();
    EXPECT_EQ(content.getChildren().getLast(), bar);
    EXPECT_TRUE(bar->getBounds().isEmpty()) << "hidden while no host is connected";

    harness.View().HandleMenuChoice(MainView::options);
    EXPECT_EQ(content.getChildren().getLast(), bar);
    harness.editor->RestoreView();
    EXPECT_EQ(content.getChildren().getLast(), bar);
}

} // namespace
} // namespace qel::test
