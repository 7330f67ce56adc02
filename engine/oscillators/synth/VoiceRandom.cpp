/*
 * Fills a buffer with white noise, eight values at a time where it can, and singly before and
 * after.
 */
#include "engine/oscillators/synth/VoiceRandom.h"

#include <cstdint>
#include <cstring>

#include "foundation/TargetClones.h"

namespace qel
{

QEL_CLONES_AVX2 void VoiceNoiseLanes::FillBipolar(float* out, std::uint32_t count) noexcept
{
    std::uint32_t j = 0;
    // Finishes a group an earlier call left part way, so the vector steps start at generator 0.
    for (; j < count && next != 0; ++j, next = (next + 1) % laneCount)
        out[j] = Bipolar(lanes[next]);
    if (j + laneCount <= count)
    {
        // Whole steps: the eight generators in one vector.
        static_assert(sizeof(Lanes) == sizeof lanes);
        Lanes s;
        Load(s);
        for (; j + laneCount <= count; j += laneCount)
        {
            Values f;
            Step(s, f);
            std::memcpy(out + j, &f, sizeof f);
        }
        Store(s);
    }
    // Fewer than eight remain, so next cannot reach laneCount.
    for (; j < count; ++j, ++next)
        out[j] = Bipolar(lanes[next]);
}

} // namespace qel
