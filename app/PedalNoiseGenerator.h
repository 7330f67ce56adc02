#pragma once

#include <cstdint>

#include "app/AudioFileTranscoding.h"

namespace qel
{

/** Which sustain-pedal movement a noise stands for. */
enum class PedalMovement
{
    Down, ///< the damper lifts: a firm low thump and a short felt rustle
    Up,   ///< the dampers fall back: a softer, higher thump and a longer rustle
};

/** A sustain-pedal noise made from shaped, low-pass filtered noise and a decaying low sine
    thump: stereo, half a second, peaking at pedalNoisePeak. Deterministic: the same movement
    and rate give the same frames on every platform (own generator, no std distributions).
    Tool thread: allocates. */
[[nodiscard]] DecodedAudio GeneratePedalNoise(PedalMovement movement, std::uint32_t sampleRate = 48000);

/** The peak level of a generated pedal noise. */
inline constexpr float pedalNoisePeak = 0.25f;

} // namespace qel
