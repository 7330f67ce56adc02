#include "engine/oscillators/synth/DpwWaveforms.h"

#include <cmath>

namespace qel
{

namespace
{

float Wrap(float phase) noexcept
{
    phase = std::fmod(phase, 1.0f);
    return phase < 0.0f ? phase + 1.0f : phase;
}

} // namespace

//==================================================================================================

DpwSaw::DpwSaw(float hz, float startPhase, float rate) noexcept : sampleRate(rate), frequency(hz), phase(startPhase)
{
    SetFrequency(hz);
}

void DpwSaw::SetSampleRate(float rate) noexcept
{
    sampleRate = rate;
    Update();
}

void DpwSaw::Prime() noexcept
{
    const float current = Wrap(phase);
    history1 = dpw_detail::SawParabola(current);
    history2 = dpw_detail::SawParabola(Wrap(current - increment));
}

//==================================================================================================

DpwTri::DpwTri(float hz, float startPhase, float rate) noexcept : sampleRate(rate), frequency(hz), phase(startPhase)
{
    SetFrequency(hz);
}

void DpwTri::SetSampleRate(float rate) noexcept
{
    sampleRate = rate;
    Update();
}

void DpwTri::Prime() noexcept
{
    const float current = Wrap(phase);
    history1 = dpw_detail::ArchParabola(current, sign);
    // One step back crosses into the previous half-cycle, of the other sign, when it passes 0.
    const float back = current - increment;
    history2 = back < 0.0f ? dpw_detail::ArchParabola(Wrap(back), -sign) : dpw_detail::ArchParabola(back, sign);
}

//==================================================================================================

DpwPulse::DpwPulse(float hz, float startPhase, float rate, float pulseWidth) noexcept
    : width(pulseWidth), first(hz, startPhase, rate), second(hz, startPhase + pulseWidth, rate)
{
}

void DpwPulse::SetSampleRate(float rate) noexcept
{
    first.SetSampleRate(rate);
    second.SetSampleRate(rate);
}

void DpwPulse::Prime() noexcept
{
    first.Prime();
    second.Prime();
}

void DpwPulse::ClearHistory() noexcept
{
    first.ClearHistory();
    second.ClearHistory();
}

} // namespace qel
