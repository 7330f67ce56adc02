/*
 * Turns MIDI clock ticks into a tempo from the samples between beat boundaries.
 */
#include "plugin/standalone/MidiClockTempoEstimator.h"

#include <cmath>

namespace qel
{

bool MidiClockTempoEstimator::OnClockTick(std::int64_t now, double sampleRate, double& tempo) noexcept
{
    bool changed = false;
    if (tickCount == ticksPerBeat)
    {
        if (boundaryTime != 0 && boundaryTime != now)
        {
            // At 48000 Hz, 24000 samples between boundaries give 120.
            const double estimate = sampleRate * 60.0 / static_cast<double>(now - boundaryTime);
            if (estimate >= minimumTempo && estimate <= maximumTempo)
            {
                tempo = Smooth(tempo, estimate);
                changed = true;
            }
        }
        boundaryTime = now;
        tickCount = 0;
    }
    // Also counts the boundary tick itself, as the first of the next 24.
    ++tickCount;
    return changed;
}

double MidiClockTempoEstimator::Smooth(double currentTempo, double estimate) noexcept
{
    const double difference = estimate - currentTempo;
    // From 120, an estimate of 121 weighs the old value about 0.37, giving 120.63, rounded to 121.
    const double weight = std::exp(-difference * difference);
    return std::floor(currentTempo * weight + estimate * (1.0 - weight) + 0.5);
}

} // namespace qel
