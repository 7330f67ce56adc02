#pragma once

#include <cstdint>

namespace qel
{

/** First-order allpass H(z) = (a + z^-1) / (1 + a z^-1): y = a x + s; s = x - a y.

    The step is lossless for the memory read as s / sqrt(1 - a^2): then input and memory in
    carry exactly the energy of output and memory out. A new coefficient must not raise that
    reading (Retune: s times AllpassCarry(a, a')), so no sequence of coefficients, however fast
    it switches, gives a chain of stages energy; kept as it is, the memory gains
    sqrt((1 - a^2) / (1 - a'^2)) at a change to a larger |a'|, and a chain in a feedback loop
    switched between two coefficients every sample or two is pumped up without end.
    Plain value type; audio-thread code. */
class AllpassStage
{
public:
    /** a = s = 0. */
    void Init() noexcept { a = s = 0.0f; }
    /** s = 0. */
    void Reset() noexcept { s = 0.0f; }
    void SetCoefficient(float coefficient) noexcept { a = coefficient; }
    [[nodiscard]] float GetCoefficient() const noexcept { return a; }
    /** The memory times a factor (AllpassCarry). */
    void ScaleMemory(float factor) noexcept { s *= factor; }
    /** A new coefficient, the memory carried into it without gaining energy. */
    void Retune(float coefficient) noexcept;

    [[nodiscard]] float Tick(float x) noexcept
    {
        const float y = a * x + s;
        s = x - a * y;
        return y;
    }

    /** In place. */
    void Process(float* buffer, std::uint32_t count) noexcept
    {
        for (std::uint32_t i = 0; i < count; ++i)
            buffer[i] = Tick(buffer[i]);
    }

private:
    float a = 0.0f;
    float s = 0.0f;
};

/** The factor that carries a stage's memory from coefficient `from` to `to` (|from|, |to| below
    1) without giving it energy: sqrt((1 - to^2) / (1 - from^2)) where |to| is the larger, else
    exactly 1 (kept); 0 (start at rest) where
    either is not below 1 in magnitude. Any thread. */
[[nodiscard]] float AllpassCarry(float from, float to) noexcept;

/** (1 - x) / (1 + x). Any thread. */
[[nodiscard]] float AllpassCoefficient(float x) noexcept;

/** Phase delay in samples of the stage with coefficient a at w radians per sample;
    (1 - a) / (1 + a) at w = 0. Any thread. */
[[nodiscard]] float AllpassPhaseDelay(float a, float w) noexcept;

} // namespace qel
