#pragma once

#include <vector>

#include "engine/events/MidiPlayer.h"

namespace qel
{

class MidiSequence;

/** A MIDI player sequence made from a Standard MIDI File's tracks: notes (each note-on paired with
    the next note-off of its channel and key; one left open ends at the last event), controller
    changes and pitch bends, merged in time order, times in beats from the file's division. The
    length is the end of the last event rounded up to whole 4-beat bars. Message thread, allocates. */
struct ImportedPlayerSequence
{
    std::vector<MidiPlayer::Event> events;
    double lengthBeats = 0.0;
};

[[nodiscard]] ImportedPlayerSequence ImportPlayerSequence(const MidiSequence& file);

} // namespace qel
