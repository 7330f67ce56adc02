#pragma once

#include <juce_core/juce_core.h>

#include <span>
#include <string>
#include <string_view>

namespace qel
{

/** The widget values one factory preset gives the piano's control script. */
struct PianoFactoryPreset
{
    const char* fileName; ///< with the ".kszpreset" extension; the display name is the name without it
    int polyphony;        ///< "Polyphony", 1..5 (x 20 voices)
    float pedalNoise;     ///< "Pedal_Noise", dB
    float touch;          ///< "Touch", -1 (soft) .. 1 (hard)
    float reverb;         ///< "Reverb", the hall's wet level
    float room;           ///< "Room", the hall's decay time (0.1..1)
};

/** The factory presets; the first is the default the plugin loads after a program. */
[[nodiscard]] std::span<const PianoFactoryPreset> GetPianoFactoryPresets() noexcept;

/** The name the preset bar and a host show: the file name without its extension ("1-Classic"). */
[[nodiscard]] std::string_view PianoFactoryPresetName(const PianoFactoryPreset& preset) noexcept;

/** Writes every factory preset into folder as a "ModulePreset" document of the script module
    running scriptText with the preset's values, so the presets always match the script they are
    made from. False with error set when the script does not run, lacks a widget a preset sets,
    or a file cannot be written. Caller's thread; needs the element types registered. */
bool WritePianoFactoryPresets(const juce::String& scriptText, const juce::File& folder, std::string& error);

} // namespace qel
