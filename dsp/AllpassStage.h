#pragma once

#include <cstdint>

namespace qel
{

/** First-order allpass H(z) = (a + z^-1) / (1 + a z^-1): y = a x + s; s = x - a y.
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

/** (1 - x) / (1 + x). Any thread. */
[[nodiscard]] float AllpassCoefficient(float x) noexcept;

/** Phase delay in samples of the stage with coefficient a at w radians per sample;
    (1 - a) / (1 + a) at w = 0. Any thread. */
[[nodiscard]] float AllpassPhaseDelay(float a, float w) noexcept;

} // namespace qel
