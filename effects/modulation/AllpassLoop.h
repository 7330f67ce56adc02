#pragma once

#include "dsp/AllpassStage.h"

#include <array>
#include <cmath>

namespace qel
{

/** Six first-order all-pass sections (-a + z^-1) / (1 - a z^-1) with one coefficient, in a loop
    whose output returns to the input one sample later scaled by a feedback gain: the phasers'
    notch chain. Plain value type; audio-thread code. */
class AllpassLoop
{
public:
    static constexpr int stageCount = 6;

    /** Memories and the loop's last output to 0. */
    void Reset() noexcept
    {
        for (auto& stage : stages)
            stage.Reset();
        last = 0.0f;
    }

    /** One sample: the chain's output for x plus feedback x the previous output. */
    [[nodiscard]] float Tick(float x, float a, float feedback) noexcept
    {
        float u = x + feedback * last;
        for (auto& stage : stages)
        {
            stage.SetCoefficient(-a);
            u = stage.Tick(u);
        }
        last = u;
        return u;
    }

    /** False once a NaN or infinity reached the loop. */
    [[nodiscard]] bool IsFinite() const noexcept { return std::isfinite(last); }

    [[nodiscard]] float GetLast() const noexcept { return last; }

private:
    std::array<AllpassStage, stageCount> stages{};
    float last = 0.0f;
};

} // namespace qel
