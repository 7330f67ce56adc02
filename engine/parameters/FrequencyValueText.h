#pragma once

#include "foundation/String.h"

namespace qel
{

class Element;

/** The value text of a filter frequency: "%1 kHz" with two decimals from 1000 Hz up, else "%1 Hz"
    with one decimal, then " (note)" with the nearest MIDI note (60 is "C3") while that note lies in
    0 to 127. The element plays no part. Any thread, allocates. */
[[nodiscard]] String FrequencyValueToText(const Element* element, float value);

/** Reads a typed filter frequency: a number with "kHz", "Hz" or "k" (any case), a bare number in
    hertz, or a note name ("A3", "c#4"; without an octave the one holding note 60). Blanks and a
    trailing note in brackets are ignored, so every value text reads back. False, with value
    untouched, for anything else. Any thread. */
[[nodiscard]] bool FrequencyTextToValue(const Element* element, const String& text, float& value);

} // namespace qel
