#pragma once

#include "dsp/AllpassStage.h"

#include <array>
#include <cmath>

namespace qel
{

/** Six first-order all-pass sections (-a + z^-1) / (1 - a z^-1) with one coefficient, in a loop
    whose output returns to the input one sample later scaled by a feedback gain: the phasers'
    notch chain. Retune, called where the settings move the sweep, carries the memories into the
    new coefficient without giving them energy (AllpassCarry), so settings alternated every sample
    or two cannot pump the loop up; the sweep itself moves the coefficient plainly. Plain value
    type; audio-thread code. */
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

    /** The memories, shaped by the last sample's coefficient, carried into a (the next Tick's). */
    void Retune(float a) noexcept
    {
        const float carry = AllpassCarry(coefficient, a);
        for (auto& stage : stages)
            stage.ScaleMemory(carry);
    }

    /** One sample: the chain's output for x plus feedback x the previous output. */
    [[nodiscard]] float Tick(float x, float a, float feedback) noexcept
    {
        float u = x + feedback * last;
        coefficient = a;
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
    float coefficient = 0.0f; // the one the memories were last shaped by
};

} // namespace qel
