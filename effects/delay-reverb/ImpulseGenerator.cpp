/*
 * Fills each channel with its own repeatable noise, shaped by a short linear fade-in and an
 * exponential decay. The same settings give the same noise sequence.
 */
#include "effects/delay-reverb/ImpulseGenerator.h"

#include <algorithm>
#include <cmath>

namespace qel
{
namespace impulse_generator
{

// xorshift32: small, fast and identical everywhere; returns uniform values in [-1, 1).
struct NoiseSource
{
    std::uint32_t state;

    float Next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The upper 24 bits fit a float exactly: 0 gives -1, and the largest value stays just
        // below 1.
        return static_cast<float>(state >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }
};

} // namespace impulse_generator

std::vector<std::vector<float>> GenerateDecayingNoiseImpulse(const GeneratedImpulseSettings& settings)
{
    const auto rate = static_cast<double>(settings.sampleRate);
    const auto frames = static_cast<std::size_t>(std::max(0.0, static_cast<double>(settings.lengthSeconds) * rate));
    const double decayFrames = std::max(1.0, static_cast<double>(settings.decaySeconds) * rate);
    // With a 1 s decay at 48 kHz, 48000 multiplications bring the envelope to 0.001.
    const double perFrame = std::pow(10.0, -3.0 / decayFrames); // -60 dB after decayFrames
    // The fade-in lasts 1 ms, 48 frames at 48 kHz, starting at 1/48.
    const double onset = std::max(1.0, 0.001 * rate);

    std::vector<std::vector<float>> out(settings.channels, std::vector<float>(frames));
    for (std::uint32_t c = 0; c < settings.channels; ++c)
    {
        impulse_generator::NoiseSource noise { (settings.seed + 1) * 2654435761u + c * 40503u + 1u };
        // Zero is a fixed point of xorshift: the noise would stay at -1.
        if (noise.state == 0)
            noise.state = 1;
        double envelope = 1.0;
        for (std::size_t i = 0; i < frames; ++i)
        {
            const double ramp = std::min(1.0, (static_cast<double>(i) + 1.0) / onset);
            out[c][i] = static_cast<float>(noise.Next() * envelope * ramp);
            envelope *= perFrame;
        }
    }
    return out;
}

} // namespace qel
