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

float SawParabola(float phase) noexcept
{
    const float s = 2.0f * phase - 1.0f;
    return s * s;
}

float ArchParabola(float phase, float sign) noexcept
{
    const float s = 2.0f * phase - 1.0f;
    return sign - sign * s * s;
}

} // namespace

//==================================================================================================

DpwSaw::DpwSaw(float hz, float startPhase, float rate) noexcept : sampleRate(rate), frequency(hz), phase(startPhase)
{
    SetFrequency(hz);
}

void DpwSaw::Update() noexcept
{
    increment = frequency / sampleRate;
    scale = sampleRate / (4.0f * frequency);
}

void DpwSaw::SetSampleRate(float rate) noexcept
{
    sampleRate = rate;
    Update();
}

void DpwSaw::SetFrequency(float hz) noexcept
{
    frequency = hz > minFrequency ? hz : minFrequency;
    Update();
}

void DpwSaw::Prime() noexcept
{
    const float current = Wrap(phase);
    history1 = SawParabola(current);
    history2 = SawParabola(Wrap(current - increment));
}

float DpwSaw::Step(float& before) noexcept
{
    phase = std::fmod(phase + increment, 1.0f);
    const float x = SawParabola(phase);
    before = history2;
    history2 = history1;
    history1 = x;
    return x;
}

float DpwSaw::NextSample() noexcept
{
    float before = 0.0f;
    const float x = Step(before);
    return (x - before) * 0.5f * scale;
}

//==================================================================================================

DpwTri::DpwTri(float hz, float startPhase, float rate) noexcept : sampleRate(rate), frequency(hz), phase(startPhase)
{
    SetFrequency(hz);
}

void DpwTri::Update() noexcept
{
    increment = 2.0f * frequency / sampleRate;
    scale = sampleRate / (8.0f * frequency);
}

void DpwTri::SetSampleRate(float rate) noexcept
{
    sampleRate = rate;
    Update();
}

void DpwTri::SetFrequency(float hz) noexcept
{
    frequency = hz > DpwSaw::minFrequency ? hz : DpwSaw::minFrequency;
    Update();
}

void DpwTri::Prime() noexcept
{
    const float current = Wrap(phase);
    history1 = ArchParabola(current, sign);
    // One step back crosses into the previous half-cycle, of the other sign, when it passes 0.
    const float back = current - increment;
    history2 = back < 0.0f ? ArchParabola(Wrap(back), -sign) : ArchParabola(back, sign);
}

float DpwTri::NextSample() noexcept
{
    const float p = phase + increment;
    if (p > 1.0f)
        sign = -sign;
    phase = std::fmod(p, 1.0f);
    const float y = ArchParabola(phase, sign);
    const float out = (y - history2) * 0.5f * scale;
    history2 = history1;
    history1 = y;
    return out;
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

void DpwPulse::SetFrequency(float hz) noexcept
{
    first.SetFrequency(hz);
    second.SetFrequency(hz);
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

float DpwPulse::NextSample() noexcept
{
    float h1 = 0.0f;
    float h2 = 0.0f;
    const float x1 = first.Step(h1);
    const float x2 = second.Step(h2);
    return (x1 - h1) * 0.5f * first.GetScale() + (h2 - x2) * 0.5f * second.GetScale();
}

} // namespace qel
