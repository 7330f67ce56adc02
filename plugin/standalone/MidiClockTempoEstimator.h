#pragma once

#include <cstdint>

namespace qel
{

/** Derives a whole-number tempo from incoming MIDI clock.

    Every 24th tick is a beat boundary; the distance between two boundaries in samples gives an
    estimate, which is accepted between 10 and 300 beats per minute and smoothed towards the
    current tempo with the weight e^-(estimate - tempo)^2 on the old value (close estimates barely
    move it, distant ones take over), then rounded. The count starts at 0, so the first boundary
    comes with the 25th tick and only records its time; the 49th gives the first estimate.

    Thread safety: the audio thread only; plain members, no locks.
*/
class MidiClockTempoEstimator
{
public:
    static constexpr int ticksPerBeat = 24;
    static constexpr double minimumTempo = 10.0;
    static constexpr double maximumTempo = 300.0;

    /** One 0xF8 tick at running sample time now. Returns true when a boundary updated the
        tempo. Audio thread. */
    bool OnClockTick(std::int64_t now, double sampleRate, double& tempo) noexcept;

    /** The smoothed, rounded tempo for an estimate against the current tempo. Any thread. */
    [[nodiscard]] static double Smooth(double currentTempo, double estimate) noexcept;

    [[nodiscard]] int GetTickCount() const noexcept { return tickCount; }
    [[nodiscard]] std::int64_t GetBoundaryTime() const noexcept { return boundaryTime; }

private:
    int tickCount = 0;
    std::int64_t boundaryTime = 0; // running sample time of the last boundary; 0 = none yet
};

} // namespace qel
