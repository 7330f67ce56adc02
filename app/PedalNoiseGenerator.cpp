/*
 * Synthesises a stereo pedal sound frame by frame from two parts: a sine that dies away
 * exponentially, and noise sent through a one-pole low-pass under its own attack and decay. A
 * table entry picked by the movement sets the pitch, times, levels and noise seed. The finished
 * buffer is faded at its end and then scaled by the peak measured while it was filled.
 */
#include "app/PedalNoiseGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel
{

namespace
{

struct PedalShape
{
    double thumpHz;
    double thumpDecaySeconds;
    double thumpLevel;
    double rustleCutoffHz;
    double rustleAttackSeconds;
    double rustleDecaySeconds;
    double rustleLevel;
    std::uint32_t seed;
};

constexpr PedalShape downShape { 55.0, 0.045, 1.0, 1800.0, 0.002, 0.070, 0.35, 0x2545F491u };
constexpr PedalShape upShape { 85.0, 0.030, 0.55, 2600.0, 0.006, 0.140, 0.45, 0x9E3779B9u };

// xorshift32: a fixed sequence on every platform.
struct NoiseSource
{
    std::uint32_t state;

    // The state must start non-zero, since the shifts and xors turn zero into zero for good. From
    // any other seed it stays non-zero, so the result lies between -1 and 1, both excluded.
    double Next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

} // namespace

DecodedAudio GeneratePedalNoise(PedalMovement movement, std::uint32_t sampleRate)
{
    const PedalShape& shape = movement == PedalMovement::Down ? downShape : upShape;
    const double rate = static_cast<double>(sampleRate);
    const std::size_t frames = sampleRate / 2;

    DecodedAudio audio;
    audio.sampleRate = sampleRate;
    audio.channels = 2;
    audio.interleaved.resize(frames * 2);

    // Each channel gets its own noise, so the rustle has some width; the thump is centred.
    NoiseSource noise[2] = { { shape.seed }, { shape.seed ^ 0x5bd1e995u } };
    double lowPass[2] = { 0.0, 0.0 };
    // The share of the gap to the new noise value that the filter closes per frame: for 1800 Hz at
    // a rate of 48000, 1 - exp(-0.236) is about 0.21.
    const double coefficient = 1.0 - std::exp(-2.0 * std::numbers::pi * shape.rustleCutoffHz / rate);
    double peak = 0.0;
    for (std::size_t frame = 0; frame < frames; ++frame)
    {
        const double t = static_cast<double>(frame) / rate;
        const double thump = shape.thumpLevel * std::exp(-t / shape.thumpDecaySeconds) *
                             std::sin(2.0 * std::numbers::pi * shape.thumpHz * t);
        const double rustleEnvelope =
            std::min(1.0, t / shape.rustleAttackSeconds) * std::exp(-t / shape.rustleDecaySeconds);
        for (int channel = 0; channel < 2; ++channel)
        {
            lowPass[channel] += coefficient * (noise[channel].Next() - lowPass[channel]);
            const double value = thump + shape.rustleLevel * rustleEnvelope * lowPass[channel];
            audio.interleaved[frame * 2 + static_cast<std::size_t>(channel)] = static_cast<float>(value);
            peak = std::max(peak, std::abs(value));
        }
    }
    // A short fade at the end so the last frame is silent.
    const std::size_t fade = sampleRate / 100;
    // i counts back from the end: i = 0 zeroes the last frame, and at a rate of 48000 the gain
    // climbs to 479/480 at 480 frames from the end.
    for (std::size_t i = 0; i < fade; ++i)
        for (int channel = 0; channel < 2; ++channel)
            audio.interleaved[(frames - 1 - i) * 2 + static_cast<std::size_t>(channel)] *= static_cast<float>(i) / static_cast<float>(fade);
    // Both parts are zero at frame 0, so a buffer of one frame or none has peak 0 and keeps a
    // scale of 1 instead of dividing by zero.
    const float scale = peak > 0.0 ? static_cast<float>(pedalNoisePeak / peak) : 1.0f;
    for (float& value : audio.interleaved)
        value *= scale;
    return audio;
}

} // namespace qel
