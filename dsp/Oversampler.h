#pragma once

#include <array>
#include <cstdint>

namespace qel
{

/** Raises a signal by 2^S (S = 1 .. 4) before a non-linear stage and brings it back down, with
    polyphase IIR half-band filters: each factor of two is a pair of first-order allpass chains
    (the two polyphase branches) run at the lower rate.

    Design is set-up code (no allocation, but trigonometry); Reset, Upsample and Downsample are
    audio-thread code without allocation. One thread at a time. */
class Oversampler
{
public:
    static constexpr int kMaxStages = 4;
    static constexpr int kMaxPairs = 4;
    /** The highest passband edge, as a fraction of the base rate, that four pairs can serve at
        the effects' 78 dB: a 20 kHz edge at 32 kHz is brought down to it. */
    static constexpr double kMaxTransition = 0.48;

    Oversampler() noexcept = default;

    /** Designs every stage for a passband edge (fraction of the base rate, clamped to
        kMaxTransition) and a stopband attenuation in dB, and clears the state. Effects pass
        20000 / sample rate and 78. */
    void Design(double transition, double attenuationDb) noexcept;

    /** Clears every stage's state. */
    void Reset() noexcept;

    /** n samples of source to n 2^S samples of destination; the buffers must not overlap. */
    void Upsample(float* destination, const float* source, std::uint32_t n, int stages) noexcept;

    /** n 2^S samples of source (overwritten with intermediate results) to n samples of
        destination. */
    void Downsample(float* destination, float* source, std::uint32_t n, int stages) noexcept;

    /** Coefficients in use by stage i (lane 0 takes the even ones, lane 1 the odd ones). */
    [[nodiscard]] int GetCoefficientCount(int stage) const noexcept { return 2 * this->stages[std::size_t(stage)].pairCount; }
    [[nodiscard]] float GetCoefficient(int stage, int index) const noexcept;

    struct Lanes
    {
        float v[2];
    };

    struct Stage
    {
        int pairCount = 0;
        std::array<Lanes, kMaxPairs + 1> state {};
        std::array<Lanes, kMaxPairs> coefficients {};
    };

private:
    std::array<Stage, kMaxStages> stages {};
};

} // namespace qel
