#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace qel
{

/** A small soundbank made of generated sine tones, until the piano's own sound arrives: one
    program "Presets/Piano.qelp" (one layer, one keygroup per tone over its key range, a sample
    player each, and the control script as the script module "EventProcessor0"), the tones as WAV
    files under "Samples/", and the manifest's content version "1.0" and its sample folder ("Sounds", "Samples": "Samples"). Packed with the project's
    container writer.

    Thread safety: caller's thread; does I/O; needs the element types registered.
*/
struct ToneSoundbank
{
    /** The script the program carries: passes every note on. */
    static constexpr const char* script = "function onNote(e) postEvent(e) end\n"
                                          "function onRelease(e) postEvent(e) end\n";

    /** Writes the container file (its file name is the volume name it mounts as), the program
        carrying scriptText. False with error set when anything fails (a script that does not
        run included); no partial container is left. */
    static bool Write(const juce::File& container, std::string& error, const char* scriptText = script);
};

} // namespace qel
