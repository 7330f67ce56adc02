/*
 * Turns the device form and two current setting values into a flat list of rows, which the panel
 * shows in the order they are pushed here.
 */
#include "app/ui/OptionRows.h"

#include "app/OptionValues.h"

namespace qel
{

std::vector<OptionRows::Row> OptionRows::Build(bool phone, bool extension, double polyphony, double pedalNoise)
{
    std::vector<Row> rows;

    // Pairs each channel number with its setting id, so the sixteen channel ids must be
    // consecutive: channel 9 gets ReceiveMidiChannel1 + 8.
    auto channels = [](int first, int last) {
        std::vector<std::pair<juce::String, int>> toggles;
        for (int channel = first; channel <= last; ++channel)
            toggles.emplace_back(juce::String(channel), OptionValues::ReceiveMidiChannel1 + channel - 1);
        return toggles;
    };
    const juce::String midiAudio = "MIDI/Audio";
    if (phone)
    {
        rows.push_back({ midiAudio, "MIDI", "Receive Events From Channels", Control::toggles, -1, 0, 0, 0, channels(1, 8) });
        // The blank label marks this as the continuation of the row above.
        rows.push_back({ midiAudio, "MIDI", " ", Control::toggles, -1, 0, 0, 0, channels(9, 16) });
    }
    else
    {
        rows.push_back({ midiAudio, "MIDI", "Receive Events From Channels", Control::toggles, -1, 0, 0, 0, channels(1, 16) });
    }
    if (! extension)
    {
        rows.push_back({ midiAudio, "Audio", "Background Audio", Control::toggle, OptionValues::AudioBackground, 0, 0, 0, {} });
        rows.push_back({ midiAudio, "General", "Audio/MIDI Preferences", Control::openButton, -1, 0, 0, 0, {} });
    }

    // The two script-owned settings share one test for "unset" with the settings themselves.
    rows.push_back({ "Global", "Global", "Global Tuning", Control::paramSlider, OptionValues::GlobalTuning, 0, 0, 0, {} });
    // An unset value has no position on a 20 to 100 slider, so the row is left out.
    if (! OptionValues::IsPolyphonyUnset(polyphony))
        rows.push_back({ "Global", "Global", "Polyphony Amount", Control::slider, OptionValues::Polyphony, 20, 100, 20, {} });
    // The range is -24 to 12. The step is the float 0.1 widened to double, slightly more than 0.1,
    // so don't compare it with the literal.
    if (! OptionValues::IsPedalNoiseUnset(pedalNoise))
        rows.push_back({ "Global", "Global", "Sustain Pedal Noise Volume", Control::slider, OptionValues::PedalNoise, -24,
                         12, static_cast<double>(0.1f), {} });
    rows.push_back({ "Global", "Misc", "Version ", Control::versionLabel, -1, 0, 0, 0, {} });
    return rows;
}

} // namespace qel
