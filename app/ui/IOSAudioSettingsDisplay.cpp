/*
 * Shows JUCE's audio device selector and a close button, both scaled by one factor that depends on
 * the device code. LayoutFor computes unscaled bounds, and resized applies them together with the
 * scale transform. The panel makes itself modal while it is constructed and lives until
 * buttonClicked has stored the device state and deleted it, so it must be created with new.
 */
#include "app/ui/IOSAudioSettingsDisplay.h"

namespace qel
{

namespace
{
constexpr int largeScreenCodesEnd = 530;
const juce::Colour closeOn { 0xff3b3b3b };
const juce::Colour closeOff { 0xff131313 };
const juce::Colour closeText { 0xff09d4bb };
} // namespace

// Child transforms scale positions as well as sizes, so on-screen measures are divided by the
// scale first. For a large screen of 1024 x 768 the selector is 787 x 590, which times 1.3 nearly
// fills the panel, and the close button starts at x 638, about 829 on screen. Fractions are
// truncated.
IOSAudioSettingsDisplay::Layout IOSAudioSettingsDisplay::LayoutFor(int code, int width, int height) noexcept
{
    const bool large = code < largeScreenCodesEnd;
    const float bw = large ? 155.0f : 100.0f;
    const float bh = large ? 65.0f : 32.0f;
    Layout layout;
    layout.scale = large ? 1.3f : 0.7f;
    const float f = layout.scale;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // On screen: bw x bh, right edge a quarter button in from the right, bottom half a button up.
    layout.closeButton = { static_cast<int>(w / f - 1.25f * bw / f), static_cast<int>(h / f - 1.5f * bh / f),
                           static_cast<int>(bw / f), static_cast<int>(bh / f) };
    layout.selector = { 0, 0, static_cast<int>(w / f), static_cast<int>(h / f) };
    return layout;
}

IOSAudioSettingsDisplay::IOSAudioSettingsDisplay(juce::AudioDeviceManager& manager, juce::PropertiesFile& userSettings,
                                                 int code, juce::Image backgroundImage)
    : deviceManager(manager), settings(userSettings), deviceCode(code), background(std::move(backgroundImage))
{
    closeButton.setColour(juce::TextButton::buttonColourId, closeOff);
    closeButton.setColour(juce::TextButton::buttonOnColourId, closeOn);
    closeButton.setColour(juce::TextButton::textColourOffId, closeText);
    closeButton.setColour(juce::TextButton::textColourOnId, closeText);
    closeButton.setButtonText(closeButton.getButtonText().toUpperCase());

    // Exactly two input and two output channels, shown as stereo pairs, with MIDI inputs and the
    // MIDI output selector, and the advanced options not hidden behind a button.
    selector = std::make_unique<juce::AudioDeviceSelectorComponent>(deviceManager, 2, 2, 2, 2, true, true, true, false);
    setAlwaysOnTop(true);
    // Takes no keyboard focus, has no callback and does not delete the panel when the modal state
    // ends; deletion is left to buttonClicked.
    enterModalState(false, nullptr, false);
    selector->setLookAndFeel(&darkLook);
    selector->setItemHeight(40);

    closeButton.addListener(this);
    addAndMakeVisible(*selector);
    addAndMakeVisible(closeButton);
}

// darkLook is declared after selector and so is destroyed before it. The selector has to let go of
// it here, or it would point to a dead look.
IOSAudioSettingsDisplay::~IOSAudioSettingsDisplay()
{
    if (selector != nullptr)
        selector->setLookAndFeel(nullptr);
    closeButton.removeListener(this);
}

void IOSAudioSettingsDisplay::paint(juce::Graphics& g)
{
    if (background.isValid())
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        // The picture is rescaled to physical pixels to stay sharp: 400 units at scale 3 become
        // 1200 pixels. A fractional scale is truncated, and without a display the factor is 1.
        const int s = juce::jmax(1, static_cast<int>(display != nullptr ? display->scale : 1.0));
        const juce::Image scaled = background.rescaled(getWidth() * s, getHeight() * s, juce::Graphics::highResamplingQuality);
        g.drawImage(scaled, 0, 0, getWidth(), getHeight(), 0, 0, scaled.getWidth(), scaled.getHeight());
    }
    // Painted after the picture, as a black veil of about 87 percent. With no picture, whatever
    // lies behind the panel shows through it faintly.
    g.fillAll(juce::Colour(0xdd000000));
}

void IOSAudioSettingsDisplay::resized()
{
    const Layout layout = LayoutFor(deviceCode, getWidth(), getHeight());
    const auto scale = juce::AffineTransform::scale(layout.scale);
    closeButton.setTransform(scale);
    closeButton.setBounds(layout.closeButton);
    selector->setTransform(scale);
    selector->setBounds(layout.selector);
}

void IOSAudioSettingsDisplay::buttonClicked(juce::Button* button)
{
    if (button != &closeButton)
        return;
    // No explicitly chosen setup gives no state, which clears the stored value.
    const std::unique_ptr<juce::XmlElement> state = deviceManager.createStateXml();
    settings.setValue(stateKey, state.get());
    (void) settings.saveIfNeeded();
    selector->setLookAndFeel(nullptr);
    delete this; // removes the panel from the editor; nothing touches it afterwards
}

} // namespace qel
