#include "engine/oscillators/synth/DpwWaveforms.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/TargetClones.h"

namespace qel
{

namespace
{

float Wrap(float phase) noexcept
{
    phase = std::fmod(phase, 1.0f);
    return phase < 0.0f ? phase + 1.0f : phase;
}

constexpr std::uint32_t groupSize = DpwPulse::groupSize;

using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
using Turns8 = std::uint32_t __attribute__((vector_size(32)));

/** DpwPulse::Parabola on eight phases (by reference: no vector in the plain build's calls). */
inline void Parabolas(const Turns8& phases, Float8& out) noexcept
{
    const Float8 s = __builtin_convertvector(reinterpret_cast<Int8>(phases ^ 0x80000000u), Float8) * 0x1.0p-31f;
    out = s * s;
}

/** groups whole groups of the pulse into out, each group's phases from its start alone: only the
    start (one integer sum) and the last two parabolas carry to the next group. The same
    operations per lane as NextSample. */
QEL_CLONES_AVX2 void PulseWholeGroups(DpwPulse& pulse, float* out, std::uint32_t groups) noexcept
{
    const std::uint32_t inc = pulse.increment;
    const Turns8 steps = {inc, 2 * inc, 3 * inc, 4 * inc, 5 * inc, 6 * inc, 7 * inc, 8 * inc};
    const std::uint32_t groupStep = groupSize * inc;
    // Halving is exact, so d x 0.5 x scale is d x (0.5 scale): NextSample's values, one multiply
    // fewer per difference.
    const float halfScale = 0.5f * pulse.scale;
    const std::uint32_t widthTurns = pulse.widthTurns;
    Turns8 p = pulse.phase + steps;
    Float8 last1 = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, pulse.firstHistory2, pulse.firstHistory1};
    Float8 last2 = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, pulse.secondHistory2, pulse.secondHistory1};
    for (std::uint32_t g = 0; g < groups; ++g)
    {
        Float8 x1, x2;
        Parabolas(p, x1);
        Parabolas(p + widthTurns, x2);
        const Float8 back1 = __builtin_shufflevector(last1, x1, 6, 7, 8, 9, 10, 11, 12, 13);
        const Float8 back2 = __builtin_shufflevector(last2, x2, 6, 7, 8, 9, 10, 11, 12, 13);
        const Float8 y = (x1 - back1) * halfScale + (back2 - x2) * halfScale;
        std::memcpy(out + g * groupSize, &y, sizeof y);
        last1 = x1;
        last2 = x2;
        p += groupStep;
    }
    pulse.phase += groups * groupStep;
    pulse.firstHistory2 = last1[6];
    pulse.firstHistory1 = last1[7];
    pulse.secondHistory2 = last2[6];
    pulse.secondHistory1 = last2[7];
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
    : width(pulseWidth), sampleRate(rate), phase(ToTurns(startPhase)), widthTurns(ToTurns(pulseWidth))
{
    SetFrequency(hz);
}

std::uint32_t DpwPulse::ToTurns(double phase) noexcept
{
    const double fraction = phase - std::floor(phase);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(fraction * 0x1.0p32 + 0.5));
}

void DpwPulse::SetSampleRate(float rate) noexcept
{
    sampleRate = rate;
    const float hz = frequency;
    frequency = 0.0f;
    SetFrequency(hz);
}

void DpwPulse::Prime() noexcept
{
    const std::uint32_t second = phase + widthTurns;
    firstHistory1 = Parabola(phase);
    firstHistory2 = Parabola(phase - increment);
    secondHistory1 = Parabola(second);
    secondHistory2 = Parabola(second - increment);
}

void DpwPulse::Render(float* out, std::uint32_t count) noexcept
{
    const std::uint32_t groups = count / groupSize;
    if (groups != 0)
        PulseWholeGroups(*this, out, groups);
    for (std::uint32_t j = groups * groupSize; j < count; ++j)
        out[j] = NextSample();
}

} // namespace qel
