#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

#include "engine/element/RenderEvent.h"

namespace qel
{

/** Translates the plugin's MIDI output events into host MIDI messages at their sample offsets.

    Channels in messages are 1 to 16 (the event's channel + 1). A pitch-wheel event for every
    channel (-1) gives one message per channel. A song position before 0 or beyond the 14 bits of
    the message is skipped; every other event of the list is still sent, and the list is emptied.
    Types without a message are dropped.

    Thread safety: audio thread; adds to the buffer (which holds short messages inline).
*/
struct HostMidiOutput
{
    static void Append(std::vector<RenderEvent>& events, juce::MidiBuffer& out);
};

} // namespace qel
