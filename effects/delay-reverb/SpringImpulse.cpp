/*
 * Converts 16-bit impulse samples to floats; 32767 gives about 1, -32768 slightly less than -1.
 */
#include "effects/delay-reverb/SpringImpulse.h"

namespace qel
{

std::vector<float> SpringImpulse::ToFloats() const
{
    std::vector<float> out(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(samples[i]) * (1.0f / 32767.0f);
    return out;
}

} // namespace qel
