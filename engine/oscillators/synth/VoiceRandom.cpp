#include "engine/oscillators/synth/VoiceRandom.h"

#include <cstdint>
#include <cstring>

#include "foundation/TargetClones.h"

namespace qel
{

QEL_CLONES_AVX2 void VoiceNoiseLanes::FillBipolar(float* out, std::uint32_t count) noexcept
{
    std::uint32_t j = 0;
    for (; j < count && next != 0; ++j, next = (next + 1) % laneCount)
        out[j] = Bipolar(lanes[next]);
    if (j + laneCount <= count)
    {
        // Whole steps: the eight generators in one vector.
        using Lanes = std::uint32_t __attribute__((vector_size(32)));
        using Values = std::int32_t __attribute__((vector_size(32)));
        using Floats = float __attribute__((vector_size(32)));
        static_assert(sizeof(Lanes) == sizeof lanes);
        Lanes s;
        std::memcpy(&s, lanes, sizeof s);
        for (; j + laneCount <= count; j += laneCount)
        {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            const Floats f = __builtin_convertvector(reinterpret_cast<Values>(s >> 8), Floats) * 0x1.0p-23f - 1.0f;
            std::memcpy(out + j, &f, sizeof f);
        }
        std::memcpy(lanes, &s, sizeof s);
    }
    for (; j < count; ++j, ++next)
        out[j] = Bipolar(lanes[next]);
}

} // namespace qel
