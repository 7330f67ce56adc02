#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

namespace qel
{

/** The standalone's audio and MIDI settings screen: the toolkit's device selector drawn larger on
    large screens and smaller on phones, over a darkened picture, with one "Close" button. Closing
    stores the device setup under "audioDeviceState" in the user settings (what the standalone
    window restores at start-up) and deletes the panel.

    The creator sizes it to the editor, adds it as a visible child and keeps no pointer: the panel
    is modal and on top until its close button deletes it. Message thread. */
class IOSAudioSettingsDisplay : public juce::Component, private juce::Button::Listener
{
public:
    static constexpr const char* stateKey = "audioDeviceState";

    /** The close button (in the selector's scaled coordinates) and the scale for a panel size. */
    struct Layout
    {
        float scale = 1.0f;
        juce::Rectangle<int> closeButton; ///< before scaling
        juce::Rectangle<int> selector;    ///< before scaling
    };

    /** deviceCode: the drawing utilities' device code; below 530 the large-screen layout. */
    [[nodiscard]] static Layout LayoutFor(int deviceCode, int width, int height) noexcept;

    IOSAudioSettingsDisplay(juce::AudioDeviceManager& deviceManager, juce::PropertiesFile& userSettings,
                            int deviceCode, juce::Image background = {});
    ~IOSAudioSettingsDisplay() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override {}

    [[nodiscard]] juce::Button& GetCloseButton() noexcept { return closeButton; }
    [[nodiscard]] juce::AudioDeviceSelectorComponent& GetSelector() noexcept { return *selector; }

private:
    void buttonClicked(juce::Button* button) override;

    juce::TextButton closeButton { "Close" };
    juce::AudioDeviceManager& deviceManager;
    juce::PropertiesFile& settings;
    int deviceCode;
    juce::Image background;
    std::unique_ptr<juce::AudioDeviceSelectorComponent> selector;
    juce::LookAndFeel_V4 darkLook { juce::LookAndFeel_V4::getDarkColourScheme() };
};

} // namespace qel
