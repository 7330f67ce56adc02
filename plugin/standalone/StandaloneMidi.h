#pragma once

#include <cstdint>
#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/element/RenderEvent.h"

namespace qel
{

/** The value of a song position pointer message (0xF2, two 7-bit data bytes, low first) in
    sixteenth notes; nothing when the message is not exactly three bytes or a data byte has its
    top bit set (such a byte is a status byte, not data). Any thread, no allocation. */
[[nodiscard]] std::optional<int> ReadSongPosition(const std::uint8_t* data, int size) noexcept;

/** The MIDI message the standalone sends for one of the plugin's output events, or nothing for
    kinds it does not send (and for song positions below 0).

    Channel = event channel + 1 within 1..16 (channel -1 goes out on 1); note and controller
    numbers keep their low 7 bits; velocities are limited to 0..127, a note-on's to 1..127 so that
    a loud note never turns into a note-off; song positions beyond the 14-bit range are sent as
    the largest one. Any thread, no allocation. */
[[nodiscard]] std::optional<juce::MidiMessage> ToMidiMessage(const RenderEvent& event) noexcept;

} // namespace qel
