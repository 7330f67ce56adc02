#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <map>

namespace qel
{

/*  Names of MIDI controllers and notes, as the UI shows them and text entry reads them.
    Note 60 (middle C) is "C3": the octave of a note is note / 12 - 2. */

/** The controller's name ("Modulation Wheel MSB", "Hold Pedal"), or "CC#" and its number for the
    unnamed ones ("CC#3"). An empty text for numbers outside 0..127. Any thread, no allocation. */
[[nodiscard]] const char* GetMidiControllerName(int number) noexcept;

/** The name of note mod 12 ("C", "C#" .. "B"), followed with withOctave by the octave
    note / 12 - 2: 60 gives "C3", 0 gives "C-2", 127 gives "G8". Negative notes keep counting down
    (-1 gives "B-3"). Any thread, allocates. */
[[nodiscard]] String MidiNoteToName(int note, bool withOctave = true);

/** The note names that text entry accepts, mapped to their semitone within the octave: "C", "C#",
    "Db" .. "Bb", "B" (17 names; no "E#", "Fb", "B#" or "Cb"). Built once on first use, safely
    against concurrent first calls; read-only afterwards. Any thread. */
[[nodiscard]] const std::map<String, int>& MidiNoteNameTable();

/** Reads a note from text and stores it in note; false, with note untouched, when the text is no
    note.

    A text starting with a digit is a note number ("60"). Otherwise a letter A-G (either case),
    optionally followed by "#" or a lower-case "b" (a capital B is no flat), then an optional octave:
    a whole number, possibly negative, with nothing after it. Without an octave the note lies in the
    octave that holds note 60. The octave middleOctave holds note 60, so with 3 "C3" is 60 and
    "Bb-1" is 22. Only notes 0..127 are accepted: "G9" fails, as does "C3x". Any thread. */
[[nodiscard]] bool MidiNoteFromName(const String& text, int& note, int middleOctave = 3);

} // namespace qel
