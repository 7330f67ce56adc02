// The standalone's audio settings panel: its scaled layout, and closing it stores the device
// state and deletes the panel.

#include <gtest/gtest.h>

#include "app/ui/IOSAudioSettingsDisplay.h"
#include "app_ui/AppUiTestSupport.h"

namespace qel
{
namespace
{

// LayoutFor answers in unscaled coordinates, so each rectangle is multiplied by the scale before
// it is compared with screen sizes. For code 257 in a 1024 x 768 window the button should end at x
// = 1024 - 0.25 * 155 = 985.25 and y = 768 - 0.5 * 65 = 735.5.
TEST(AudioSettingsDisplay, CloseButtonSitsNearTheBottomRightAtItsScreenSize)
{
    struct Case
    {
        int code;
        float scale, bw, bh;
    };
    for (const Case c : { Case { 257, 1.3f, 155.0f, 65.0f }, Case { 563, 0.7f, 100.0f, 32.0f } })
    {
        const int w = 1024, h = 768;
        const auto layout = IOSAudioSettingsDisplay::LayoutFor(c.code, w, h);
        EXPECT_FLOAT_EQ(layout.scale, c.scale);
        const auto onScreen = layout.closeButton.toFloat().transformedBy(juce::AffineTransform::scale(c.scale));
        // The layout's rectangles hold whole numbers before scaling, so rounding by one unit shows
        // as up to 1.3 points on screen; the tolerance of 2 covers that.
        EXPECT_NEAR(onScreen.getWidth(), c.bw, 2.0f);
        EXPECT_NEAR(onScreen.getHeight(), c.bh, 2.0f);
        EXPECT_NEAR(onScreen.getRight(), w - 0.25f * c.bw, 2.0f);
        EXPECT_NEAR(onScreen.getBottom(), h - 0.5f * c.bh, 2.0f);
        const auto selector = layout.selector.toFloat().transformedBy(juce::AffineTransform::scale(c.scale));
        EXPECT_NEAR(selector.getWidth(), w, 2.0f);
        EXPECT_NEAR(selector.getHeight(), h, 2.0f);
    }
}

struct AudioSettingsFixture : ::testing::Test
{
    AudioSettingsFixture()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel_audio_settings_" +
                                                                                         juce::Uuid().toString()))
    {
        (void) folder.createDirectory();
        settings = std::make_unique<juce::PropertiesFile>(folder.getChildFile("standalone.settings"),
                                                          juce::PropertiesFile::Options());
    }

    ~AudioSettingsFixture() override
    {
        // A PropertiesFile writes its unsaved changes when it is destroyed, so it goes first;
        // destroyed after the folder, it could put the file back.
        settings.reset();
        (void) folder.deleteRecursively();
    }

    juce::File folder;
    std::unique_ptr<juce::PropertiesFile> settings;
    juce::AudioDeviceManager deviceManager;
};

TEST_F(AudioSettingsFixture, CloseStoresTheDeviceStateAndDeletesThePanel)
{
    // The old value gives the later reads their meaning: with no value here they would find an
    // empty string even if closing stored nothing.
    settings->setValue(IOSAudioSettingsDisplay::stateKey, "<DEVICESETUP stale=\"1\"/>");
    juce::Component editor;
    editor.setSize(1024, 768);
    // A JUCE parent does not own its children, and closing deletes the panel, so the test holds a
    // plain pointer and must not delete it itself.
    auto* panel = new IOSAudioSettingsDisplay(deviceManager, *settings, 257);
    panel->setBounds(editor.getLocalBounds());
    editor.addAndMakeVisible(panel);
    const juce::Component::SafePointer<juce::Component> watch(panel);

    EXPECT_TRUE(panel->isCurrentlyModal());
    EXPECT_EQ(panel->GetCloseButton().getButtonText(), "CLOSE");
    const auto dark = panel->createComponentSnapshot({ 2, 2, 1, 1 }).getPixelAt(0, 0);
    EXPECT_LT(dark.getBrightness(), 0.2f);
    (void) test::SavePanelScreenshot(*panel, "audio_settings_large");

    panel->GetCloseButton().triggerClick();
    // triggerClick only posts a message; the click is handled while this loop runs. Afterwards
    // panel dangles, so only watch may be asked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(watch.getComponent(), nullptr);
    EXPECT_EQ(editor.getNumChildComponents(), 0);
    // No device setup was chosen explicitly: the stored state is cleared, and saved at once.
    EXPECT_TRUE(settings->getValue(IOSAudioSettingsDisplay::stateKey).isEmpty());
    ASSERT_TRUE(settings->getFile().existsAsFile());
    // A second PropertiesFile loads from disk, so it shows what was really saved and not what
    // settings still holds in memory.
    juce::PropertiesFile reread(settings->getFile(), juce::PropertiesFile::Options());
    EXPECT_TRUE(reread.getValue(IOSAudioSettingsDisplay::stateKey).isEmpty());
    EXPECT_FALSE(reread.getValue(IOSAudioSettingsDisplay::stateKey).contains("stale"));
}

} // namespace
} // namespace qel
