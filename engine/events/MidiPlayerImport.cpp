/*
 * Turns the tracks of a parsed MIDI file into one time-ordered event list for the player. Tracks
 * are walked one by one, so a note-on finds its note-off within its own track, and kinds the
 * player has no use for are dropped. Times become beats on the way; sorting and measuring the
 * merged list come last.
 */
#include "engine/events/MidiPlayerImport.h"

#include <algorithm>
#include <cmath>

#include "foundation/MidiSequence.h"

namespace qel
{

ImportedPlayerSequence ImportPlayerSequence(const MidiSequence& file)
{
    ImportedPlayerSequence result;
    // A division of zero or below falls back to 960 ticks per beat, which keeps the conversion
    // from dividing by zero.
    const double division = file.GetDivision() > 0 ? file.GetDivision() : 960.0;
    auto beats = [&](std::int64_t ticks) { return static_cast<double>(ticks) / division; };
    double end = 0.0;

    for (const MidiSequence::Track& track : file.GetTracks())
    {
        const std::int64_t last = track.empty() ? 0 : track.back().GetTime();
        for (std::size_t i = 0; i < track.size(); ++i)
        {
            const MidiEvent& e = track[i];
            MidiPlayer::Event out;
            out.time = beats(e.GetTime());
            out.channel = e.GetChannel();
            const int kind = e.GetStatus() & 0xF0;
            if (e.IsNoteOn())
            {
                std::int64_t off = last;
                for (std::size_t j = i + 1; j < track.size(); ++j)
                    if (track[j].IsNoteOff() && track[j].GetChannel() == e.GetChannel()
                        && track[j].GetData1() == e.GetData1())
                    {
                        off = track[j].GetTime();
                        break;
                    }
                out.kind = MidiPlayer::EventKind::note;
                out.data1 = e.GetData1();
                out.data2 = e.GetData2();
                out.length = beats(off - e.GetTime());
            }
            else if (kind == 0xB0)
            {
                out.kind = MidiPlayer::EventKind::controller;
                out.data1 = e.GetData1();
                out.data2 = e.GetData2();
            }
            else if (kind == 0xE0)
            {
                out.kind = MidiPlayer::EventKind::pitchBend;
                // Low seven bits first: data bytes 0 and 64 give 64 << 7 = 8192, the centre.
                out.data2 = e.GetData1() | (e.GetData2() << 7);
            }
            else
            {
                continue;
            }
            end = std::max(end, out.time + out.length);
            result.events.push_back(out);
        }
    }

    // Stable, so events at the same time keep their track order, such as a controller change
    // placed just before a note.
    std::stable_sort(result.events.begin(), result.events.end(),
                     [](const MidiPlayer::Event& a, const MidiPlayer::Event& b) { return a.time < b.time; });
    // An end at 4.5 beats gives ceil(1.125) * 4 = 8, an end at exactly 8 stays 8, and no events
    // give 4.
    result.lengthBeats = std::max(4.0, std::ceil(end / 4.0) * 4.0);
    return result;
}

} // namespace qel
