#pragma once

#include <cstdint>

namespace qel
{

/** A value moving from a start to an end over a number of samples, straight or curved, rendered
    at a reduced rate: one value per step samples (32 for the control-rate users), each the value
    at the start of its step.

    The owner fills startValue, endValue, currentValue (= startValue), curve, length, step and
    remaining (= length), then calls Start; then Render or Advance per block until done. A new
    segment is a new fill and Start.

    curve is the fraction of the distance covered at half the length: 0.5 is a straight line,
    below 0.5 starts slowly and speeds up, above 0.5 starts fast and slows down. A curved ramp
    ends when it comes within 0.000001 of the end value; a straight one ends by count.

    Audio thread: no call allocates.
*/
struct ValueRamp
{
    double startValue = 0.0;
    double endValue = 0.0;
    double currentValue = 0.0;
    /** Clamped by Start to [0.0001, 0.9999]. */
    double curve = 0.5;
    /** In samples. */
    std::uint32_t length = 0;
    /** Samples per rendered value; must not be 0. */
    std::uint32_t step = 32;
    /** Per-sample change of the straight line; for a curve the additive term B of
        v(k + 1) = r v(k) + B. 0 when done. */
    double increment = 0.0;
    /** Per-sample factor r of the curve; 1 when done. */
    double ratio = 1.0;
    /** r^step. */
    double ratioPerStep = 1.0;
    /** B (1 - r^step) / (1 - r): the addend of one whole step. */
    double addendPerStep = 0.0;
    /** Samples left; Render keeps counting down past 0. */
    std::int32_t remaining = 0;
    bool done = false;

    /** Prepares the coefficients from the start and end values, curve, length and step. Leaves
        currentValue and remaining alone. */
    void Start() noexcept;

    /** Writes ceil(n / step) values covering the next n samples and advances by n samples.
        True exactly when the remaining count reaches 0 with this call. */
    bool Render(float* out, std::uint32_t n) noexcept;

    /** Render(out + k, min(step, n - k * step)) for k = 0, 1, ... in turn: one call per step,
        the values and the ramp's state exactly as those calls leave them. */
    void RenderBySteps(float* out, std::uint32_t n) noexcept;

    /** Moves n samples forward without writing. A done ramp keeps its remaining count. */
    void Advance(std::uint32_t n) noexcept;

private:
    [[nodiscard]] bool IsStraight() const noexcept { return curve == 0.5; }
    void Finish() noexcept;
    void AdvanceCurve(std::uint32_t wholeSteps, std::uint32_t rest) noexcept;
};

} // namespace qel
