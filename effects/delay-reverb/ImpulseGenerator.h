#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** A synthetic room: independent noise per channel under an exponential decay that falls by
    60 dB over decaySeconds, with a short linear onset (1 ms) so the first frame is not a click.
    The same seed gives the same frames on every platform (own generator, no std distributions).
    Loader or tool thread: allocates. */
struct GeneratedImpulseSettings
{
    std::uint32_t sampleRate = 48000;
    std::uint32_t channels = 2;
    float lengthSeconds = 2.0f;
    float decaySeconds = 1.5f; // RT60
    std::uint32_t seed = 1;
};

[[nodiscard]] std::vector<std::vector<float>> GenerateDecayingNoiseImpulse(const GeneratedImpulseSettings& settings);

} // namespace qel
