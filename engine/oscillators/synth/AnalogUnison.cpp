#include "engine/oscillators/synth/AnalogUnison.h"

#include <cmath>

namespace qel::analog_unison
{

void ComputeDetune(int count, float spread, std::int32_t mode, float* cents) noexcept
{
    if (count <= 0)
        return;
    const bool odd = (count & 1) != 0;
    if (odd)
        cents[0] = 0.0f;
    const int pairs = odd ? (count - 1) / 2 : count / 2;
    if (mode != static_cast<std::int32_t>(DetuneMode::standard) && mode != static_cast<std::int32_t>(DetuneMode::large))
        return;
    for (int k = 1; k <= pairs; ++k)
    {
        const float d = mode == static_cast<std::int32_t>(DetuneMode::standard)
                            ? spread * 50.0f * static_cast<float>(k) / static_cast<float>(pairs)
                            : 100.0f * spread * spread * spread * static_cast<float>(k);
        const int low = odd ? 2 * k - 1 : 2 * k - 2;
        cents[low] = -d;
        cents[low + 1] = d;
    }
}

float PanPosition(int count, int copy, float stereoSpread, std::int32_t mode) noexcept
{
    if (count <= 1)
        return 0.0f;
    const bool odd = (count & 1) != 0;
    if (odd && copy == 0)
        return 0.0f;
    const int index = odd ? copy - 1 : copy;
    const int pair = index / 2;
    const int pairs = odd ? (count - 1) / 2 : count / 2;
    const bool negativeSide = (index & 1) == 0;

    float magnitude = 0.0f;
    if (mode == static_cast<std::int32_t>(StereoSpreadMode::uniform))
    {
        magnitude = stereoSpread * static_cast<float>(pair + 1) / static_cast<float>(pairs);
    }
    else if (mode == static_cast<std::int32_t>(StereoSpreadMode::hard) && pairs <= 4)
    {
        // Per number of pairs: which side of its slot each pair takes.
        static constexpr float hard[4][4] = { { 1, 0, 0, 0 }, { -1, 1, 0, 0 }, { -1, -1, 1, 0 }, { 1, -1, -1, 1 } };
        magnitude = stereoSpread * hard[pairs - 1][pair];
    }
    return negativeSide ? -magnitude : magnitude;
}

void ComputeStartPhases(int count, float startPhase, std::int32_t mode, std::uint64_t& seed, float* phases) noexcept
{
    for (int n = 0; n < count; ++n)
    {
        float v = 0.0f;
        switch (static_cast<PhaseSpread>(mode))
        {
        case PhaseSpread::uniform:
            v = startPhase + static_cast<float>(n) * 0.5f / static_cast<float>(count);
            break;
        case PhaseSpread::exponential:
            v = startPhase + std::exp2(static_cast<float>(n) / static_cast<float>(count)) - 1.0f;
            break;
        case PhaseSpread::random:
            seed = seed * 1664525u + 1013904223u;
            v = startPhase + static_cast<float>(seed) * 0x1.0p-64f;
            break;
        default:
            return;
        }
        phases[n] = std::fmod(v, 1.0f);
    }
}

float CopyGain(int count) noexcept
{
    return count > 1 ? 1.0f / std::sqrt(static_cast<float>(count)) : 1.0f;
}

} // namespace qel::analog_unison
