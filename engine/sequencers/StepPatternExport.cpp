/*
 * Turns the played steps of a pattern into note-on and note-off events and writes them as a MIDI
 * file. The path overload opens a stream and hands it to the stream overload, which walks tracks,
 * steps and fill events, converts beats to samples, sorts the events by time and passes them to
 * the writer.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/sequencers/StepDivision.h"
#include "engine/sequencers/StepPattern.h"
#include "foundation/MidiEvent.h"
#include "foundation/MidiFileWriter.h"
#include "foundation/OutputStream.h"
#include "vfs/Path.h"

namespace qel::stepseq
{

namespace step_export
{
std::int64_t SampleTime(double samples) noexcept
{
    // Written as a negation so that NaN also ends at 0, as does a first step shifted before the
    // pattern's start.
    if (! (samples > 0.0))
        return 0;
    // The cap lies just below the largest int64, since casting a larger double is undefined.
    return samples >= 9.2e18 ? static_cast<std::int64_t>(9.2e18) : static_cast<std::int64_t>(samples);
}

std::uint8_t Velocity(double velocity) noexcept
{
    // Rounds to nearest: 0.5 gives 63.5 + 0.5 = 64. NaN fails both comparisons below and becomes
    // 0.
    const double v = std::floor(velocity * 127.0 + 0.5);
    return static_cast<std::uint8_t>(v >= 0.0 && v <= 127.0 ? v : (v > 127.0 ? 127.0 : 0.0));
}
} // namespace step_export

bool Pattern::ExportMidiFile(const Path& path, int numerator, int denominator, std::span<const std::uint8_t> notes,
                             double sampleRate, double tempo) const
{
    const std::unique_ptr<OutputStream> stream = path.CreateOutputStream(0);
    return stream != nullptr && ExportMidiFile(*stream, numerator, denominator, notes, sampleRate, tempo);
}

bool Pattern::ExportMidiFile(OutputStream& stream, int numerator, int denominator, std::span<const std::uint8_t> notes,
                             double sampleRate, double tempo) const
{
    const double beatsPerStep = 4.0 / StepsPerBar(resolution);
    // At 48000 Hz and tempo 120 this is 24000 samples per beat, so a sixteenth step takes 6000.
    const double samplesPerBeat = sampleRate / (tempo / 60.0);
    std::vector<MidiEvent> events;
    // Tracks beyond the note table have no note to play.
    const std::size_t numTracks = std::min(tracks.size(), notes.size());
    for (std::size_t i = 0; i < numTracks; ++i)
    {
        const Track& track = tracks[i];
        for (std::uint32_t j = 0; j < track.currentNumSteps; ++j)
        {
            const Step& step = track.GetStep(j);
            if (! step.GetState())
                continue;
            const double start = (j + ClampedTimeShift(track, j)) * beatsPerStep;
            // After the last step the index wraps, so its end follows the first step's shift.
            const double next = (j + 1 + ClampedTimeShift(track, static_cast<std::int64_t>(j) + 1)) * beatsPerStep;
            const std::uint32_t n = step.GetNumFillEvents();
            // Fill events split the gap to the next step evenly: 6000 samples and 3 fills give
            // 2000 each.
            const double period = (next - start) / n;
            for (std::uint32_t k = 0; k < n; ++k)
            {
                events.emplace_back(step_export::SampleTime((start + k * period) * samplesPerBeat), 0, 0x90, notes[i],
                                    step_export::Velocity(step.GetVelocity(k)));
                events.emplace_back(step_export::SampleTime((start + (k + 1) * period) * samplesPerBeat), 0, 0x80,
                                    notes[i], 0);
            }
        }
    }
    // Stability matters: a fill's note-off is added before the next fill's note-on at the same
    // time, and must stay ahead of it or it would end the new note.
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.GetTime() < b.GetTime(); });
    MidiFileWriter writer(stream, numerator, denominator, static_cast<float>(sampleRate), static_cast<float>(tempo));
    return writer.Write(events);
}

} // namespace qel::stepseq
