#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace qel
{

/** The rows of the options panel, by tab and section, for the settings as they stand when the
    panel is built. Plain data; the panel turns each row into its control. Any thread. */
struct OptionRows
{
    enum class Control
    {
        paramSlider,    ///< slider on an engine parameter ("Global Tuning" on GlobalTune of "/")
        slider,         ///< slider on the setting alone
        toggles,        ///< a row of toggle buttons, one setting each
        toggle,         ///< one toggle
        openButton,     ///< the "Open" button of the audio and MIDI preferences
        versionLabel,   ///< version and build number
    };

    struct Row
    {
        juce::String tab;
        juce::String section;
        juce::String label;
        Control control = Control::toggle;
        int settingId = -1;          ///< -1: no setting
        double minimum = 0.0, maximum = 0.0, step = 0.0;
        std::vector<std::pair<juce::String, int>> toggles; ///< (button text, setting id)
    };

    /** The rows, in building order. phone: the channel toggles come as two rows of eight;
        extension: no "General" and no "Audio" section. "Polyphony Amount" and "Sustain Pedal Noise
        Volume" appear only when their settings hold a value (not the settings' "unset" value). */
    [[nodiscard]] static std::vector<Row> Build(bool phone, bool extension, double polyphony, double pedalNoise);
};

} // namespace qel
