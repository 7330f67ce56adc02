#pragma once

#include <cstdint>

#include "engine/oscillators/synth/VoiceRandom.h"

namespace qel
{

/** The Noise oscillator's generators, by NoiseType code. */
enum class NoiseType : std::int32_t
{
    band = 0,
    sampleAndHold = 1,
    staticOne = 2,
    staticTwo = 3,
    violet = 4,
    blue = 5,
    white = 6,
    pink = 7,
    brown = 8,
    lorenz = 9,
    rossler = 10,
    crackle = 11,
    logistic = 12,
    dust = 13,
    velvet = 14,
};

/** The band-pass of the Band type: constant skirt gain (peak gain Q), direct form I. Plain data.
    Any thread that owns it. */
struct NoiseBandPass
{
    /** Coefficients from the centre frequency (capped at Nyquist), Q and the sample rate, worked
        out in double precision. */
    void Design() noexcept;
    [[nodiscard]] float Process(float x) noexcept
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    float sampleRate = 0.0f;
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
    float centre = 0.0f;
    float q = 0.0f;
};

/** A chaotic flow following 16 Euler steps a sample: up to a moderate frequency one two-stage
    step matched to them, above it the Euler steps themselves. */
struct NoiseAttractor
{
    float dx = 0.0f;
    float dy = 0.0f;
    float dz = 0.0f;
    float step = 0.0f;
    float frequency = 440.0f;
    float x = 1.0f;
    float y = 1.0f;
    float z = 1.0f;
    /** Lorenz sigma, rho, beta; Rossler a, b, c. */
    float p1 = 0.0f;
    float p2 = 0.0f;
    float p3 = 0.0f;
    /** 16 x the sample rate: the step is frequency / time base. */
    float timeBase = 44100.0f;
    /** Set when the flow steps two samples at a time and the last sample given was the one
        between two such steps: (x, y, z) is then the state a sample before it, and (betweenX,
        betweenY, betweenZ) the state at it. */
    bool between = false;
    float betweenX = 0.0f;
    float betweenY = 0.0f;
    float betweenZ = 0.0f;
};

/** Which arithmetic the attractors' two-stage steps take: fused multiply-adds where the processor
    has them (a render then depends on the processor: the two roundings part as chaos parts any
    two), or separate multiplies and adds everywhere (tests compare the two). */
enum class NoiseStepKernel : std::uint8_t
{
    automatic,
    plain,
};

/** One output channel of the Noise oscillator: fifteen noise colours, random impulse trains,
    two chaotic attractors and two chaotic maps. Value shapes each type (band width, hold time,
    density, map parameter); the voice frequency tunes the band-pass, the attractors' speed and
    the logistic map's update rate.

    Every random value comes from the channel's own generators, seeded by Reset from the voice's
    random generator: a voice never touches a shared or locked source.

    Plain data, copied with the voice state. Audio thread, one voice's record; no allocation. */
class NoiseChannelGenerator
{
public:
    static constexpr int numTypes = 15;
    /** Rows of the pink generator: row k is redrawn every 2^(k+1) samples, so the slope holds
        down to about 10 Hz at 48 kHz (five rows were flat below about 1 kHz). */
    static constexpr int pinkRowCount = 12;

    NoiseChannelGenerator() noexcept;

    /** Rate of the generator, its band-pass and its attractors' time bases. */
    void SetSampleRate(float rate) noexcept;
    /** Value 0..1: band width (1 octave at 0 down to 1/64 octave at 1), hold period (50 ms down
        to 50 us), density (1 to 20,000 events a second). */
    void SetValue(float v) noexcept;
    /** Voice frequency in Hz. */
    void SetFrequency(float f) noexcept;
    /** Voice start: new generator words and attractor starting points from random, sums,
        rows and counters cleared. */
    void Reset(VoiceRandom& random) noexcept;
    /** Writes n samples of the current type; any code outside 1..14 renders Band. */
    void Render(float* out, int n) noexcept;
    /** The same as a.Render(outA, n) and b.Render(outB, n), value for value, each value then
        times gain (a power of two keeps it exactly the channel's value scaled): when both play
        one attractor at one step, or Crackle at one Value, their channels step side by side (each
        sample of those waits for the one before, and two such chains overlap) and the gain rides
        on their output scale. */
    static void RenderPair(NoiseChannelGenerator& a, NoiseChannelGenerator& b, float* outA, float* outB, int n,
                           float gain = 1.0f) noexcept;
    /** Whether this processor takes the fused attractor steps. Any thread. */
    [[nodiscard]] static bool HasFusedSteps() noexcept;

    std::int32_t type = 0;
    float sampleRate = 0.0f;
    float value = 0.0f;
    /** Random events per sample. */
    float density = 1.0f;
    /** The two-word white generator. */
    std::uint32_t s0 = 0;
    std::uint32_t s1 = 0;
    float brownSum = 0.0f;
    float pinkRows[pinkRowCount]{};
    float pinkSum = 0.0f;
    std::uint32_t pinkCounter = 1;
    /** Violet's last white value, Blue's last pink value. */
    float previous = 0.0f;
    NoiseBandPass bandPass;
    float held = 0.0f;
    float countdown = 0.0f;
    float holdPeriod = 0.0f;
    /** Uniform values for the impulse trains. */
    VoiceRandom uniform;
    NoiseAttractor lorenz;
    NoiseAttractor rossler;
    /** Crackle's and Logistic's map states. */
    float mapY1 = 0.0f;
    float mapY2 = 0.0f;
    NoiseStepKernel stepKernel = NoiseStepKernel::automatic;

private:
    /** n pink values (differenced: blue) into out. */
    void RenderPink(float* out, int n, bool differenced) noexcept;
    void UpdateHoldAndDensity() noexcept;
};

} // namespace qel
