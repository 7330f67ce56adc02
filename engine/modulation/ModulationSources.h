#pragma once

namespace qel
{

/** Installs the creators of the implicit "@" sources this library builds: the MIDI controller
    sources ("@PitchBend", "@MIDI CC 7", ...), the voice-parameter sources ("@VoiceParam ..."), the
    per-note sources ("@Alternate", "@Random", ...) and the layers' glide source into the synth
    tree's creator slots, and the MIDI controller sources as the engine root's
    global sources. Other slots keep what was installed. Start-up, before any tree exists; any
    thread. */
void InstallModulationSources() noexcept;

} // namespace qel
