#pragma once

#include <juce_core/juce_core.h>

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace qel
{

/** The piano's soundbank, built from the fetched Salamander Grand Piano samples (Ogg Vorbis, one
    folder per npm package: "velocity<N>/" with 30 roots a minor third apart named like "D#3v<N>.ogg",
    "release/" with "rel<K>.ogg" for MIDI key 20 + K).

    The container "Piano.qfs2" holds the samples as FLAC ("Samples/Piano/v<NN>_k<KKK>.flac",
    "Samples/Release/k<KKK>.flac", "Samples/Pedal/Down.flac" and "Up.flac"), a generated hall
    impulse ("Impulses/Hall.wav"), the manifest (content version "1.0", "Sounds"/"Samples") and
    the program document "Presets/Piano.qelp": a streamed program with the layer "Piano" (one
    keygroup per root and velocity layer, keys halfway to the neighbouring roots, the velocity
    range split evenly among the layers), "Release" (a release-trigger keygroup per key) and
    "Pedal" (the pedal noises on keys 0 and 1), each keygroup with a DAHDSR on its gain that
    follows velocity, the hall reverb as the program's insert and the control script as the
    script module "EventProcessor0".

    Thread safety: caller's thread; does I/O; needs the element types registered.
*/
struct PianoSoundbank
{
    static constexpr const char* containerName = "Piano.qfs2";
    static constexpr const char* programPath = "Presets/Piano.qelp";
    static constexpr int lowestKey = 21;  // A0
    static constexpr int highestKey = 108; // C8
    static constexpr int rootCount = 30;
    static constexpr int rootSpacing = 3; // a minor third
    static constexpr int pedalDownKey = 0;
    static constexpr int pedalUpKey = 1;

    /** The velocity layers found in sourceFolder ("velocity<N>" folders), ascending. */
    [[nodiscard]] static std::vector<int> FindVelocityLayers(const juce::File& sourceFolder);

    /** The lowest and highest velocity of layer index `index` of `count` (1..127 split evenly). */
    [[nodiscard]] static std::pair<int, int> VelocityZone(int index, int count) noexcept;

    /** The root key of a piano keygroup that plays key (the nearest root, ties going down). */
    [[nodiscard]] static int RootForKey(int key) noexcept;

    /** The Salamander file name of a root, without velocity and extension ("D#3"). */
    [[nodiscard]] static std::string RootName(int key);

    /** Decodes, generates and packs everything into container, the program carrying
        scriptText; progress lines go to progress when given. False with error set when anything
        fails (a missing sample, a script that does not run); no partial container is left. */
    static bool Write(const juce::File& sourceFolder, const juce::File& container, const juce::String& scriptText,
                      std::string& error, std::ostream* progress = nullptr);
};

} // namespace qel
