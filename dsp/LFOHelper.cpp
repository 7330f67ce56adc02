/*
 * Sets up a table oscillator: the setters choose the table it reads and turn frequency and rate
 * into a 32-bit phase step.
 */
#include "dsp/LFOHelper.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace qel
{

LFOHelper::LFOHelper() noexcept
    : table(WaveTables::Get(WaveShape::Sine))
{
}

void LFOHelper::SetSampleRate(float rate) noexcept
{
    sampleRate = rate;
    // Replaces an increment set through SetPhaseIncrement, as SetFrequency does.
    phaseIncrement = ComputeIncrement(frequency, sampleRate);
}

void LFOHelper::SetFrequency(float hz) noexcept
{
    frequency = hz;
    phaseIncrement = ComputeIncrement(frequency, sampleRate);
}

void LFOHelper::SetShape(WaveShape shape) noexcept
{
    // The phase is left alone, so the new shape continues from the same point of the cycle.
    table = WaveTables::Get(shape);
    shapeIndex = static_cast<int>(shape);
}

void LFOHelper::SetCustomTable(const float* customTable) noexcept
{
    jassert(customTable != nullptr);
    if (customTable == nullptr)
        return;

    table = customTable;
    shapeIndex = kCustomShape;
}

std::uint32_t LFOHelper::ComputeIncrement(float hz, float rate) noexcept
{
    constexpr double cycle = 4294967296.0; // 2^32

    // Written as a negated comparison so that a NaN rate is caught as well.
    if (!(rate > 0.0f) || !std::isfinite(rate) || !std::isfinite(hz))
        return 0;

    // hz * 2^32 is exact in double; the division rounds once, then truncation towards zero.
    double increment = std::trunc(static_cast<double>(hz) * cycle / static_cast<double>(rate));

    // A direct cast is undefined outside [0, 2^32): reduce modulo 2^32 first.
    increment = std::fmod(increment, cycle);
    // fmod keeps the sign: -1 Hz at 44100 Hz gives -97391, which becomes 4294869905 and steps the
    // wrapping phase backwards.
    if (increment < 0.0)
        increment += cycle;

    return static_cast<std::uint32_t>(increment);
}

} // namespace qel
