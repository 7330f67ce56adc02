#include "engine/oscillators/synth/DpwWaveforms.h"

#include <algorithm>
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

/** The parabolas of one saw over a group: parabola[k + 2] for sample k of the group, from the
    group's start phase; parabola[0] and [1] are the two histories. */
struct SawGroup
{
    float parabola[groupSize + 2];
    float lastPhase;
};

/** A saw's group: phases start + (k + 1) x increment, wrapped into [0, 1). */
inline void WorkGroup(float start, float increment, float history2, float history1, SawGroup& group) noexcept
{
    group.parabola[0] = history2;
    group.parabola[1] = history1;
    float phases[groupSize];
    for (std::uint32_t k = 0; k < groupSize; ++k)
    {
        const float p = start + static_cast<float>(k + 1) * increment;
        phases[k] = p - static_cast<float>(static_cast<std::int32_t>(p));
    }
    for (std::uint32_t k = 0; k < groupSize; ++k)
        group.parabola[k + 2] = dpw_detail::SawParabola(phases[k]);
    group.lastPhase = phases[groupSize - 1];
}

using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));

/** A saw's next group as one eight-wide vector, the parabolas and the parabolas two samples back:
    the same operations per lane as WorkGroup. */
inline void WorkWide(DpwSaw& saw, Float8& parabola, Float8& back) noexcept
{
    const Float8 steps = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
    Float8 p = saw.phase + steps * saw.increment;
    p -= __builtin_convertvector(__builtin_convertvector(p, Int8), Float8);
    const Float8 s = 2.0f * p - 1.0f;
    parabola = s * s;
    const Float8 histories = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, saw.history2, saw.history1};
    back = __builtin_shufflevector(histories, parabola, 6, 7, 8, 9, 10, 11, 12, 13);
    saw.phase = p[7];
    saw.history2 = parabola[6];
    saw.history1 = parabola[7];
}

/** The pulse's eight outputs of the saws' next group into out, as NextSample forms them; the saws
    move on by the group. */
inline void PulseGroup(DpwSaw& a, DpwSaw& b, float* out) noexcept
{
    Float8 pa, ba, pb, bb;
    WorkWide(a, pa, ba);
    WorkWide(b, pb, bb);
    const Float8 y = (pa - ba) * 0.5f * a.GetScale() + (bb - pb) * 0.5f * b.GetScale();
    std::memcpy(out, &y, sizeof y);
}

/** groups whole groups of the pulse into out. */
QEL_CLONES_AVX2 void PulseWholeGroups(DpwSaw& a, DpwSaw& b, float* out, std::uint32_t groups) noexcept
{
    for (std::uint32_t g = 0; g < groups; ++g)
        PulseGroup(a, b, out + g * groupSize);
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
    Settle();
    first.Prime();
    second.Prime();
}

void DpwPulse::ClearHistory() noexcept
{
    Settle();
    first.ClearHistory();
    second.ClearHistory();
}

void DpwPulse::Settle() noexcept
{
    if (groupOffset == 0)
        return;
    const std::uint32_t k = groupOffset;
    groupOffset = 0;
    for (DpwSaw* saw : {&first, &second})
    {
        SawGroup g;
        WorkGroup(saw->phase, saw->increment, saw->history2, saw->history1, g);
        // Sample k - 1 of the group is the last given out.
        saw->history1 = g.parabola[k + 1];
        saw->history2 = g.parabola[k];
        const float p = saw->phase + static_cast<float>(k) * saw->increment;
        saw->phase = p - static_cast<float>(static_cast<std::int32_t>(p));
    }
}

void DpwPulse::Render(float* out, std::uint32_t count) noexcept
{
    // Increments below 1 keep every phase of a group below 9, well inside the integer range.
    if (first.increment >= 1.0f || second.increment >= 1.0f)
    {
        for (std::uint32_t j = 0; j < count; ++j)
            out[j] = NextSample();
        return;
    }
    std::uint32_t j = 0;
    if (groupOffset == 0 && count >= groupSize)
    {
        const std::uint32_t groups = count / groupSize;
        PulseWholeGroups(first, second, out, groups);
        j = groups * groupSize;
    }
    while (j < count)
    {
        // A group begun in an earlier call, or one this call ends inside: worked out whole from the
        // saws' group start, which moves on only once the group is given out to its end.
        DpwSaw a = first;
        DpwSaw b = second;
        float values[groupSize];
        PulseGroup(a, b, values);
        const std::uint32_t take = std::min(groupSize - groupOffset, count - j);
        std::copy_n(values + groupOffset, take, out + j);
        j += take;
        groupOffset += take;
        if (groupOffset < groupSize)
            break;
        groupOffset = 0;
        first = a;
        second = b;
    }
}

} // namespace qel
